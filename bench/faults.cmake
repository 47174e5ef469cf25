# The flash chain over a noisy line against kervo-sim in a process of its own.
add_executable(bench_faults
  ${CMAKE_CURRENT_SOURCE_DIR}/bench_faults.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sim_process.cpp)
target_link_libraries(bench_faults PRIVATE updater_core updater_chain_image)
firmlift_warnings(bench_faults)
firmlift_beside_host(${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(bench_faults hlvdm hlvcmd serlnkx kervo-sim)
