# Sanitizer and fuzzing builds. Every translation unit must be instrumented alike (ThreadSanitizer
# misses races in code built without it), so these flags apply to the whole build.
if(NOT VORTELLE_SANITIZE MATCHES "^(|address|thread)$")
  message(FATAL_ERROR
    "VORTELLE_SANITIZE is '${VORTELLE_SANITIZE}'; it must be empty, 'address' or 'thread'")
endif()
if(VORTELLE_FUZZ AND NOT VORTELLE_SANITIZE STREQUAL "")
  message(FATAL_ERROR
    "VORTELLE_FUZZ brings its own AddressSanitizer; configure it without VORTELLE_SANITIZE")
endif()
if(VORTELLE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VORTELLE_FUZZ needs clang (libFuzzer): configure with CXX=clang++")
endif()

if(VORTELLE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VORTELLE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VORTELLE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
