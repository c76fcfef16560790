#include "shim/thread_report.h"

#include <string.h>

#include <atomic>

#if defined(_WIN32)
#include "platform/win32_api.h"
#endif

namespace {

PcdDamageReport NoFileClosed() {
  PcdDamageReport report;
  memset(&report, 0, sizeof report);
  report.structBytes = sizeof report;
  return report;
}

}  // namespace

#if defined(_WIN32)

// A thread's record. Every record is also on one list, so that the DLL's
// detach frees those of threads that are still running.
namespace {

struct ThreadRecord {
  PcdDamageReport report;
  ThreadRecord* previous;
  ThreadRecord* next;
};

// The slot value of a thread whose record could not be made.
ThreadRecord* const kLost = reinterpret_cast<ThreadRecord*>(1);

DWORD g_slot = TLS_OUT_OF_INDEXES;
CRITICAL_SECTION g_lock;  // guards g_records and g_recordCount
ThreadRecord* g_records = nullptr;
int32_t g_recordCount = 0;

ThreadRecord* NewRecord() {
  void* memory = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadRecord));
  if (memory == nullptr) return nullptr;
  ThreadRecord* record = static_cast<ThreadRecord*>(memory);
  EnterCriticalSection(&g_lock);
  record->next = g_records;
  if (g_records != nullptr) g_records->previous = record;
  g_records = record;
  ++g_recordCount;
  LeaveCriticalSection(&g_lock);
  return record;
}

void FreeRecord(ThreadRecord* record) {
  EnterCriticalSection(&g_lock);
  if (record->previous != nullptr) record->previous->next = record->next;
  if (record->next != nullptr) record->next->previous = record->previous;
  if (g_records == record) g_records = record->next;
  --g_recordCount;
  LeaveCriticalSection(&g_lock);
  HeapFree(GetProcessHeap(), 0, record);
}

}  // namespace

void StoreThreadReport(const PcdDamageReport& report) {
  if (g_slot == TLS_OUT_OF_INDEXES) return;
  ThreadRecord* record = static_cast<ThreadRecord*>(TlsGetValue(g_slot));
  if (record == nullptr || record == kLost) {
    record = NewRecord();
    if (record == nullptr) {
      TlsSetValue(g_slot, kLost);
      return;
    }
    if (!TlsSetValue(g_slot, record)) {
      FreeRecord(record);
      return;
    }
  }
  record->report = report;
}

bool LoadThreadReport(PcdDamageReport* report) {
  if (g_slot == TLS_OUT_OF_INDEXES) return false;
  const ThreadRecord* record = static_cast<const ThreadRecord*>(TlsGetValue(g_slot));
  if (record == kLost) return false;
  *report = record != nullptr ? record->report : NoFileClosed();
  return true;
}

int32_t ThreadRecordCount() {
  if (g_slot == TLS_OUT_OF_INDEXES) return 0;
  EnterCriticalSection(&g_lock);
  const int32_t count = g_recordCount;
  LeaveCriticalSection(&g_lock);
  return count;
}

// The slot is reserved at process attach; without one the library still
// works and only the damage report is refused. A thread's record goes at its
// detach, every remaining one when the DLL is unloaded. When the process
// ends instead (`reserved` not null) the other threads are gone, possibly
// holding the lock, and the system takes the memory back: nothing is freed.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      InitializeCriticalSection(&g_lock);
      g_slot = TlsAlloc();
      break;
    case DLL_THREAD_DETACH:
      if (g_slot != TLS_OUT_OF_INDEXES) {
        ThreadRecord* record = static_cast<ThreadRecord*>(TlsGetValue(g_slot));
        if (record != nullptr && record != kLost) FreeRecord(record);
        TlsSetValue(g_slot, nullptr);
      }
      break;
    case DLL_PROCESS_DETACH:
      if (reserved != nullptr) break;
      while (g_records != nullptr) FreeRecord(g_records);
      if (g_slot != TLS_OUT_OF_INDEXES) TlsFree(g_slot);
      g_slot = TLS_OUT_OF_INDEXES;
      DeleteCriticalSection(&g_lock);
      break;
  }
  return TRUE;
}

#else  // native

namespace {

// Threads whose record holds a report; a record counts until its thread
// ends.
std::atomic<int32_t> g_recordCount{0};

struct ThreadRecord {
  bool stored = false;
  PcdDamageReport report = {};
  ~ThreadRecord() {
    if (stored) g_recordCount.fetch_sub(1);
  }
};

thread_local ThreadRecord t_record;

}  // namespace

void StoreThreadReport(const PcdDamageReport& report) {
  t_record.report = report;
  if (!t_record.stored) g_recordCount.fetch_add(1);
  t_record.stored = true;
}

bool LoadThreadReport(PcdDamageReport* report) {
  *report = t_record.stored ? t_record.report : NoFileClosed();
  return true;
}

int32_t ThreadRecordCount() { return g_recordCount.load(); }

#endif
