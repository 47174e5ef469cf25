# Products land in ${FIRMLIFT_PROGRAM_DIR} (build/program/) and find their
# shared libraries beside themselves ($ORIGIN); `cmake --install` copies the
# same layout under <prefix>/lib/firmlift/.
set(FIRMLIFT_INSTALL_DIR lib/firmlift)

# firmlift_program_target(<target> [COMPONENT <package component>]): output into
# the program directory and install.
function(firmlift_program_target target)
  cmake_parse_arguments(P "" "COMPONENT" "" ${ARGN})
  if(NOT P_COMPONENT)
    set(P_COMPONENT ${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME})
  endif()
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${FIRMLIFT_PROGRAM_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${FIRMLIFT_PROGRAM_DIR}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target}
    RUNTIME DESTINATION ${FIRMLIFT_INSTALL_DIR} COMPONENT ${P_COMPONENT}
    LIBRARY DESTINATION ${FIRMLIFT_INSTALL_DIR} COMPONENT ${P_COMPONENT})
endfunction()

# firmlift_run_time_library(<target> <file name>): a library loaded by file name
# at run time, e.g. HLVDm.so — no "lib" prefix, exports listed in <exports file>.
function(firmlift_run_time_library target file_name exports_file)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${file_name} SUFFIX ".so")
  # Only the listed C functions leave the library.
  target_link_options(${target} PRIVATE "LINKER:--version-script=${exports_file}" "LINKER:--no-undefined")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${exports_file})
  firmlift_program_target(${target})
endfunction()

# firmlift_program_file(<source> <relative destination>): copy a data file into the
# program directory at build time and install it.
function(firmlift_program_file src dest)
  get_filename_component(dest_dir ${dest} DIRECTORY)
  configure_file(${src} ${FIRMLIFT_PROGRAM_DIR}/${dest} COPYONLY)
  install(FILES ${src} DESTINATION ${FIRMLIFT_INSTALL_DIR}/${dest_dir})
endfunction()
