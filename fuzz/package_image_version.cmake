# The version record the updater reads from a firmware image before it is flashed.
firmlift_add_fuzzer(package_image_version SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_package_image_version.cpp
  LIBS updater_core)
