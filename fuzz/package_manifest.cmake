# Signed packages: the manifest, signature and key parsers and the package
# check on any bytes.
firmlift_add_fuzzer(package_manifest SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_package_manifest.cpp
  LIBS updater_core PkgConfig::LIBZIP)
