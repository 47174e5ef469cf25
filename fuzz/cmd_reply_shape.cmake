# The reading of a flash program's reply by its layout, a lost 0x00 put back.
firmlift_add_fuzzer(cmd_reply_shape
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_cmd_reply_shape.cpp
  LIBS hlvcmd_core)
