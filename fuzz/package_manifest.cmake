# Signed packages: the manifest, signature and key parsers and the package
# check on any bytes.
if(NOT TARGET PkgConfig::LIBZIP)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
endif()
firmlift_add_fuzzer(package_manifest SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_package_manifest.cpp
  LIBS updater_core PkgConfig::LIBZIP)
