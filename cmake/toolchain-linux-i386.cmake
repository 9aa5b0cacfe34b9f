# Linux i386 build (.mexglx) with Debian's multilib compilers: -m32 code that
# runs natively here. SSE2 arithmetic rather than x87 comes from
# cmake/arith-flags.txt (its i386 line), so that every double operation rounds
# as on x86-64 and the results of the builds agree bit for bit. GoogleTest is
# compiled from Debian's sources for this target, since the installed library
# is x86-64.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(FIND_LIBRARY_USE_LIB32_PATHS ON)
set(OBS_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built with this toolchain")
