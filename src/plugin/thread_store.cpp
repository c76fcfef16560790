#include "plugin/thread_store.h"

#include "platform/imaging_kernel.h"
#include "platform/win32_api.h"

// Constant-initialised: the DLL runs no static constructors.
uint32_t threadSlotIndex = kNoSlot;
int32_t fallbackResolution = 0;

int32_t createThreadBlock(int32_t forceNewSlot) {
  if (forceNewSlot != 0 || threadSlotIndex == kNoSlot) {
    threadSlotIndex = TlsAlloc();
    if (threadSlotIndex == kNoSlot) return 0;
  }
  void* block = kernAllocateBlock(kThreadBlockSize, kThreadBlockKind);
  if (block == nullptr) return 0;
  // The block's first value is whatever the kernel gave; the thread's first
  // successful fltInfo writes it.
  TlsSetValue(threadSlotIndex, block);
  return 1;
}

void releaseThreadBlock(int32_t processDetach) {
  if (threadSlotIndex == kNoSlot) return;
  void* block = TlsGetValue(threadSlotIndex);
  if (processDetach == 0) {
    if (block != nullptr) {
      kernRelease(block);
      // Leave no dangling address behind: a call that still reaches the
      // module on this thread (from another library's detach handler) then
      // makes a new block instead of using the released one.
      TlsSetValue(threadSlotIndex, nullptr);
    }
    return;
  }
  // Blocks of threads still running stay with them; only the slot goes.
  TlsFree(threadSlotIndex);
  threadSlotIndex = kNoSlot;
}

int32_t* lookupSelectedResolution() {
  if (threadSlotIndex != kNoSlot) {
    void* block = TlsGetValue(threadSlotIndex);
    if (block != nullptr) return static_cast<int32_t*>(block);
  }
  if (createThreadBlock(0) == 1) {
    void* block = TlsGetValue(threadSlotIndex);
    if (block != nullptr) return static_cast<int32_t*>(block);
  }
  return &fallbackResolution;
}
