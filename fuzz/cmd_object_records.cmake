# Object-record walkers of the command library (boot and flash files).
firmlift_add_fuzzer(cmd_object_records
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_cmd_object_records.cpp
  LIBS hlvcmd_core)
