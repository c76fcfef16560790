// Calling-convention macros shared by the module, our outside components and
// the tests. On mingw these are the compiler's own keywords; on the native
// (-m32 Linux) build they are the equivalent GCC attributes, so that a
// mismatch between a declaration and a definition is a compile error there
// as well.
#ifndef PCDFILTER_PLATFORM_CALLCONV_H_
#define PCDFILTER_PLATFORM_CALLCONV_H_

#if defined(_WIN32)
#define FLT_STDCALL __stdcall
#define FLT_CDECL __cdecl
#elif defined(__i386__)
#define FLT_STDCALL __attribute__((stdcall))
#define FLT_CDECL __attribute__((cdecl))
#else
// 64-bit native builds (fuzzers, tools) have one calling convention only.
#define FLT_STDCALL
#define FLT_CDECL
#endif

#if defined(_WIN32) || defined(__i386__)
#define FLT_ABI32 1
#else
#define FLT_ABI32 0
#endif

#endif  // PCDFILTER_PLATFORM_CALLCONV_H_
