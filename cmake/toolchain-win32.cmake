# Windows 32-bit build (.dll) with Debian's mingw-w64 i686 cross compiler, the
# win32 thread model variant (the posix one always pulls in libwinpthread-1.dll).
# SSE2 arithmetic as on the Linux builds (cmake/arith-flags.txt); stacks that
# Windows or a host hands over aligned to 4 bytes only are realigned where SSE
# code needs it. Every DLL and program links the compiler's runtime
# statically, so that nothing but the system's own DLLs is needed beside the
# stand-in host. Test programs run under wine; GoogleTest is compiled from
# Debian's sources for this target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_C_FLAGS_INIT "-mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "-mincoming-stack-boundary=2")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
# Windows 10 as the target version, the default of newer mingw-w64 (older ones
# default to Windows Server 2003, without the slim reader/writer locks).
string(APPEND CMAKE_C_FLAGS_INIT " -D_WIN32_WINNT=0x0A00")
string(APPEND CMAKE_CXX_FLAGS_INIT " -D_WIN32_WINNT=0x0A00")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(OBS_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built with this toolchain")
