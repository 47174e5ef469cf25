# Packages: the check and the unpack mean the same image and readme.
if(NOT TARGET PkgConfig::LIBZIP)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
endif()
firmlift_add_fuzzer(package_agree SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_package_agree.cpp
  LIBS updater_core PkgConfig::LIBZIP)
