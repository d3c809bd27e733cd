# SORVINTA_SANITIZE: builds every target of the tree with AddressSanitizer and
# UndefinedBehaviorSanitizer (the `asan` preset, build/asan). Every finding ends the program at
# once: -fno-sanitize-recover makes undefined behaviour fatal as address errors already are, so a
# finding fails its test instead of scrolling past in the output. The preset's test environment
# adds the run-time options (halt_on_error, abort_on_error) that keep it so; abort_on_error ends
# a finding with SIGABRT, which no test mistakes for a program's own exit status 1.
#
# The asan test preset leaves out the one test that uses up every file descriptor on purpose:
# the sanitizer run-time needs a descriptor (a pipe) to read a vtable during its type check, so
# there it reports a bad object where there is none. The native tree runs that test.
include_guard(GLOBAL)

option(SORVINTA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(SORVINTA_SANITIZE)
  set(sorvinta_sanitize_flags
    -fsanitize=address,undefined
    -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_compile_options(${sorvinta_sanitize_flags})
  add_link_options(${sorvinta_sanitize_flags})
  # GCC's flow analysis sees through the instrumentation poorly and reports values as possibly
  # uninitialized behind the very test that guards them (an empty optional checked first). The
  # warnings are judged in the uninstrumented native tree; this tree is for the run-time checks,
  # and its warnings never stop the build (cmake/Warnings.cmake).
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-maybe-uninitialized>)
endif()
