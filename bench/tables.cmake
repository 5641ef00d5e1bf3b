# Table operations against the emulator over loopback TCP: 100,000 users
# read with GetDeviceData and written with SetDeviceData, in MB/s of text.
if(TARGET vantpanel AND TARGET ravixtcp)
  vant_add_bench(tables_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tables_bench.cpp)
  target_include_directories(tables_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/tests/tables_e2e)
  target_compile_definitions(tables_bench PRIVATE VANT_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(tables_bench vantpanel ravixtcp)
endif()
