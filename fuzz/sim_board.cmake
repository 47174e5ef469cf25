# What the host sends the simulated board: loader bytes and flash-program requests.
firmlift_add_fuzzer(sim_board SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_sim_board.cpp LIBS kervo_sim_model)
