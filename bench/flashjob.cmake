# The flash-job driver used by `make demo` and the end-to-end benchmark.
add_executable(flashjob ${CMAKE_CURRENT_SOURCE_DIR}/flashjob.cpp)
target_link_libraries(flashjob PRIVATE updater_core)
firmlift_warnings(flashjob)
# HLVDm reads Burnsuite.ini and the flash library files beside its host program.
firmlift_beside_host(${CMAKE_CURRENT_BINARY_DIR})
