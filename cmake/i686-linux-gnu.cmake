# Cross-builds brelk for 32-bit x86 Linux (the project itself asks for 64-bit
# file offsets on every POSIX build).
#   cmake --preset i686
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked statically, so that the programs need no 32-bit loader or libraries
# on the machine that runs them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# An x86-64 Linux kernel runs 32-bit x86 programs itself (IA32 emulation), so
# the tests run them directly, as a 32-bit machine would. On other machines,
# or on a kernel built without IA32 emulation, they run under qemu-i386.
if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$" AND NOT BRELK_I686_USE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "")
else()
  find_program(BRELK_QEMU_I386 qemu-i386 REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${BRELK_QEMU_I386}")
endif()
