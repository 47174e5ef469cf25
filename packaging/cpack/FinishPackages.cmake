# Runs after CPack has written the packages (CPACK_POST_BUILD_SCRIPTS):
# - CPack gives every package with a shared library below /usr/lib maintainer
#   scripts that run ldconfig. The libraries in /usr/lib/firmlift/ are private
#   (found through the programs' RUNPATH), ldconfig never sees them, and dpkg's
#   own trigger runs it where needed: such scripts are dropped.
# - The debug packages come as *-dbgsym_*.ddeb; Debian names them *.deb.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(dir "${deb}" DIRECTORY)
  list(APPEND dirs "${dir}")
endforeach()
list(REMOVE_DUPLICATES dirs)

foreach(dir IN LISTS dirs)
  file(GLOB ddebs "${dir}/*-dbgsym_*.ddeb")
  foreach(ddeb IN LISTS ddebs)
    string(REGEX REPLACE "\\.ddeb$" ".deb" deb "${ddeb}")
    file(RENAME "${ddeb}" "${deb}")
  endforeach()
endforeach()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(changed FALSE)
  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(EXISTS "${path}")
      file(READ "${path}" body)
      # Nothing but the generated ldconfig call.
      string(REGEX REPLACE "#![^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n|[ \t]*ldconfig\n|fi\n|[ \t\n]" "" rest "${body}")
      if(rest STREQUAL "")
        file(REMOVE "${path}")
        set(changed TRUE)
      endif()
    endif()
  endforeach()
  if(changed)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
