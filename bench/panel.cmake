# The emulator over loopback TCP through the protocol layer, beside the bound
# of a plain socket client doing the same round trips against a plain server.
if(TARGET vantpanel AND TARGET ravixtcp)
  vant_add_bench(panel_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_bench.cpp
    LIBS ${LZO2_LIBRARY})
  target_include_directories(panel_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${LZO2_INCLUDE_DIR})
  target_compile_definitions(panel_bench PRIVATE VANT_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(panel_bench vantpanel ravixtcp)
endif()
