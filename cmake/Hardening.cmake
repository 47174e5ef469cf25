# Hardened code generation. The builds that are packaged (`make build`,
# debian/rules) take the distribution's hardening from dpkg-buildflags: stack
# protector, checked string and memory functions, a read-only relocation table
# bound at start. Added here for every target is what bookworm's
# dpkg-buildflags does not give yet: stack clash and control-flow protection.
# Sanitizer and fuzz builds keep the plain code their instrumentation expects.
if(FIRMLIFT_SANITIZE STREQUAL "" AND NOT FIRMLIFT_FUZZ)
  add_compile_options(-fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    add_compile_options(-fcf-protection)
  endif()
endif()
