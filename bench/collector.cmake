# One vantcollect against emulated panels and the mock Kafka cluster: events
# a second delivered beside the emulators' offered rate, CPU per record.
if(TARGET vantcollect AND TARGET vantcollect_mock_cluster AND TARGET vantpanel AND TARGET ravixtcp)
  vant_add_bench(collector_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/collector_bench.cpp
    LIBS PkgConfig::HTTPLIB)
  target_include_directories(collector_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
                             ${PROJECT_SOURCE_DIR}/tests/vantcollect)
  target_compile_definitions(collector_bench PRIVATE VANT_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(collector_bench vantcollect vantcollect_mock_cluster vantpanel ravixtcp)
endif()
