# MS-DOS, in real mode on a 386 or later: the host's g++ makes 16-bit code (-m16) with no host
# library and no host header, against the project's own DOS runtime (dos/), and GNU ld links it
# with dos/dos.ld. The commands come out as build/dos/JABSET.EXE and JABSET.COM.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()
set(JABSET_DOS ON)

set(dos_root "${CMAKE_CURRENT_LIST_DIR}/..")
cmake_path(NORMAL_PATH dos_root)
# -ffreestanding, or gcc makes calls of strlen out of a loop that counts; no unwind tables, no
# thread-safe statics and no stack protector: there is no library to give them. Data aligned as
# the ABI asks, not to 32 bytes for arrays, which only pads the program.
set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib -nostdinc \
-isystem ${dos_root}/dos/include -fno-pic -fno-pie -fno-asynchronous-unwind-tables \
-fno-threadsafe-statics -fno-stack-protector -ffunction-sections -fdata-sections \
-malign-data=abi")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -static -no-pie -Wl,-N -Wl,--gc-sections -Wl,--build-id=none \
-Wl,--no-warn-rwx-segments")
# Small code: CMake's Release would add -O3 over -Os.
set(CMAKE_BUILD_TYPE MinSizeRel CACHE STRING "")
# Nothing links without the runtime: the compiler is tried on a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
