# Packages: the check and the unpack mean the same image and readme.
firmlift_add_fuzzer(package_agree SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_package_agree.cpp
  LIBS updater_core PkgConfig::LIBZIP)
