# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE), with the
# variables of cmake/packages.cmake.
# Every time written into a package is the newest changelog entry's.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_BRELK_SOURCE_DATE_EPOCH})
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  # Each package's synopsis is the first line of its own description, not a
  # summary shared by all three.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

  # libbrelk2 depends on what the built library links (the C and C++ run
  # times), as dpkg-shlibdeps finds it.
  file(READ ${CPACK_BRELK_PACKAGE_DIR}/shared-library brelk_library)
  execute_process(COMMAND dpkg-shlibdeps -O ${brelk_library}
    WORKING_DIRECTORY ${CPACK_BRELK_PACKAGE_DIR}/shlibdeps
    OUTPUT_VARIABLE brelk_depends ERROR_VARIABLE brelk_errors RESULT_VARIABLE brelk_failed)
  if(brelk_failed OR NOT brelk_depends MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of ${brelk_library}: ${brelk_errors}")
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
