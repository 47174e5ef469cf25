# Checking and unpacking a signed package with a full 1 MiB image (prints its figures).
add_executable(bench_package_check ${CMAKE_CURRENT_SOURCE_DIR}/bench_package_check.cpp)
target_link_libraries(bench_package_check PRIVATE updater_core)
firmlift_warnings(bench_package_check)
firmlift_bench_install(bench_package_check)
