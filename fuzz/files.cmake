vant_add_fuzzer(files_backup SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_backup.cpp)
vant_add_fuzzer(files_image_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_image_text.cpp)
