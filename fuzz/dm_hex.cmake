# Intel-HEX image files: the download manager's reader, and what its writer
# makes of the image read back.
firmlift_add_fuzzer(dm_hex SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_dm_hex.cpp LIBS dm_hex)
