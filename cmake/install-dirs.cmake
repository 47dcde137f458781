# The installation folders, from GNUInstallDirs (bin, include, share/man, ...).
#
# On Debian the libraries, their pkg-config file and their CMake package go to
# the multiarch folder lib/<triplet> (lib/x86_64-linux-gnu) whatever the
# prefix, not only under /usr as GNUInstallDirs does: the Debian packages need
# it (pkg-config's cross wrappers search only there), and Debian's loader and
# pkg-config search /usr/local/lib/<triplet> as well. CMAKE_INSTALL_LIBDIR on
# the command line still decides.
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}
      CACHE PATH "Object code libraries (lib)")
endif()
include(GNUInstallDirs)
