// The real pcdfilter.dll under wine, loaded with LoadLibrary beside the
// double DLLs: every export removes its own arguments and keeps the
// caller's registers; real threads get their blocks from their first call
// and give them back when they end; the system refuses to load the module
// when the attaching thread can get no block or no TLS slot is free.
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/filter_api.h"
#include "tests/dll/call_marked.h"
#include "tests/doubles/double_ops.h"
#include "tests/doubles/doubles.h"

namespace {

constexpr char kFileName[] = "doubled.pcd";
constexpr DWORD kDllInitFailed = 1114;  // ERROR_DLL_INIT_FAILED

uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

std::vector<DblCall> CallsOf(int32_t op) {
  std::vector<DblCall> out;
  for (int32_t i = 0, n = dblCallCount(); i < n; ++i) {
    DblCall c;
    if (dblGetCall(i, &c) && c.op == op) out.push_back(c);
  }
  return out;
}

// The body of a thread made with CreateThread: runs the function, then,
// when events are given, says it is done and waits to be let go.
struct ThreadContext {
  const std::function<void()>* body;
  HANDLE done;
  HANDLE proceed;
};

DWORD WINAPI ThreadEntry(LPVOID p) {
  auto* context = static_cast<ThreadContext*>(p);
  (*context->body)();
  if (context->done) SetEvent(context->done);
  if (context->proceed) WaitForSingleObject(context->proceed, INFINITE);
  return 0;
}

// Runs `body` on a thread made with CreateThread and waits until it has
// ended, detach notifications included. Returns the thread's id.
DWORD RunThread(const std::function<void()>& body) {
  ThreadContext context = {&body, nullptr, nullptr};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ThreadEntry, &context, 0, &id);
  if (thread == nullptr) return 0;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return id;
}

