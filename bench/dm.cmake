# HEX loading of the download manager against srec_cat (prints its figures).
add_executable(bench_dm_hexload ${CMAKE_CURRENT_SOURCE_DIR}/bench_dm_hexload.cpp)
target_link_libraries(bench_dm_hexload PRIVATE flplatform)
add_dependencies(bench_dm_hexload hlvdm)
firmlift_warnings(bench_dm_hexload)
firmlift_bench_install(bench_dm_hexload)
