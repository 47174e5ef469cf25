# Version records read back from program files (ELF sections).
firmlift_add_fuzzer(support_version SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_support_version.cpp LIBS firmlift_support)
