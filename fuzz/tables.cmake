vant_add_fuzzer(tables_block_to_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/tables_block_to_text.cpp)
vant_add_fuzzer(tables_lines_to_block SOURCES ${CMAKE_CURRENT_LIST_DIR}/tables_lines_to_block.cpp)
