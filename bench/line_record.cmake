# The line's record: station processes delivering to one PostgreSQL server,
# and a paced station's flashing with and without the server.
if(TARGET updater_pg_server AND TARGET firmlift-cli)
  add_executable(bench_line_record ${CMAKE_CURRENT_SOURCE_DIR}/bench_line_record.cpp)
  target_link_libraries(bench_line_record PRIVATE updater_cli updater_pg_server kervo_sim_core updater_chain_image)
  firmlift_warnings(bench_line_record)
  add_dependencies(bench_line_record hlvdm hlvcmd serlnkx firmlift-cli)
  firmlift_bench_install(bench_line_record)
endif()
