# Cross-compiles for another Linux architecture with Debian's cross compilers
# and runs the results under qemu's user emulation, with no binfmt handler
# needed: CTest starts every test program through the emulator, and the
# end-to-end tests start the tool through it too.
#
# The presets set PALCRUSH_CROSS_TRIPLE (the GNU triple: aarch64-linux-gnu,
# s390x-linux-gnu, arm-linux-gnueabihf) and PALCRUSH_QEMU (qemu's name for
# the processor: aarch64, s390x, arm).
if(NOT PALCRUSH_CROSS_TRIPLE OR NOT PALCRUSH_QEMU)
  message(FATAL_ERROR "set PALCRUSH_CROSS_TRIPLE and PALCRUSH_QEMU (see CMakePresets.json)")
endif()
# CMake's own test projects read this file too, and need both.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PALCRUSH_CROSS_TRIPLE PALCRUSH_QEMU)
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${PALCRUSH_CROSS_TRIPLE}")
set(CMAKE_C_COMPILER ${PALCRUSH_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PALCRUSH_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${PALCRUSH_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The target's shared libraries come from the cross compiler's own folder.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${PALCRUSH_QEMU}-static -L /usr/${PALCRUSH_CROSS_TRIPLE})
