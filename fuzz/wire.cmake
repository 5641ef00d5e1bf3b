# Arbitrary bytes through the frame codec's streaming and datagram decoders.
vant_add_fuzzer(wire SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_decoder.cpp LIBS vantwire)
