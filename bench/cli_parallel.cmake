# firmlift-cli flashing eight paced simulators at once against one alone.
if(TARGET kervo_sim_core AND TARGET firmlift-cli)
  add_executable(bench_cli_parallel
    ${CMAKE_CURRENT_SOURCE_DIR}/bench_cli_parallel.cpp
    ${CMAKE_SOURCE_DIR}/updater/tests/chain_image.cpp
    ${CMAKE_SOURCE_DIR}/sim/tools/intel_hex_writer.cpp)
  target_include_directories(bench_cli_parallel PRIVATE ${CMAKE_SOURCE_DIR}/updater/tests ${CMAKE_SOURCE_DIR}/sim)
  target_link_libraries(bench_cli_parallel PRIVATE kervo_sim_core)
  target_compile_definitions(bench_cli_parallel PRIVATE FIRMLIFT_PROGRAM_DIR="${FIRMLIFT_PROGRAM_DIR}")
  firmlift_warnings(bench_cli_parallel)
  add_dependencies(bench_cli_parallel hlvdm hlvcmd serlnkx firmlift-cli)
endif()
