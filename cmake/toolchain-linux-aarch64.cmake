# Linux aarch64 build (.mexa64 files for 64-bit ARM) with Debian's cross
# compiler g++-aarch64-linux-gnu. Test programs run under qemu-aarch64 (Debian's
# qemu-user), which finds the target's C library and loader under
# /usr/aarch64-linux-gnu. GCC fuses a*b + c into one instruction by default on
# this target: cmake/arith-flags.txt turns that off, as everywhere. GoogleTest
# is compiled from Debian's sources for this target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
set(OBS_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built with this toolchain")
