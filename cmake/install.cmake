# What `cmake --install` lays out, in three components that the Debian
# packages follow (cmake/packages.cmake):
#   command      bin/brelk and its man page                    (package brelk)
#   library      lib/libbrelk.so.2, the shared library          (package libbrelk2)
#   development  include/brelk.h, lib/libbrelk.a, lib/libbrelk.so, (libbrelk-dev)
#                lib/pkgconfig/brelk.pc, lib/cmake/brelk/
# "lib" is CMAKE_INSTALL_LIBDIR (cmake/install-dirs.cmake). On Windows the
# layout is the zip's: brelk.exe, libbrelk.dll, README.md (docs/windows-zip.md,
# the README for Windows), windows.md, library.md and LICENSE at the top,
# include/ and lib/ (libbrelk.dll.a, libbrelk.a, libbrelk.def, brelk.pc,
# cmake/brelk/) beside them. The DLL is linked with MinGW's C++ and GCC run
# times inside (cmake/mingw-w64.cmake), so that it needs no other DLL.
include(CMakePackageConfigHelpers)

if(WIN32)
  set(brelk_runtime_dir .)
  # The documents' links to one another resolve inside the zip.
  install(FILES docs/windows-zip.md DESTINATION . RENAME README.md COMPONENT command)
  install(FILES LICENSE docs/windows.md docs/library.md DESTINATION . COMPONENT command)
else()
  set(brelk_runtime_dir ${CMAKE_INSTALL_BINDIR})
endif()
set(brelk_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/brelk)

# libbrelk.a is C++ inside: a C program that links it with the C compiler
# adds the C++ run time, as pkg-config --static does (Libs.private below).
find_package(Threads REQUIRED)
set(brelk_cxx_runtime stdc++ m ${CMAKE_THREAD_LIBS_INIT})
target_link_libraries(brelk_core INTERFACE "$<$<LINK_LANGUAGE:C>:${brelk_cxx_runtime}>")

if(MINGW)
  # MinGW links every program with an import library of what it exports, and
  # brelk.exe exports the brelk_ functions of its copy of the library: its
  # import library would be libbrelk.dll.a, the DLL's own name.
  set_target_properties(brelk PROPERTIES ARCHIVE_OUTPUT_NAME brelk-command)
  # libbrelk.def: the DLL's exports as the linker lists them, headed by the
  # DLL's name (the linker writes none), from which MSVC's lib /def or
  # dlltool makes an import library that imports libbrelk.dll.
  target_link_options(brelk_shared PRIVATE
                      LINKER:--output-def,${CMAKE_BINARY_DIR}/libbrelk-exports.def)
  add_custom_command(TARGET brelk_shared POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXPORTS=${CMAKE_BINARY_DIR}/libbrelk-exports.def
            -DDEF=${CMAKE_BINARY_DIR}/libbrelk.def -DDLL=$<TARGET_FILE_NAME:brelk_shared>
            -P ${PROJECT_SOURCE_DIR}/cmake/def-file.cmake
    VERBATIM)
  install(FILES ${CMAKE_BINARY_DIR}/libbrelk.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT development)
endif()

# Building the command builds the shared library too, so that `cmake --install`
# works after building any target that needs brelk (the demo too).
add_dependencies(brelk brelk_shared)

install(TARGETS brelk RUNTIME DESTINATION ${brelk_runtime_dir} COMPONENT command)
install(TARGETS brelk_shared brelk_core EXPORT brelk-targets
  RUNTIME DESTINATION ${brelk_runtime_dir} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES include/brelk.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# find_package(brelk 2 CONFIG): brelk::brelk (the shared library) and
# brelk::brelk_static, any 1.x at least as new as asked for.
install(EXPORT brelk-targets NAMESPACE brelk:: DESTINATION ${brelk_cmake_dir}
        COMPONENT development)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/brelk-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES cmake/brelk-config.cmake ${CMAKE_BINARY_DIR}/package/brelk-config-version.cmake
        DESTINATION ${brelk_cmake_dir} COMPONENT development)

# brelk.pc, with libbrelk.a's C++ run time for pkg-config --static.
list(TRANSFORM brelk_cxx_runtime PREPEND -l REGEX "^[^-]" OUTPUT_VARIABLE brelk_pc_libs_private)
list(JOIN brelk_pc_libs_private " " brelk_pc_libs_private)
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(brelk_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(brelk_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(brelk_pc_file ${CMAKE_BINARY_DIR}/package/brelk.pc)
if(WIN32)
  # The zip is unpacked anywhere: the prefix is found from the file's own place.
  file(RELATIVE_PATH brelk_pc_up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" brelk_pc_up "${brelk_pc_up}")
  set(brelk_pc_prefix "\${pcfiledir}/${brelk_pc_up}")
  configure_file(cmake/brelk.pc.in ${brelk_pc_file} @ONLY)
  install(FILES ${brelk_pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
else()
  # The prefix is the one installed to (cmake --install --prefix, or /usr in
  # the Debian packages), so the file is written when installing, straight
  # into the prefix (two installs at once may not share a file).
  set(brelk_pc_prefix @brelk_pc_prefix@)
  configure_file(cmake/brelk.pc.in ${brelk_pc_file}.in @ONLY)
  install(CODE "
    set(brelk_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(brelk_pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/brelk.pc\")
    message(STATUS \"Installing: \${brelk_pc}\")
    configure_file(\"${brelk_pc_file}.in\" \"\${brelk_pc}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${brelk_pc}\")"
    COMPONENT development)
endif()
