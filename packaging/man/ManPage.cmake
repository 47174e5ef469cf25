# Writes a manual page from a template and the program's own help text, so
# the page says what `--help` says.
#   cmake -DPROGRAM=<exe> -DTEMPLATE=<name.1.in> -DOUT=<name.1.gz>
#         -DVERSION=<v> -DDATE=<date> -DSCRATCH=<dir> -P ManPage.cmake
# A template line "@HELP <arguments>@" becomes the program's output for those
# arguments without its exit codes, "@EXIT <arguments>@" the exit codes alone,
# both as roff that man fills to the reader's width (help_to_roff.pl). The
# program runs with its home and state folders in SCRATCH, so that nothing of
# the builder's changes.
foreach(var PROGRAM TEMPLATE OUT VERSION DATE SCRATCH)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ManPage.cmake: ${var} not given")
  endif()
endforeach()

file(MAKE_DIRECTORY "${SCRATCH}")
get_filename_component(name "${OUT}" NAME)
string(REGEX REPLACE "\\.gz$" "" name "${name}")
file(READ "${TEMPLATE}" template)
string(CONFIGURE "${template}" template @ONLY)
set(page "${template}")
while(page MATCHES "@(HELP|EXIT) ?([^@\n]*)@")
  set(placeholder "${CMAKE_MATCH_0}")
  string(TOLOWER "${CMAKE_MATCH_1}" mode)
  if(mode STREQUAL "help")
    set(mode text)
  endif()
  separate_arguments(args UNIX_COMMAND "${CMAKE_MATCH_2}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env HOME=${SCRATCH} XDG_STATE_HOME=${SCRATCH}/state
            XDG_CONFIG_HOME=${SCRATCH}/config XDG_DATA_HOME=${SCRATCH}/data QT_QPA_PLATFORM=offscreen
            "${PROGRAM}" ${args}
    OUTPUT_VARIABLE help ERROR_VARIABLE help_err RESULT_VARIABLE rc)
  if(help STREQUAL "")
    set(help "${help_err}")
  endif()
  if(help STREQUAL "")
    message(FATAL_ERROR "ManPage.cmake: ${PROGRAM} ${args} printed nothing (status ${rc})")
  endif()
  file(WRITE "${SCRATCH}/${name}.help" "${help}")
  execute_process(COMMAND perl "${CMAKE_CURRENT_LIST_DIR}/help_to_roff.pl" ${mode}
    INPUT_FILE "${SCRATCH}/${name}.help" OUTPUT_VARIABLE roff RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ManPage.cmake: help_to_roff.pl failed for ${PROGRAM} ${args}")
  endif()
  string(REGEX REPLACE "\n+$" "" roff "${roff}")
  string(REPLACE "${placeholder}" "${roff}" page "${page}")
endwhile()
string(REGEX REPLACE "\n+$" "\n" page "${page}")

set(plain "${SCRATCH}/${name}")
file(WRITE "${plain}" "${page}")
execute_process(COMMAND gzip -9n -c "${plain}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ManPage.cmake: gzip failed for ${plain}")
endif()
