# Linux on another processor, with Debian's cross compilers (g++-12-<JABSET_CROSS>, for example
# aarch64-linux-gnu, s390x-linux-gnu or i686-linux-gnu). Programs are linked statically, so that
# qemu-user runs them without the target's libraries; i686 programs run on the build host itself.
set(CMAKE_SYSTEM_NAME Linux)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES JABSET_CROSS)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${JABSET_CROSS}")
set(CMAKE_C_COMPILER ${JABSET_CROSS}-gcc-12)
set(CMAKE_CXX_COMPILER ${JABSET_CROSS}-g++-12)
set(CMAKE_FIND_ROOT_PATH /usr/${JABSET_CROSS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR})
endif()
