# The version record the simulated board finds in a flash the host wrote.
firmlift_add_fuzzer(sim_firmware_record SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_sim_firmware_record.cpp
  LIBS kervo_sim_model)
