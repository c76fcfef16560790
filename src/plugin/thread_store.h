// The per-thread store: each thread's SelectedResolution, kept in a block
// from the imaging kernel that a thread-local slot points to, with one
// module-wide value for threads whose block cannot be made.
//
// Only fltInfo writes a SelectedResolution and only fltLoad reads one; both
// reach it through LookupSelectedResolution() as the first step of a call,
// and go through ReadSelectedResolution() / WriteSelectedResolution(),
// because the address may be the fallback value that threads share.
#ifndef PCDFILTER_PLUGIN_THREAD_STORE_H_
#define PCDFILTER_PLUGIN_THREAD_STORE_H_

#include <stdint.h>

// What TlsAlloc returns when it has no slot to give; threadSlotIndex holds
// it whenever no slot is reserved.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

// The reserved slot, or kNoSlot. Written only while the module attaches and
// detaches (and by LookupSelectedResolution when no slot is held).
extern uint32_t threadSlotIndex;
// The SelectedResolution of every thread whose block cannot be made;
// 0 when the module is loaded. Accessed only as one indivisible value.
extern int32_t fallbackResolution;

// Process attach: reserves a new slot, then makes the calling thread's block
// and stores it there. False when no slot could be reserved (threadSlotIndex
// is then kNoSlot) or the kernel gave no block (the slot stays reserved).
bool CreateThreadBlockInNewSlot();

// Thread detach: gives the calling thread's block, if it has one, back to
// the kernel and clears the thread's slot value. Does nothing while no slot
// is held.
void ReleaseThreadBlock();

// Process detach (and a refused process attach): frees the slot and sets
// threadSlotIndex to kNoSlot; no block is released, neither the caller's nor
// other threads'. Does nothing while no slot is held.
void FreeThreadSlot();

// The address of the calling thread's SelectedResolution; never null. Makes
// the thread's block on its first use; falls back to fallbackResolution when
// the block cannot be made, and tries again on the next call.
int32_t* LookupSelectedResolution();

// One indivisible 32-bit read or write of a SelectedResolution, with no
// ordering against other memory.
inline int32_t ReadSelectedResolution(const int32_t* selected) {
  return __atomic_load_n(selected, __ATOMIC_RELAXED);
}
inline void WriteSelectedResolution(int32_t* selected, int32_t value) {
  __atomic_store_n(selected, value, __ATOMIC_RELAXED);
}

#endif  // PCDFILTER_PLUGIN_THREAD_STORE_H_
