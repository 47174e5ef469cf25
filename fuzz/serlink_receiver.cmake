# The 3964R receiver state machine under arbitrary line input.
firmlift_add_fuzzer(serlink_receiver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_serlink_receiver.cpp
  LIBS serlink_link)
