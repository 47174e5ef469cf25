# The command-line front end's reader of its workers' JSON lines.
firmlift_add_fuzzer(cli_json_line SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_cli_json_line.cpp LIBS updater_cli)
