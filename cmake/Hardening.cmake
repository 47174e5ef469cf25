# Hardened code generation for every target, as Debian builds its packages:
# stack protector and stack clash protection, control-flow protection, a
# read-only relocation table bound at start (RELRO, BIND_NOW), and checked
# string and memory functions where the compiler optimises (fortify needs -O).
# Sanitizer and fuzz builds keep the plain code their instrumentation expects.
if(FIRMLIFT_SANITIZE STREQUAL "" AND NOT FIRMLIFT_FUZZ)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    add_compile_options(-fcf-protection)
  endif()
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
