vant_add_fuzzer(events_rt_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/events_rt_log.cpp)
