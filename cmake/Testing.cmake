# One test layout everywhere: <subsystem>/tests/*.cpp build into one GoogleTest
# executable per subsystem, registered with CTest case by case.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# firmlift_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...])
function(firmlift_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  firmlift_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    FIRMLIFT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    FIRMLIFT_BINARY_DIR="${CMAKE_BINARY_DIR}"
    FIRMLIFT_PROGRAM_DIR="${FIRMLIFT_PROGRAM_DIR}"
    FIRMLIFT_DEMO_TRUST_DIR="${FIRMLIFT_DEMO_TRUST_DIR}")
  # No test reads the machine's policy or key folders.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}"
    ENVIRONMENT "FIRMLIFT_TRUST_DIR=${FIRMLIFT_DEMO_TRUST_DIR}")
endfunction()
