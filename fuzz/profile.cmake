# Ini files come from outside (module ini, flash-library files, registry files).
firmlift_add_fuzzer(profile SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_profile.cpp LIBS flplatform)
