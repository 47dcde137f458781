# find_package(brelk 2 CONFIG REQUIRED) gives two imported targets:
#   brelk::brelk         the shared library (libbrelk.so.2, libbrelk.dll)
#   brelk::brelk_static  the static library libbrelk.a, with the C++ run time
#                        it needs when a C program links it
# Both carry the folder of brelk.h, a header for C99 and C++ alike.
# libbrelk.a writes pictures from a thread of its own: its users link the
# system's threads too.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include(${CMAKE_CURRENT_LIST_DIR}/brelk-targets.cmake)
