# Firmware packages: the unpacker on any archive bytes, into a scratch folder.
firmlift_add_fuzzer(package_unpack SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_package_unpack.cpp LIBS updater_core)
