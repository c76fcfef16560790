// The few Windows system services the module calls. On Windows they come
// from KERNEL32.dll; the native build links a small stand-in layer
// (native/win32_native.cpp) that implements them and lets tests inject
// failures.
#ifndef PCDFILTER_PLATFORM_WIN32_API_H_
#define PCDFILTER_PLATFORM_WIN32_API_H_

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "platform/native/win32_native.h"
#endif

#endif  // PCDFILTER_PLATFORM_WIN32_API_H_
