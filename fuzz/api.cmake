# ConnectExt against a panel the input plays, through an in-process plug-in
# that the SDK finds as libravixtcp.so in its own folder.
add_library(fuzz_connect_port SHARED ${CMAKE_CURRENT_LIST_DIR}/connect_port.cpp)
target_include_directories(fuzz_connect_port PRIVATE ${VANTSDK_INCLUDE_DIR})
add_custom_command(TARGET fuzz_connect_port POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/connect_port
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:fuzz_connect_port>
          ${CMAKE_CURRENT_BINARY_DIR}/connect_port/libravixtcp.so)
vant_add_fuzzer(api_connect SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_connect.cpp LIBS fuzz_connect_port)
target_compile_definitions(replay_api_connect PRIVATE FUZZ_CONNECT_PORT_DIR="${CMAKE_CURRENT_BINARY_DIR}/connect_port")
if(TARGET fuzz_api_connect)
  target_compile_definitions(fuzz_api_connect PRIVATE FUZZ_CONNECT_PORT_DIR="${CMAKE_CURRENT_BINARY_DIR}/connect_port")
endif()
