// The program's operator new and delete, counting (heap_count.h). Each
// block carries its size in 16 bytes in front, so alignment stays that of
// malloc.
#include "heap_count.h"

#include <stdlib.h>

#include <new>

std::atomic<long> g_heapNow{0}, g_heapPeak{0};
std::atomic<long> g_failCountdown{0};

void* operator new(size_t n) {
  if (g_failCountdown > 0 && --g_failCountdown == 0) throw std::bad_alloc();
  size_t* p = static_cast<size_t*>(malloc(n + 16));
  if (!p) throw std::bad_alloc();
  *p = n;
  const long now = g_heapNow += static_cast<long>(n);
  long peak = g_heapPeak.load();
  while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
  }
  return reinterpret_cast<char*>(p) + 16;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return operator new(n, std::nothrow);
}
void operator delete(void* q) noexcept {
  if (!q) return;
  size_t* p = reinterpret_cast<size_t*>(static_cast<char*>(q) - 16);
  g_heapNow -= static_cast<long>(*p);
  free(p);
}
void operator delete[](void* q) noexcept { operator delete(q); }
void operator delete(void* q, size_t) noexcept { operator delete(q); }
void operator delete[](void* q, size_t) noexcept { operator delete(q); }
