# Linux aarch64 build (.mexa64 files for 64-bit ARM), cross-compiled with
# clang for the target aarch64-linux-gnu against Debian's arm64 cross
# libraries (libstdc++-N-dev-arm64-cross of the default GCC, linked by binutils-aarch64-linux-gnu).
# Debian's aarch64 cross GCC cannot be installed beside gcc-multilib, which the
# i386 build needs; clang targets both. Test programs run under qemu-aarch64
# (Debian's qemu-user), which finds the target's C library and loader under
# /usr/aarch64-linux-gnu. clang fuses within an expression by default, GCC
# everywhere on this target: cmake/arith-flags.txt turns that off, as on every
# build. GoogleTest is compiled from Debian's sources for this target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
set(OBS_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built with this toolchain")