// How many TLS slots are free now.
int FreeTlsSlots() {
  std::vector<DWORD> taken;
  for (DWORD s; (s = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(s);
  for (DWORD s : taken) TlsFree(s);
  return static_cast<int>(taken.size());
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { dblReset(nullptr); }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  // Loads the module; FALSE when the system refused it.
  bool Load() {
    module_ = LoadLibraryA("pcdfilter.dll");
    return module_ != nullptr;
  }
  const void* Export(const char* name) {
    return reinterpret_cast<const void*>(GetProcAddress(module_, name));
  }
  template <typename Fn>
  Fn Get(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

  HMODULE module_ = nullptr;
};

// ---- calling conventions ------------------------------------------------------

TEST_F(ShellTest, TheCheckerTellsTheTwoConventionsApart) {
  // A C-convention function leaves its argument for the caller to remove.
  uint32_t args[1] = {DBL_HANDLE_BASE + 63};
  int32_t moved = -1, kept = 0;
  CallMarked(reinterpret_cast<const void*>(&dblOpClose), args, 1, &moved, &kept);
  EXPECT_EQ(moved, 4);
  EXPECT_EQ(kept, 1);
  dblReset(nullptr);
}

TEST_F(ShellTest, EveryExportRemovesItsArgumentsAndKeepsTheCallersRegisters) {
  ASSERT_TRUE(Load());
  ImageInfo image = {};
  InfoRequest info = {};
  info.fileName = kFileName;
  info.info = &image;
  info.resolution = -1;
  BitmapDesc bitmap = {};
  bitmap.bitsPerPixel = 3;  // refused at once: the call is all that matters here
  LoadRequest load = {};
  load.fileName = kFileName;
  load.bitmap = &bitmap;
  load.info = &image;
  int32_t available[kPcdRungCount];
  ResRequest res = {kFileName, available};
  DimensionPair pairs[kPcdRungCount];
  int32_t count = 0;
  EnumDimRequest dims = {kFileName, pairs, &count};
  int32_t width = 0, height = 0;
  DimRequest dim = {&width, &height, 5};

  struct Case {
    const char* name;
    std::vector<uint32_t> args;
    uint32_t result;
  };
  const Case cases[] = {
      {"DllMain", {Addr(module_), 7, 0}, 1},
      {"fltInfo", {Addr(&info)}, static_cast<uint32_t>(FLT_SUCCESS)},
      {"fltLoad", {Addr(&load)}, static_cast<uint32_t>(FLT_ERR_BITMAP_BPP)},
      {"fltSave", {0}, static_cast<uint32_t>(FLT_ERR_NOT_SUPPORTED)},
      {"fltGetRes", {Addr(&res)}, static_cast<uint32_t>(FLT_SUCCESS)},
      {"fltEnumDimensions", {Addr(&dims)}, static_cast<uint32_t>(FLT_SUCCESS)},
      {"fltGetDimension", {Addr(&dim)}, static_cast<uint32_t>(FLT_SUCCESS)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const void* fn = Export(c.name);
    ASSERT_NE(fn, nullptr);
    int32_t moved = -1, kept = 0;
    EXPECT_EQ(CallMarked(fn, c.args.data(), static_cast<int32_t>(c.args.size()), &moved, &kept),
              c.result);
    EXPECT_EQ(moved, 0) << "the callee must remove its arguments";
    EXPECT_EQ(kept, 1) << "ebx, esi, edi or ebp changed";
  }
  EXPECT_EQ(image.width, 768);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(width, 3072);
  EXPECT_EQ(dblGetBalance().openHandles, 0);
}

// ---- threads and their blocks ----------------------------------------------------

TEST_F(ShellTest, AThreadGetsItsBlockFromItsFirstCallAndGivesItBackWhenItEnds) {
  ASSERT_TRUE(Load());
  dblReset(nullptr);
  auto fltInfoFn = Get<int32_t(WINAPI*)(InfoRequest*)>("fltInfo");
  ASSERT_NE(fltInfoFn, nullptr);

  HANDLE started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE proceed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::function<void()> describe = [fltInfoFn] {
    ImageInfo image;
    InfoRequest info = {};
    info.fileName = kFileName;
    info.info = &image;
    info.resolution = 2;
    EXPECT_EQ(fltInfoFn(&info), FLT_SUCCESS);
  };
  ThreadContext context = {&describe, started, proceed};
  DWORD workerId = 0;
  HANDLE worker = CreateThread(nullptr, 0, ThreadEntry, &context, 0, &workerId);
  ASSERT_NE(worker, nullptr);
  WaitForSingleObject(started, INFINITE);

  std::vector<DblCall> made = CallsOf(DBL_ALLOCATE_BLOCK);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].thread, workerId);
  EXPECT_EQ(made[0].args[0], 4u);
  EXPECT_EQ(made[0].args[1], 1u);
  ASSERT_NE(made[0].result, 0u);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(static_cast<uintptr_t>(made[0].result)), 2);
  EXPECT_EQ(dblGetBalance().blocks, 1);

  // A thread that attaches and ends without calling gets no block.
  const int32_t callsBefore = dblCallCount();
  DWORD idleId = RunThread([] {});
  EXPECT_NE(idleId, 0u);
  EXPECT_EQ(dblCallCount(), callsBefore) << "an idle thread reached the kernel";

  SetEvent(proceed);
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  CloseHandle(started);
  CloseHandle(proceed);
  std::vector<DblCall> released = CallsOf(DBL_RELEASE);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].args[0], made[0].result);
  EXPECT_EQ(released[0].thread, workerId);
  EXPECT_EQ(dblGetBalance().blocks, 0);
}

TEST_F(ShellTest, UnloadingReleasesNoBlock) {
  ASSERT_TRUE(Load());
  std::vector<DblCall> made = CallsOf(DBL_ALLOCATE_BLOCK);
  ASSERT_EQ(made.size(), 1u) << "the attaching thread's block";
  EXPECT_EQ(made[0].thread, GetCurrentThreadId());
  const int freeSlots = FreeTlsSlots();
  FreeLibrary(module_);
  module_ = nullptr;
  EXPECT_EQ(CallsOf(DBL_RELEASE).size(), 0u);
  EXPECT_EQ(FreeTlsSlots(), freeSlots + 1) << "the slot is freed at process detach";
}

