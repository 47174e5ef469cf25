# Frames from the device: the service window's receiver must survive any bytes.
firmlift_add_fuzzer(forms_receive SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_forms_receive.cpp LIBS forms_protocol flplatform_testsupport)
