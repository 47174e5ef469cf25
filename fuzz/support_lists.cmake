# List files in the "/entry" form, read as unit definitions.
firmlift_add_fuzzer(support_lists SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_support_lists.cpp LIBS firmlift_support)
