# The client path through the exported calls beside the bound of a plain
# socket client against a plain server in a process of its own (and, for the
# small exchange, against the emulator itself): medians of interleaved
# rounds, the ratio beside its goal, peak resident growth.
if(TARGET vantpanel AND TARGET ravixtcp)
  vant_add_bench(client_path_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/client_path_bench.cpp
    LIBS ${LZO2_LIBRARY})
  target_include_directories(client_path_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${LZO2_INCLUDE_DIR})
  target_compile_definitions(client_path_bench PRIVATE VANT_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(client_path_bench vantpanel ravixtcp)
endif()
