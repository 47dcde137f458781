# find_package(brelk 1 CONFIG REQUIRED) gives two imported targets:
#   brelk::brelk         the shared library (libbrelk.so.1, libbrelk.dll)
#   brelk::brelk_static  the static library libbrelk.a; it is C++ inside, so
#                        a C program that links it needs the C++ compiler to
#                        link (enable_language(CXX)), as CMake arranges
# Both carry the folder of brelk.h; the header is C99 and C++ alike.
include(${CMAKE_CURRENT_LIST_DIR}/brelk-targets.cmake)
