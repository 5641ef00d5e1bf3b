# Arbitrary panel replies (announcements, chunk replies, LZO data) through
# TALVEN_READCMDDATA over an in-process scripted transport.
vant_add_fuzzer(protocol SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol_read.cpp)
