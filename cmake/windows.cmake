# Windows build: quillon.dll, its tools and the Wine-run tests.

# Every program of this build runs under Wine in a prefix of the build trees'
# own, never the user's ~/.wine. scripts/win-build.sh gives the 64-bit build the
# 32-bit build's prefix, a 64-bit one that runs both kinds of program.
set(QUILLON_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the programs of this build run in")
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

set(QUILLON_STATIC_LINK -static -static-libgcc -static-libstdc++)
set(QUILLON_SYSTEM_LIBS imagehlp advapi32 user32 version)
target_compile_definitions(quillon_portable PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0600)

# The system libraries come after the lowest layer, so after every layer.
target_link_libraries(quillon_diag PUBLIC ${QUILLON_SYSTEM_LIBS})

# What unit tests, tools and benchmarks link to reach internal classes: the top
# layer and, through it, every layer below; they see the whole source tree.
add_library(quillon_internal INTERFACE)
target_include_directories(quillon_internal INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(quillon_internal INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0600)
target_link_libraries(quillon_internal INTERFACE quillon_host)

# Version resource: file and product versions from the build.
function(quillon_version_numbers out text)
  string(REPLACE "." ";" parts "${text}")
  list(LENGTH parts n)
  while(n LESS 4)
    list(APPEND parts 0)
    math(EXPR n "${n} + 1")
  endwhile()
  list(GET parts 0 a)
  list(GET parts 1 b)
  list(GET parts 2 c)
  list(GET parts 3 d)
  set(${out} "${a},${b},${c},${d}" PARENT_SCOPE)
  set(${out}_TEXT "${a}.${b}.${c}.${d}" PARENT_SCOPE)
endfunction()
quillon_version_numbers(QUILLON_PRODUCT_VERSION_RC ${QUILLON_PRODUCT_VERSION})
quillon_version_numbers(QUILLON_FILE_VERSION_RC ${QUILLON_FILE_VERSION})
configure_file(${CMAKE_SOURCE_DIR}/host/version.rc.in ${CMAKE_BINARY_DIR}/quillon_version.rc @ONLY)
# What the programs print for --version: the product version of the resource.
set(QUILLON_VERSION_DEFINITION "QUILLON_VERSION_TEXT=\"${QUILLON_PRODUCT_VERSION_RC_TEXT}\"")

add_library(quillon SHARED ${QUILLON_ALL_OBJECTS}
            ${CMAKE_SOURCE_DIR}/host/quillon.def ${CMAKE_BINARY_DIR}/quillon_version.rc)
set_target_properties(quillon PROPERTIES PREFIX "" OUTPUT_NAME quillon)
target_link_libraries(quillon PRIVATE ${QUILLON_SYSTEM_LIBS})
target_link_options(quillon PRIVATE ${QUILLON_STATIC_LINK} -Wl,--enable-stdcall-fixup)

# GoogleTest, cross-compiled with the project.
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# quillon_unit_test(name SOURCES ... [LOCK resource] [FIXTURES name]): a test
# program linked with the library's internals; FIXTURES names a CTest fixture
# its tests need.
# quillon_host_test(name SOURCES ... [LOCK resource]): a host process that knows the
# library only through include/quillon.h and LoadLibrary("quillon.dll").
function(_quillon_test name kind)
  cmake_parse_arguments(T "" "LOCK;TIMEOUT;FIXTURES" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${QUILLON_WARNINGS})
  target_link_options(${name} PRIVATE ${QUILLON_STATIC_LINK})
  if(kind STREQUAL "unit")
    target_link_libraries(${name} PRIVATE quillon_internal gtest_main gmock ${T_LIBS})
  else()
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests/support)
    target_link_libraries(${name} PRIVATE gtest_main ${T_LIBS})
    add_dependencies(${name} quillon)
  endif()
  set(props TIMEOUT 120)
  if(T_TIMEOUT)
    set(props TIMEOUT ${T_TIMEOUT})
  endif()
  # A test passes only when GoogleTest reported it passed and the program then
  # ended with code 0: a program that exits 0 before its assertions ran (or a
  # library that ends its host) fails. The pass expression makes CTest ignore
  # the exit code, so wine-run prints it last for the expression to see.
  list(APPEND props ENVIRONMENT QUILLON_PRINT_EXIT=1
       PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\..*wine-run: exit code 0")
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED ${T_FIXTURES})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES ${props})
  set_property(GLOBAL APPEND PROPERTY QUILLON_TEST_PROGRAMS ${name})
endfunction()
function(quillon_unit_test name)
  _quillon_test(${name} unit ${ARGN})
endfunction()
function(quillon_host_test name)
  _quillon_test(${name} host ${ARGN})
endfunction()
# quillon_program(name sources...): a helper program for tests or a tool.
function(quillon_program name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${QUILLON_WARNINGS})
  target_compile_definitions(${name} PRIVATE ${QUILLON_VERSION_DEFINITION})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_options(${name} PRIVATE ${QUILLON_STATIC_LINK})
endfunction()

foreach(sub bif_api tests tools bench docs)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${sub}/CMakeLists.txt)
    add_subdirectory(${sub})
  endif()
endforeach()

# The GoogleTest programs, one name a line, for scripts/whole-programs.sh.
get_property(_test_programs GLOBAL PROPERTY QUILLON_TEST_PROGRAMS)
list(SORT _test_programs)
string(REPLACE ";" "\n" _test_programs "${_test_programs}")
file(WRITE ${CMAKE_BINARY_DIR}/test-programs.txt "${_test_programs}\n")
include(${CMAKE_SOURCE_DIR}/cmake/install.cmake)
