# The flash chain end to end against kervo-sim in a process of its own.
add_executable(bench_chain
  ${CMAKE_CURRENT_SOURCE_DIR}/bench_chain.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/chain_bound.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sim_process.cpp)
target_link_libraries(bench_chain PRIVATE updater_core updater_chain_image)
firmlift_warnings(bench_chain)
firmlift_beside_host(${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(bench_chain hlvdm hlvcmd serlnkx kervo-sim)
