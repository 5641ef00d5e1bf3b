# The offline conversions over 1,000,000 records in MB/s of text beside a
# memcpy of the same text, and panel files of 8 MiB against the emulator over
# loopback TCP beside the bound of plain sockets doing the same round trips.
vant_add_bench(files_convert_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/files_convert_bench.cpp)
if(TARGET vantpanel AND TARGET ravixtcp)
  vant_add_bench(files_transfer_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/files_transfer_bench.cpp)
  target_include_directories(files_transfer_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(files_transfer_bench PRIVATE VANT_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(files_transfer_bench vantpanel ravixtcp)
endif()
