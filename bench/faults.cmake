# The flash chain over a noisy line against kervo-sim in a process of its own.
if(TARGET kervo_sim_model AND TARGET updater_core)
  add_executable(bench_faults
    ${CMAKE_CURRENT_SOURCE_DIR}/bench_faults.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sim_process.cpp
    ${CMAKE_SOURCE_DIR}/updater/tests/chain_image.cpp
    ${CMAKE_SOURCE_DIR}/sim/tools/intel_hex_writer.cpp)
  target_include_directories(bench_faults PRIVATE ${CMAKE_SOURCE_DIR}/updater/tests ${CMAKE_SOURCE_DIR}/sim)
  target_link_libraries(bench_faults PRIVATE updater_core kervo_sim_model)
  firmlift_warnings(bench_faults)
  firmlift_beside_host(${CMAKE_CURRENT_BINARY_DIR})
  add_dependencies(bench_faults hlvdm hlvcmd serlnkx kervo-sim)
endif()
