vant_add_bench(events_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/events_bench.cpp)
target_include_directories(events_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
