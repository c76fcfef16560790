#include "shim/thread_state.h"

#include <string.h>

#include <atomic>

#if defined(_WIN32)
#include "platform/win32_api.h"
#endif

namespace {

// One thread's state. All zero is a thread that has closed no file, set no
// options and had no refusal; the records' sizes are set as they are
// handed out.
struct ThreadState {
  PcdDamageReport report;
  PcdOptions options;
  PcdRefusal refusal;
  bool reportLost;   // a report was to be stored and could not be
  bool refusalLost;  // likewise a refusal
  // What waits for the next open: the Image Pac's bytes and its
  // extension's files, each for the open of the name beside it.
  template <typename Record>
  struct Next {
    bool set;
    Record record;
    char name[kPcdSourceNameBytes];
  };
  Next<PcdByteSource> source;
  Next<PcdExtensionSource> extension;
};

bool FromEnvironmentOnly(const PcdOptions& options) {
  return options.output == kPcdFromEnvironment && options.highlights == kPcdFromEnvironment &&
         options.kernels == kPcdFromEnvironment;
}

template <typename Record>
Record Sized(const Record& record) {
  Record sized = record;
  sized.structBytes = sizeof sized;
  return sized;
}

}  // namespace

#if defined(_WIN32)

// A thread's record. Every record is also on one list, so that the DLL's
// detach frees those of threads that are still running.
namespace {

struct ThreadRecord {
  ThreadState state;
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

// The calling thread's slot value: null before its first store, kLost
// after a record could not be made; kLost too when there is no slot.
ThreadRecord* Current() {
  if (g_slot == TLS_OUT_OF_INDEXES) return kLost;
  return static_cast<ThreadRecord*>(TlsGetValue(g_slot));
}

// The calling thread's state, made now when it has none; null when it
// cannot be made (the slot then says so). A state made after a loss
// counts its report and refusal as lost.
ThreadState* MadeState() {
  if (g_slot == TLS_OUT_OF_INDEXES) return nullptr;
  ThreadRecord* record = Current();
  if (record != nullptr && record != kLost) return &record->state;
  const bool lost = record == kLost;
  record = NewRecord();
  if (record == nullptr) {
    TlsSetValue(g_slot, kLost);
    return nullptr;
  }
  if (!TlsSetValue(g_slot, record)) {
    FreeRecord(record);
    return nullptr;
  }
  record->state.reportLost = lost;
  record->state.refusalLost = lost;
  return &record->state;
}

// The calling thread's state as it is (null: none yet); false when it was
// lost.
bool ExistingState(const ThreadState** state) {
  const ThreadRecord* record = Current();
  if (record == kLost) return false;
  *state = record != nullptr ? &record->state : nullptr;
  return true;
}

}  // namespace

int32_t ThreadRecordCount() {
  if (g_slot == TLS_OUT_OF_INDEXES) return 0;
  EnterCriticalSection(&g_lock);
  const int32_t count = g_recordCount;
  LeaveCriticalSection(&g_lock);
  return count;
}

// The slot is reserved at process attach; without one the library still
// works and only what is kept per thread is refused. A thread's record goes
// at its detach, every remaining one when the DLL is unloaded. When the
// process ends instead (`reserved` not null) the other threads are gone,
// possibly holding the lock, and the system takes the memory back: nothing
// is freed.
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

// Threads that have stored anything; each counts until it ends.
std::atomic<int32_t> g_recordCount{0};

struct ThreadRecord {
  ThreadState state = {};
  bool made = false;
  ~ThreadRecord() {
    if (made) g_recordCount.fetch_sub(1);
  }
};

thread_local ThreadRecord t_record;

ThreadState* MadeState() {
  if (!t_record.made) g_recordCount.fetch_add(1);
  t_record.made = true;
  return &t_record.state;
}

bool ExistingState(const ThreadState** state) {
  *state = &t_record.state;
  return true;
}

}  // namespace

int32_t ThreadRecordCount() { return g_recordCount.load(); }

#endif

void StoreThreadReport(const PcdDamageReport& report) {
  ThreadState* state = MadeState();
  if (state == nullptr) return;
  state->report = report;
  state->reportLost = false;
}

bool LoadThreadReport(PcdDamageReport* report) {
  const ThreadState* state = nullptr;
  if (!ExistingState(&state) || (state != nullptr && state->reportLost)) return false;
  *report = Sized(state != nullptr ? state->report : PcdDamageReport{});
  return true;
}

bool StoreThreadOptions(const PcdOptions& options) {
  const ThreadState* existing = nullptr;
  const bool none = !ExistingState(&existing) || existing == nullptr;
  if (none && FromEnvironmentOnly(options)) return true;
  ThreadState* state = MadeState();
  if (state == nullptr) return false;
  state->options = options;
  return true;
}

PcdOptions LoadThreadOptions() {
  const ThreadState* state = nullptr;
  if (!ExistingState(&state) || state == nullptr) return Sized(PcdOptions{});
  return Sized(state->options);
}

void StoreThreadRefusal(const PcdRefusal& refusal) {
  ThreadState* state = MadeState();
  if (state == nullptr) return;
  const uint32_t refusals = state->refusal.refusals + 1;
  state->refusal = refusal;
  state->refusal.refusals = refusals;
  state->refusalLost = false;
}

bool LoadThreadRefusal(PcdRefusal* refusal) {
  const ThreadState* state = nullptr;
  if (!ExistingState(&state) || (state != nullptr && state->refusalLost)) return false;
  *refusal = Sized(state != nullptr ? state->refusal : PcdRefusal{});
  return true;
}

namespace {

template <typename Record>
bool StoreNext(ThreadState::Next<Record> ThreadState::*next, const char* fileName,
               const Record& record) {
  ThreadState* state = MadeState();
  if (state == nullptr) return false;
  ThreadState::Next<Record>& slot = state->*next;
  const size_t length = strlen(fileName);
  if (length >= sizeof slot.name) {
    slot.set = false;
    return false;
  }
  memcpy(slot.name, fileName, length + 1);
  slot.record = record;
  slot.set = true;
  return true;
}

template <typename Record>
void ClearNext(ThreadState::Next<Record> ThreadState::*next) {
  const ThreadState* existing = nullptr;
  if (!ExistingState(&existing) || existing == nullptr || !(existing->*next).set) return;
  (MadeState()->*next).set = false;
}

template <typename Record>
bool TakeNext(ThreadState::Next<Record> ThreadState::*next, const char* fileName, Record* record) {
  const ThreadState* existing = nullptr;
  if (!ExistingState(&existing) || existing == nullptr || !(existing->*next).set) return false;
  ThreadState::Next<Record>& slot = MadeState()->*next;
  slot.set = false;
  if (fileName == nullptr || strcmp(fileName, slot.name) != 0) return false;
  *record = slot.record;
  return true;
}

}  // namespace

bool StoreThreadSource(const char* fileName, const PcdByteSource& source) {
  return StoreNext(&ThreadState::source, fileName, source);
}

void ClearThreadSource() { ClearNext(&ThreadState::source); }

bool TakeThreadSource(const char* fileName, PcdByteSource* source) {
  return TakeNext(&ThreadState::source, fileName, source);
}

bool StoreThreadExtension(const char* fileName, const PcdExtensionSource& source) {
  return StoreNext(&ThreadState::extension, fileName, source);
}

void ClearThreadExtension() { ClearNext(&ThreadState::extension); }

bool TakeThreadExtension(const char* fileName, PcdExtensionSource* source) {
  return TakeNext(&ThreadState::extension, fileName, source);
}
