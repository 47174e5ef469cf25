# FIRMLIFT_SANITIZE=address gives ASan+UBSan, =thread gives TSan, for every target.
if(FIRMLIFT_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(FIRMLIFT_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT FIRMLIFT_SANITIZE STREQUAL "")
  message(FATAL_ERROR "FIRMLIFT_SANITIZE must be address, thread or empty")
endif()

# Fuzz builds (clang): every target instrumented for libFuzzer, with ASan+UBSan.
if(FIRMLIFT_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
