# Runs after CPack has written the packages and before it copies them to the
# output folder (CPACK_POST_BUILD_SCRIPTS); puts right what CPack does not:
# - it gives a package with a shared library below /usr/lib maintainer scripts
#   that run ldconfig; the libraries in /usr/lib/firmlift/ are private (found
#   through the programs' RUNPATH) and ldconfig never looks there, so scripts
#   that do nothing else are dropped;
# - its stripping leaves the compilers' .comment and .note sections, and the
#   split debug files executable;
# - the md5sums of a debug package list the build's own paths, and a debug
#   package has no documentation folder; like Debian's it gets a link to the
#   one of the package it belongs to.
find_program(OBJCOPY objcopy REQUIRED)

# md5sums of every file in the package, as dpkg expects them.
function(write_md5sums tree)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  list(SORT files)
  set(sums "")
  foreach(f IN LISTS files)
    if(NOT IS_SYMLINK "${tree}/${f}")
      file(MD5 "${tree}/${f}" sum)
      string(APPEND sums "${sum}  ${f}\n")
    endif()
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
endfunction()

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package_file MATCHES "\\.d?deb$")
    continue()
  endif()
  set(tree "${package_file}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package_file}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(EXISTS "${path}")
      file(READ "${path}" body)
      string(REGEX REPLACE "#![^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n|[ \t]*ldconfig\n|fi\n|[ \t\n]" "" rest "${body}")
      if(rest STREQUAL "")
        file(REMOVE "${path}")
      endif()
    endif()
  endforeach()

  file(GLOB_RECURSE files LIST_DIRECTORIES false "${tree}/usr/*")
  foreach(f IN LISTS files)
    if(IS_SYMLINK "${f}")
      continue()
    endif()
    if(f MATCHES "/usr/lib/debug/")
      # Debug information is read, never run.
      file(CHMOD "${f}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      continue()
    endif()
    file(READ "${f}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND ${OBJCOPY} --remove-section=.comment --remove-section=.note "${f}"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()

  execute_process(COMMAND dpkg-deb --field "${package_file}" Package
                  OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(name MATCHES "^(.+)-dbgsym$")
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${CMAKE_MATCH_1}" "${tree}/usr/share/doc/${name}" SYMBOLIC)
  endif()

  write_md5sums("${tree}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${package_file}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
