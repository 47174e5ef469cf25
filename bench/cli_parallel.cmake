# firmlift-cli flashing eight paced simulators at once against one alone.
if(TARGET kervo_sim_core AND TARGET firmlift-cli)
  add_executable(bench_cli_parallel ${CMAKE_CURRENT_SOURCE_DIR}/bench_cli_parallel.cpp)
  target_link_libraries(bench_cli_parallel PRIVATE kervo_sim_core updater_core updater_cli updater_chain_image)
  firmlift_warnings(bench_cli_parallel)
  add_dependencies(bench_cli_parallel hlvdm hlvcmd serlnkx firmlift-cli)
  firmlift_bench_install(bench_cli_parallel)
endif()
