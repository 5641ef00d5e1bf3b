# Arbitrary bytes through the frame codec's streaming and datagram decoders.
vant_add_fuzzer(wire SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_decoder.cpp LIBS vantwire)
# Arbitrary peer bytes through the transports' byte-stream link over a socket pair.
vant_add_fuzzer(stream_link SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_stream_link.cpp LIBS vantwire_link)
