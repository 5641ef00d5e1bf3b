vant_add_fuzzer(device_info SOURCES ${CMAKE_CURRENT_LIST_DIR}/security_device_info.cpp LIBS ravixutils)
