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
# Older clang (11, Debian 11's) takes the host's /usr/include and the host's
# C++ headers for this target instead of Debian's cross headers under
# /usr/aarch64-linux-gnu/include: where its search list lacks them, they are
# named explicitly, before every directory of its own (libstdc++'s of the
# newest cross GCC there, then the C library's, which libstdc++'s wrappers
# reach next).
execute_process(COMMAND clang++ --target=aarch64-linux-gnu -E -x c++ -v /dev/null
                OUTPUT_QUIET ERROR_VARIABLE obs_aarch64_search RESULT_VARIABLE obs_aarch64_probe)
if(obs_aarch64_probe EQUAL 0 AND NOT obs_aarch64_search MATCHES "aarch64-linux-gnu/include")
  set(obs_cross_include /usr/aarch64-linux-gnu/include)
  file(GLOB obs_cross_cxx LIST_DIRECTORIES true ${obs_cross_include}/c++/*)
  list(SORT obs_cross_cxx COMPARE NATURAL)
  list(GET obs_cross_cxx -1 obs_cross_cxx)
  set(CMAKE_C_FLAGS_INIT "-isystem ${obs_cross_include}")
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${obs_cross_cxx} -isystem ${obs_cross_cxx}/aarch64-linux-gnu -isystem ${obs_cross_cxx}/backward -isystem ${obs_cross_include}")
endif()
