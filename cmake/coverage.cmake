# Coverage build (-DQUILLON_COVERAGE=ON, made by scripts/coverage.sh): only the
# library's own code is instrumented, so the figures say which of its lines and
# branches the tests run. Everything that links that code gets the counters'
# runtime through the portable library's link options.
#  - Windows: GCC's --coverage; each process adds its counts to the .gcda files
#    beside the objects when it exits (under Wine the build tree is on drive Z:).
#  - native: clang's source-based coverage; each process writes a .profraw file
#    named by LLVM_PROFILE_FILE.
option(QUILLON_COVERAGE "Instrument the library's code for a coverage report" OFF)
if(NOT QUILLON_COVERAGE)
  return()
endif()
if(QUILLON_NATIVE)
  set(_quillon_cov_compile -fprofile-instr-generate -fcoverage-mapping)
  set(_quillon_cov_link -fprofile-instr-generate)
else()
  # Atomic counters: the library runs on many threads at once.
  set(_quillon_cov_compile --coverage -fprofile-update=prefer-atomic)
  set(_quillon_cov_link --coverage)
  target_link_options(quillon PRIVATE ${_quillon_cov_link})
endif()
foreach(target ${QUILLON_LAYER_OBJECT_TARGETS})
  target_compile_options(${target} PRIVATE ${_quillon_cov_compile})
endforeach()
target_link_options(quillon_portable INTERFACE ${_quillon_cov_link})
if(TARGET quillon_internal)
  target_link_options(quillon_internal INTERFACE ${_quillon_cov_link})
endif()
