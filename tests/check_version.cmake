# The one version is project(VERSION ...) in CMakeLists.txt; the build passes
# it as VERSION. What takes it from there at build time (the libraries,
# brelk_version(), the packages, the zip, the Python module) cannot differ;
# this checks the files that hold it as text: the header's macros and the
# newest section of the changelog. (The man page takes it at build time,
# which tests/install_test.sh checks.)
#   cmake -DVERSION=1.2.3 -DSOURCE=<source folder> -P check_version.cmake
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
set(failures "")

file(READ "${SOURCE}/include/brelk.h" header)
foreach(part IN ITEMS MAJOR:${major} MINOR:${minor} PATCH:${patch})
  string(REPLACE ":" ";" part "${part}")
  list(GET part 0 name)
  list(GET part 1 value)
  if(NOT header MATCHES "#define BRELK_VERSION_${name} ${value}\n")
    string(APPEND failures "include/brelk.h: BRELK_VERSION_${name} is not ${value}\n")
  endif()
endforeach()

file(STRINGS "${SOURCE}/CHANGELOG.md" sections REGEX "^## ")
list(GET sections 0 newest)
if(NOT newest MATCHES "^## ${VERSION}( |$)")
  string(APPEND failures "CHANGELOG.md: the newest section is not ${VERSION}: ${newest}\n")
endif()

if(failures)
  message(FATAL_ERROR "The version is ${VERSION} (CMakeLists.txt), but\n${failures}")
endif()
message(STATUS "Every file names version ${VERSION}")
