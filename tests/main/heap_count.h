// Heap accounting for the programs that link heap_count (tests and
// benchmarks that measure what a decode holds): every operator new of such
// a program goes through heap_count.cpp.
#pragma once

#include <atomic>

// The bytes operator new has handed out and not yet had back, and the most
// at once (a caller sets g_heapPeak to g_heapNow before what it measures).
extern std::atomic<long> g_heapNow, g_heapPeak;
// Failures on demand: while positive it counts allocations, and the one
// that brings it to zero throws std::bad_alloc (nothrow forms: null).
extern std::atomic<long> g_failCountdown;
