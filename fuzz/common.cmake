vant_add_fuzzer(base64_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/common_base64.cpp)
vant_add_fuzzer(option_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/common_options.cpp)