// A freshly loaded module's fallback is 0: a thread that gets no block
// loads at rung 0 until a blockless fltInfo stores something else, which
// every blockless thread then loads at.
TEST_F(ShellTest, TheFallbackOfAFreshModuleIsZeroAndSharedByBlocklessThreads) {
  ASSERT_TRUE(Load());
  auto fltInfoFn = Get<int32_t(WINAPI*)(InfoRequest*)>("fltInfo");
  auto fltLoadFn = Get<int32_t(WINAPI*)(LoadRequest*)>("fltLoad");
  ASSERT_NE(fltInfoFn, nullptr);
  ASSERT_NE(fltLoadFn, nullptr);

  auto selectOfLoad = [&](int32_t rung) {
    ImageInfo image = {};
    image.width = PcdRungWidth(rung);
    image.height = PcdRungHeight(rung);
    image.bitsPerPixel = 24;
    BitmapDesc bitmap = {};
    bitmap.bitsPerPixel = 24;
    LoadRequest load = {};
    load.fileName = kFileName;
    load.bitmap = &bitmap;
    load.rowCallback = [](ImageInfo*, BitmapDesc*, const uint8_t*, int32_t, int32_t, int32_t,
                          uint32_t) -> int32_t { return FLT_SUCCESS; };
    load.info = &image;
    int32_t selected = -99;
    RunThread([&] {
      dblReset(nullptr);
      dblFailAllocations(DBL_ALLOCATE_BLOCK, 1);
      EXPECT_EQ(fltLoadFn(&load), FLT_SUCCESS);
      std::vector<DblCall> selects = CallsOf(DBL_SELECT_RESOLUTION);
      if (selects.size() == 1) selected = static_cast<int32_t>(selects[0].args[1]);
    });
    return selected;
  };

  EXPECT_EQ(selectOfLoad(0), 0);
  RunThread([&] {
    dblFailAllocations(DBL_ALLOCATE_BLOCK, 1);
    ImageInfo image;
    InfoRequest info = {};
    info.fileName = kFileName;
    info.info = &image;
    info.resolution = 1;
    EXPECT_EQ(fltInfoFn(&info), FLT_SUCCESS);
  });
  EXPECT_EQ(selectOfLoad(1), 1);
}

// ---- refused loads --------------------------------------------------------------

TEST_F(ShellTest, LoadingFailsWhenTheAttachingThreadGetsNoBlock) {
  const int freeSlots = FreeTlsSlots();
  dblFailAllocations(DBL_ALLOCATE_BLOCK, 1);
  SetLastError(0);
  EXPECT_FALSE(Load());
  EXPECT_EQ(GetLastError(), kDllInitFailed);
  EXPECT_EQ(CallsOf(DBL_ALLOCATE_BLOCK).size(), 1u);
  EXPECT_EQ(FreeTlsSlots(), freeSlots) << "the refused attach kept its slot";

  dblReset(nullptr);
  EXPECT_TRUE(Load()) << "a later load succeeds";
  EXPECT_EQ(CallsOf(DBL_ALLOCATE_BLOCK).size(), 1u);
}

TEST_F(ShellTest, LoadingFailsWhenNoTlsSlotIsFree) {
  std::vector<DWORD> taken;
  for (DWORD s; (s = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(s);
  ASSERT_FALSE(taken.empty());
  SetLastError(0);
  const bool loaded = Load();
  const DWORD error = GetLastError();
  for (DWORD s : taken) TlsFree(s);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(error, kDllInitFailed);
  EXPECT_EQ(CallsOf(DBL_ALLOCATE_BLOCK).size(), 0u) << "no slot, so no block is asked for";

  EXPECT_TRUE(Load()) << "with slots free again the module loads";
}

}  // namespace
