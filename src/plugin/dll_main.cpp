// The module's attach and detach handler.
#include "platform/win32_api.h"
#include "plugin/thread_store.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      if (CreateThreadBlockInNewSlot()) return TRUE;
      // The module will not load. Give back a slot reserved before the
      // kernel refused the block, so that the process detach the system
      // sends after a refused attach finds nothing to do.
      FreeThreadSlot();
      return FALSE;
    case DLL_THREAD_ATTACH:
      // A thread's block is made by its first fltInfo or fltLoad.
      return TRUE;
    case DLL_THREAD_DETACH: ReleaseThreadBlock(); return TRUE;
    case DLL_PROCESS_DETACH: FreeThreadSlot(); return TRUE;
    default: return TRUE;
  }
}
