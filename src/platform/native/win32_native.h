// A native (Linux) stand-in for the few Windows services the module and the
// test doubles use: thread-local storage slots, global memory blocks,
// lstrcpyA, GetCurrentThreadId and the basic Windows types. It behaves like
// KERNEL32.dll where the module depends on it (a newly reserved slot reads
// null on every thread; a zero-size or discarded moveable block locks to
// null) and lets tests inject failures and count what is outstanding.
#ifndef PCDFILTER_PLATFORM_NATIVE_WIN32_NATIVE_H_
#define PCDFILTER_PLATFORM_NATIVE_WIN32_NATIVE_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/callconv.h"

typedef int BOOL;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef void* LPVOID;
typedef void* HINSTANCE;
typedef void* HGLOBAL;
typedef size_t SIZE_T;
typedef char* LPSTR;
typedef const char* LPCSTR;

#define WINAPI FLT_STDCALL
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GMEM_LOCKCOUNT 0x00FFu
#define GMEM_INVALID_HANDLE 0x8000u

extern "C" {
DWORD WINAPI TlsAlloc();
BOOL WINAPI TlsFree(DWORD index);
LPVOID WINAPI TlsGetValue(DWORD index);
BOOL WINAPI TlsSetValue(DWORD index, LPVOID value);

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL WINAPI GlobalFree(HGLOBAL handle);
LPVOID WINAPI GlobalLock(HGLOBAL handle);
BOOL WINAPI GlobalUnlock(HGLOBAL handle);
// The lock count in the low byte; GMEM_INVALID_HANDLE for a handle not ours.
UINT WINAPI GlobalFlags(HGLOBAL handle);
SIZE_T WINAPI GlobalSize(HGLOBAL handle);

LPSTR WINAPI lstrcpyA(LPSTR dst, LPCSTR src);
DWORD WINAPI GetCurrentThreadId();
}

// Test controls of the stand-in. Not part of the Windows surface.
namespace win32_native {

// Number of slots TlsAlloc can hand out in all.
constexpr int kTlsSlotCount = 64;

// The next `count` calls of TlsAlloc return TLS_OUT_OF_INDEXES.
void FailTlsAlloc(int count);
// The next `count` calls of GlobalLock return null.
void FailGlobalLock(int count);
// Slots reserved and not yet freed.
int TlsSlotsInUse();
// Global blocks allocated and not yet freed.
int OutstandingGlobalBlocks();
// Sum of the lock counts of all outstanding global blocks.
int OutstandingGlobalLocks();
// Calls of each TLS function since the last ResetCounters().
struct TlsCallCounts {
  int alloc;
  int free;
  int getValue;
  int setValue;
};
TlsCallCounts GetTlsCallCounts();
// Clears the call counts and pending failure injections.
void ResetCounters();

}  // namespace win32_native

#endif  // PCDFILTER_PLATFORM_NATIVE_WIN32_NATIVE_H_
