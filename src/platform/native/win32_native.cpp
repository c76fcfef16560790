#include "platform/native/win32_native.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace {

// A slot's value on one thread counts only while the thread's copy carries
// the slot's current generation: reserving a slot anew bumps it, so every
// thread then reads null, as with TlsAlloc on Windows.
struct SlotValue {
  void* value;
  uint32_t generation;
};

std::mutex g_tlsMutex;
bool g_slotUsed[win32_native::kTlsSlotCount];
std::atomic<uint32_t> g_slotGeneration[win32_native::kTlsSlotCount];
thread_local SlotValue t_slotValues[win32_native::kTlsSlotCount];

std::atomic<int> g_failTlsAlloc{0};
std::atomic<int> g_failGlobalLock{0};
std::atomic<int> g_tlsAllocCalls{0};
std::atomic<int> g_tlsFreeCalls{0};
std::atomic<int> g_tlsGetCalls{0};
std::atomic<int> g_tlsSetCalls{0};

bool ValidSlot(DWORD index) {
  if (index >= static_cast<DWORD>(win32_native::kTlsSlotCount)) return false;
  std::lock_guard<std::mutex> lock(g_tlsMutex);
  return g_slotUsed[index];
}

// Moveable and fixed blocks are handled alike: the handle is the address of
// this record, never the data.
struct GlobalBlock {
  SIZE_T size;
  int locks;
  unsigned char* data;  // null for a zero-size block, which locks to null
};

std::mutex g_globalMutex;
std::set<GlobalBlock*>* g_globalBlocks = new std::set<GlobalBlock*>;  // never destroyed

GlobalBlock* FindBlock(HGLOBAL handle) {
  auto* block = static_cast<GlobalBlock*>(handle);
  return g_globalBlocks->count(block) ? block : nullptr;
}

bool TakeInjectedFailure(std::atomic<int>& counter) {
  int n = counter.load();
  while (n > 0) {
    if (counter.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

}  // namespace

extern "C" {

DWORD WINAPI TlsAlloc() {
  ++g_tlsAllocCalls;
  if (TakeInjectedFailure(g_failTlsAlloc)) return TLS_OUT_OF_INDEXES;
  std::lock_guard<std::mutex> lock(g_tlsMutex);
  for (int i = 0; i < win32_native::kTlsSlotCount; ++i) {
    if (!g_slotUsed[i]) {
      g_slotUsed[i] = true;
      ++g_slotGeneration[i];
      return static_cast<DWORD>(i);
    }
  }
  return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD index) {
  ++g_tlsFreeCalls;
  if (index >= static_cast<DWORD>(win32_native::kTlsSlotCount)) return FALSE;
  std::lock_guard<std::mutex> lock(g_tlsMutex);
  if (!g_slotUsed[index]) return FALSE;
  g_slotUsed[index] = false;
  ++g_slotGeneration[index];
  return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD index) {
  ++g_tlsGetCalls;
  if (!ValidSlot(index)) return nullptr;
  const SlotValue& v = t_slotValues[index];
  return v.generation == g_slotGeneration[index].load() ? v.value : nullptr;
}

BOOL WINAPI TlsSetValue(DWORD index, LPVOID value) {
  ++g_tlsSetCalls;
  if (!ValidSlot(index)) return FALSE;
  t_slotValues[index] = SlotValue{value, g_slotGeneration[index].load()};
  return TRUE;
}

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  auto* block = new GlobalBlock{bytes, 0, nullptr};
  if (bytes > 0) {
    block->data = static_cast<unsigned char*>(std::malloc(bytes));
    if (!block->data) {
      delete block;
      return nullptr;
    }
    if (flags & GMEM_ZEROINIT) std::memset(block->data, 0, bytes);
  }
  std::lock_guard<std::mutex> lock(g_globalMutex);
  g_globalBlocks->insert(block);
  return block;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL handle) {
  std::lock_guard<std::mutex> lock(g_globalMutex);
  GlobalBlock* block = FindBlock(handle);
  if (!block) return handle;  // failure: the handle is returned
  g_globalBlocks->erase(block);
  std::free(block->data);
  delete block;
  return nullptr;
}

LPVOID WINAPI GlobalLock(HGLOBAL handle) {
  if (TakeInjectedFailure(g_failGlobalLock)) return nullptr;
  std::lock_guard<std::mutex> lock(g_globalMutex);
  GlobalBlock* block = FindBlock(handle);
  if (!block || !block->data) return nullptr;
  ++block->locks;
  return block->data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL handle) {
  std::lock_guard<std::mutex> lock(g_globalMutex);
  GlobalBlock* block = FindBlock(handle);
  if (!block || block->locks == 0) return FALSE;
  --block->locks;
  return block->locks > 0;
}

UINT WINAPI GlobalFlags(HGLOBAL handle) {
  std::lock_guard<std::mutex> lock(g_globalMutex);
  GlobalBlock* block = FindBlock(handle);
  if (!block) return GMEM_INVALID_HANDLE;
  return static_cast<UINT>(block->locks) & GMEM_LOCKCOUNT;
}

SIZE_T WINAPI GlobalSize(HGLOBAL handle) {
  std::lock_guard<std::mutex> lock(g_globalMutex);
  GlobalBlock* block = FindBlock(handle);
  return block ? block->size : 0;
}

LPSTR WINAPI lstrcpyA(LPSTR dst, LPCSTR src) {
  size_t i = 0;
  do {
    dst[i] = src[i];
  } while (src[i++] != '\0');
  return dst;
}

DWORD WINAPI GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

}  // extern "C"

namespace win32_native {

void FailTlsAlloc(int count) { g_failTlsAlloc = count; }
void FailGlobalLock(int count) { g_failGlobalLock = count; }

int TlsSlotsInUse() {
  std::lock_guard<std::mutex> lock(g_tlsMutex);
  int n = 0;
  for (bool used : g_slotUsed) n += used;
  return n;
}

int OutstandingGlobalBlocks() {
  std::lock_guard<std::mutex> lock(g_globalMutex);
  return static_cast<int>(g_globalBlocks->size());
}

int OutstandingGlobalLocks() {
  std::lock_guard<std::mutex> lock(g_globalMutex);
  int n = 0;
  for (GlobalBlock* block : *g_globalBlocks) n += block->locks;
  return n;
}

TlsCallCounts GetTlsCallCounts() {
  return TlsCallCounts{g_tlsAllocCalls.load(), g_tlsFreeCalls.load(), g_tlsGetCalls.load(),
                       g_tlsSetCalls.load()};
}

void ResetCounters() {
  g_failTlsAlloc = 0;
  g_failGlobalLock = 0;
  g_tlsAllocCalls = 0;
  g_tlsFreeCalls = 0;
  g_tlsGetCalls = 0;
  g_tlsSetCalls = 0;
}

}  // namespace win32_native
