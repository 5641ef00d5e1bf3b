# Arbitrary discovery answers (searches and address changes) through the
# broadcast exchange over an in-process transport, then the worker merge.
vant_add_fuzzer(discovery_answers SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery_answers.cpp LIBS ravixutils)
