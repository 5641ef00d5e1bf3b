# A search answered by 1,000 emulated panels over loopback (127.255.255.255),
# beside the bound the exchange's pacing sets.
if(TARGET vantpanel AND TARGET ravixudp)
  vant_add_bench(discovery_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/discovery_bench.cpp)
  target_include_directories(discovery_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(discovery_bench PRIVATE VANT_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(discovery_bench vantpanel ravixudp)
endif()
