// Binds the C library functions the modules call at the oldest symbol versions
// that have them, so that a module file loads with any C library since those
// versions: the build machine's own library would bind memcpy at GLIBC_2.14
// and the thread calls at GLIBC_2.34. Force-included (-include) into every
// source of a Linux module file; a .symver directive renames the references
// of the object it is assembled into, so every object needs it.
#ifndef OBS_LIBC_VERSIONS_H
#define OBS_LIBC_VERSIONS_H

#if defined(__linux__)
#include <features.h>
#endif

// The thread calls are named only where the C library has newer versions of
// them (glibc 2.34 moved them into libc.so.6): before it their default is the
// oldest already, and binutils 2.35's ld writes corrupt dynamic symbols for
// such a named reference when an unversioned definition of the function (the
// sanitizer runtime's) comes first on the link line.
#if defined(__linux__) && defined(__x86_64__)
__asm__(".symver memcpy, memcpy@GLIBC_2.2.5");
#if __GLIBC_PREREQ(2, 34)
__asm__(".symver pthread_create, pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join, pthread_join@GLIBC_2.2.5");
#endif
#elif defined(__linux__) && defined(__i386__)
// GLIBC_2.1 is the oldest pthread_create with today's attribute layout (the
// GLIBC_2.0 one converts an older layout).
__asm__(".symver memcpy, memcpy@GLIBC_2.0");
#if __GLIBC_PREREQ(2, 34)
__asm__(".symver pthread_create, pthread_create@GLIBC_2.1");
__asm__(".symver pthread_join, pthread_join@GLIBC_2.0");
#endif
#elif defined(__linux__) && defined(__aarch64__)
// aarch64's symbol versions begin at GLIBC_2.17.
#if __GLIBC_PREREQ(2, 34)
__asm__(".symver pthread_create, pthread_create@GLIBC_2.17");
__asm__(".symver pthread_join, pthread_join@GLIBC_2.17");
#endif
#endif

#endif
