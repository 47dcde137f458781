# Run by cpack once the Debian packages exist (CPACK_POST_BUILD_SCRIPTS):
# the library packages get "Multi-Arch: same", which CPack cannot write, so
# that libbrelk2 and libbrelk-dev of several architectures can be installed
# side by side (their files are all under the architecture's own lib folder,
# or the same on every architecture). Each is unpacked and packed again by
# dpkg-deb, with root as owner and the times of SOURCE_DATE_EPOCH.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_BRELK_SOURCE_DATE_EPOCH})
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  string(REGEX REPLACE "_.*" "" package ${name})
  list(FIND CPACK_BRELK_MULTI_ARCH_SAME ${package} brelk_at)
  if(brelk_at EQUAL -1)
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/multi-arch/${package})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} RESULT_VARIABLE brelk_failed)
  if(brelk_failed)
    message(FATAL_ERROR "dpkg-deb could not unpack ${deb}")
  endif()
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb}
                  OUTPUT_QUIET RESULT_VARIABLE brelk_failed)
  if(brelk_failed)
    message(FATAL_ERROR "dpkg-deb could not pack ${deb} again")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
