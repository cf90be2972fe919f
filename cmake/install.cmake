# `cmake --install` of the Windows build: the host developer's package.
#   bin/                     quillon.dll, quillon_bif.dll and the tools
#   lib/                     MinGW import libraries (lib*.dll.a), MSVC-format
#                            import libraries (*.lib, made from the .def files),
#                            the .def files
#   include/                 quillon.h, quillon_bif.h
#   lib/cmake/Quillon/       QuillonConfig.cmake, QuillonConfigVersion.cmake
#   share/doc/quillon/       the guide and the README
# The layout names no architecture: a 64-bit build installs into a prefix of
# its own, and the version file refuses a consumer of the other pointer size.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# llvm-dlltool -m
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUILLON_ARCH_MACHINE i386:x86-64)
else()
  set(QUILLON_ARCH_MACHINE i386)
endif()

install(TARGETS quillon quillon_bif
        RUNTIME DESTINATION bin
        ARCHIVE DESTINATION lib)
set(_tools quillon-demo quillon-run quillon-run-agent quillon-mkbif quillon-pgf crtplayer minimal_host)
foreach(t ${_tools})
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION bin)
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/host/quillon.def ${CMAKE_SOURCE_DIR}/bif_api/quillon_bif.def DESTINATION lib)
install(FILES ${CMAKE_SOURCE_DIR}/include/quillon.h ${CMAKE_SOURCE_DIR}/include/quillon_bif.h DESTINATION include)

# MSVC-format import libraries, for MSVC and for lld (lld-link or clang with
# -fuse-ld=lld), from the same .def files as the DLLs' export tables.
find_program(QUILLON_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 PATHS /usr/lib/llvm-14/bin)
if(QUILLON_LLVM_DLLTOOL)
  set(_msvc_libs "")
  foreach(lib quillon:host quillon_bif:bif_api)
    string(REPLACE ":" ";" parts ${lib})
    list(GET parts 0 name)
    list(GET parts 1 dir)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/lib/${name}.lib
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
                       COMMAND ${QUILLON_LLVM_DLLTOOL} -m ${QUILLON_ARCH_MACHINE}
                               -d ${CMAKE_SOURCE_DIR}/${dir}/${name}.def -l ${CMAKE_BINARY_DIR}/lib/${name}.lib
                       DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/${name}.def
                       COMMENT "MSVC import library ${name}.lib")
    list(APPEND _msvc_libs ${CMAKE_BINARY_DIR}/lib/${name}.lib)
  endforeach()
  add_custom_target(quillon_msvc_import_libs ALL DEPENDS ${_msvc_libs})
  install(FILES ${_msvc_libs} DESTINATION lib)
else()
  message(WARNING "llvm-dlltool not found: the package gets no MSVC-format import libraries")
endif()

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/package/QuillonConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/QuillonConfig.cmake
                              INSTALL_DESTINATION lib/cmake/Quillon)
# Product version in four parts; CMake's version checks compare them in order.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/QuillonConfigVersion.cmake
                                 VERSION ${QUILLON_PRODUCT_VERSION_RC_TEXT}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/QuillonConfig.cmake ${CMAKE_BINARY_DIR}/package/QuillonConfigVersion.cmake
        DESTINATION lib/cmake/Quillon)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION share/doc/quillon
        PATTERN CMakeLists.txt EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/quillon)
