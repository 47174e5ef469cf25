# Cost of a log call in the caller's thread and the writer's drain rate.
add_executable(bench_support_log ${CMAKE_CURRENT_LIST_DIR}/bench_support_log.cpp)
target_link_libraries(bench_support_log PRIVATE firmlift_support)
firmlift_warnings(bench_support_log)
firmlift_bench_install(bench_support_log)
