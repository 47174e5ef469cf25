# Programming throughput of the board simulator's flash program over a
# pseudo-terminal, unpaced and paced to 57600 baud.
add_executable(bench_sim_line ${CMAKE_CURRENT_SOURCE_DIR}/sim_line.cpp)
target_link_libraries(bench_sim_line PRIVATE kervo_sim_core)
firmlift_warnings(bench_sim_line)
firmlift_bench_install(bench_sim_line)
