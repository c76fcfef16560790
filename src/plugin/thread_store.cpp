#include "plugin/thread_store.h"

#include "platform/imaging_kernel.h"
#include "platform/win32_api.h"

// Constant-initialised: the DLL runs no static constructors.
uint32_t threadSlotIndex = kNoSlot;
int32_t fallbackResolution = 0;

namespace {

bool ReserveSlot() {
  threadSlotIndex = TlsAlloc();
  return threadSlotIndex != kNoSlot;
}

// Makes the calling thread's block and stores it in the reserved slot.
bool StoreNewBlock() {
  void* block = kernAllocateBlock(kThreadBlockSize, kThreadBlockKind);
  if (block == nullptr) return false;
  // The block's first value is whatever the kernel gave; the thread's first
  // successful fltInfo writes it.
  TlsSetValue(threadSlotIndex, block);
  return true;
}

// Makes the calling thread's block and stores it in the slot, reserving a
// slot first only when none is held. False when no slot could be reserved
// or the kernel gave no block.
bool CreateThreadBlock() {
  if (threadSlotIndex == kNoSlot && !ReserveSlot()) return false;
  return StoreNewBlock();
}

}  // namespace

bool CreateThreadBlockInNewSlot() { return ReserveSlot() && StoreNewBlock(); }

void ReleaseThreadBlock() {
  if (threadSlotIndex == kNoSlot) return;
  void* block = TlsGetValue(threadSlotIndex);
  if (block == nullptr) return;
  kernRelease(block);
  // Leave no dangling address behind: a call that still reaches the module
  // on this thread (from another library's detach handler) then makes a new
  // block instead of using the released one.
  TlsSetValue(threadSlotIndex, nullptr);
}

void FreeThreadSlot() {
  if (threadSlotIndex == kNoSlot) return;
  // Blocks of threads still running stay with them; only the slot goes.
  TlsFree(threadSlotIndex);
  threadSlotIndex = kNoSlot;
}

int32_t* LookupSelectedResolution() {
  if (threadSlotIndex != kNoSlot) {
    void* block = TlsGetValue(threadSlotIndex);
    if (block != nullptr) return static_cast<int32_t*>(block);
  }
  if (CreateThreadBlock()) {
    void* block = TlsGetValue(threadSlotIndex);
    if (block != nullptr) return static_cast<int32_t*>(block);
  }
  return &fallbackResolution;
}
