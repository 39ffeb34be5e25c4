# Cross build for 64-bit ARM Linux, run under QEMU user mode:
#   cmake -S . -B build-aarch64 --toolchain cmake/linux-aarch64.cmake
#   cmake --build build-aarch64 && ctest --test-dir build-aarch64
# Needs the Debian packages g++-aarch64-linux-gnu and qemu-user. The program and the test
# programs are linked statically, so QEMU needs no ARM libraries and no binfmt
# registration.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
