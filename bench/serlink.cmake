# SERLNKX over a pseudo-terminal pair: throughput, CPU per telegram, CPU of a waiting caller.
add_executable(bench_serlink ${CMAKE_CURRENT_LIST_DIR}/bench_serlink.cpp)
firmlift_warnings(bench_serlink)
target_link_libraries(bench_serlink PRIVATE serlink_testsupport serlink_link flplatform)
add_dependencies(bench_serlink serlnkx)
firmlift_bench_install(bench_serlink)
