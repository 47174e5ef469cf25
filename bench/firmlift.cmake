# Firmlift unattended against flashjob, start-up and memory of the program.
add_executable(bench_firmlift ${CMAKE_CURRENT_SOURCE_DIR}/bench_firmlift.cpp ${CMAKE_CURRENT_SOURCE_DIR}/sim_process.cpp)
target_link_libraries(bench_firmlift PRIVATE flplatform)
firmlift_warnings(bench_firmlift)
add_dependencies(bench_firmlift Firmlift flashjob kervo-sim)
