# Native Linux build: portable sources under AddressSanitizer and
# UndefinedBehaviorSanitizer, native unit tests, libFuzzer targets.
set(QUILLON_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
foreach(target ${QUILLON_LAYER_OBJECT_TARGETS})
  target_compile_options(${target} PRIVATE ${QUILLON_SANITIZE})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Coverage for the fuzz targets inside the library code they link.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endforeach()
target_link_options(quillon_portable PUBLIC ${QUILLON_SANITIZE})

find_package(Threads REQUIRED)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# quillon_native_test(name sources...): a native gtest program over the portable core.
function(quillon_native_test name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${QUILLON_SANITIZE})
  target_link_libraries(${name} PRIVATE quillon_portable gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "native.")
endfunction()

# quillon_fuzzer(name source): a libFuzzer target (clang only).
function(quillon_fuzzer name)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${ARGN})
    target_compile_options(${name} PRIVATE ${QUILLON_SANITIZE} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE quillon_portable)
  endif()
endfunction()

file(GLOB _native_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/native/*)
foreach(d ${_native_dirs})
  if(EXISTS ${d}/CMakeLists.txt)
    add_subdirectory(${d})
  endif()
endforeach()
if(EXISTS ${CMAKE_SOURCE_DIR}/fuzz/CMakeLists.txt)
  add_subdirectory(fuzz)
endif()
