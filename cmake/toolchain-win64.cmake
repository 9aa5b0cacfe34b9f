# Windows 64-bit build (.mexw64) with Debian's mingw-w64 x86-64 cross compiler,
# the win32 thread model variant (the posix one pulls in libwinpthread-1.dll).
# x86-64 arithmetic is SSE2 and Windows aligns every stack to 16 bytes, so no
# flags beyond the project's own are needed for results equal to the other
# builds. Every DLL and program links the compiler's runtime statically; the
# modules link the threads library in as well (host/pthreads), so they need
# nothing beside the host but the system's own DLLs. Test programs run under
# wine64; GoogleTest is compiled from Debian's sources for this target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
# Windows 10 as the target version, the default of newer mingw-w64 (older ones
# default to Windows Server 2003, without the slim reader/writer locks).
string(APPEND CMAKE_C_FLAGS_INIT " -D_WIN32_WINNT=0x0A00")
string(APPEND CMAKE_CXX_FLAGS_INIT " -D_WIN32_WINNT=0x0A00")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(OBS_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built with this toolchain")
