vant_add_bench(events_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/events_bench.cpp)
