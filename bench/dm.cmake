# HEX loading of the download manager against srec_cat (prints its figures).
add_executable(bench_dm_hexload ${CMAKE_CURRENT_SOURCE_DIR}/bench_dm_hexload.cpp)
target_link_libraries(bench_dm_hexload PRIVATE flplatform)
target_compile_definitions(bench_dm_hexload PRIVATE DM_LIBRARY_PATH="$<TARGET_FILE:hlvdm>")
add_dependencies(bench_dm_hexload hlvdm)
firmlift_warnings(bench_dm_hexload)
