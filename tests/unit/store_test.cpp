// The per-thread store and DllMain, against the recording kernel: when a
// thread's block is made and released, the shared fallback, the reason
// codes, and fltSave. Cases that need to attach and detach the module at
// will (TlsAlloc failures, process detach) run natively only; under wine the
// DLL-level tests cover them through LoadLibrary.
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "tests/unit/harness.h"

#if !defined(_WIN32)
#include "plugin/thread_store.h"
#endif

namespace {

using harness::CallsOf;
using harness::CountOf;
using harness::Ops;

constexpr char kFileName[] = "doubled.pcd";

int32_t InfoAt(int32_t requested, ImageInfo* info) {
  InfoRequest request = {};
  request.fileName = kFileName;
  request.info = info;
  request.resolution = requested;
  return fltInfo(&request);
}

int32_t InfoAt(int32_t requested) {
  ImageInfo info;
  return InfoAt(requested, &info);
}

uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

int32_t FLT_CDECL AcceptRow(ImageInfo*, BitmapDesc*, const uint8_t*, int32_t, int32_t, int32_t,
                            uint32_t) {
  return FLT_SUCCESS;
}

// Loads the image `info` describes and returns the resolution the load
// selected, or -99 when it selected none.
int32_t ResolutionLoadSelects(ImageInfo* info) {
  const size_t before = harness::CallsOf(DBL_SELECT_RESOLUTION).size();
  BitmapDesc bitmap = {};
  bitmap.bitsPerPixel = 24;
  LoadRequest request = {};
  request.fileName = kFileName;
  request.bitmap = &bitmap;
  request.rowCallback = AcceptRow;
  request.info = info;
  EXPECT_EQ(fltLoad(&request), FLT_SUCCESS);
  const std::vector<DblCall> selects = harness::CallsOf(DBL_SELECT_RESOLUTION);
  if (selects.size() != before + 1) return -99;
  return static_cast<int32_t>(selects.back().args[1]);
}

using StoreTest = DoublesTest;

TEST_F(StoreTest, OtherReasonCodesDoNothing) {
  for (DWORD reason : {4u, 5u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(DllMain(nullptr, reason, nullptr), TRUE) << "reason " << reason;
  }
  EXPECT_EQ(dblCallCount(), 0);
}

TEST_F(StoreTest, ThreadAttachMakesNoBlockAndAThreadThatNeverCallsHasNone) {
  harness::RunOnNewThread([] {});
  EXPECT_EQ(dblCallCount(), 0) << "attach or detach of an idle thread reached the kernel";
}

TEST_F(StoreTest, AThreadsFirstInfoMakesItsBlockAndItsDetachReleasesIt) {
  uint32_t thread = 0;
  harness::RunOnNewThread([&thread] {
    thread = GetCurrentThreadId();
    ASSERT_EQ(InfoAt(2), FLT_SUCCESS);
    ASSERT_EQ(InfoAt(4), FLT_SUCCESS);
  });
  const std::vector<DblCall> made = CallsOf(DBL_ALLOCATE_BLOCK);
  ASSERT_EQ(made.size(), 1u) << "one block per thread, made on its first call";
  EXPECT_EQ(made[0].args[0], 4u);
  EXPECT_EQ(made[0].args[1], 1u);
  EXPECT_EQ(made[0].thread, thread);
  EXPECT_EQ(Ops().front(), DBL_ALLOCATE_BLOCK) << "the block is made before the file is opened";
  const std::vector<DblCall> released = CallsOf(DBL_RELEASE);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].args[0], made[0].result);
  EXPECT_EQ(released[0].thread, thread);
  EXPECT_EQ(dblGetBalance().blocks, 0);
}

// The lookup comes first, so a call that then fails still gives the thread
// its block.
TEST_F(StoreTest, AFailedInfoStillMakesTheBlock) {
  DblScript s = dblDefaultScript();
  s.refuseOp = DBL_OPEN;
  s.refuseCall = 1;
  Use(s);
  harness::RunOnNewThread([] { EXPECT_EQ(InfoAt(-1), FLT_ERR_FILE_READ); });
  EXPECT_EQ(Ops(), (std::vector<int32_t>{DBL_ALLOCATE_BLOCK, DBL_OPEN, DBL_RELEASE}));
}

// The module writes nothing into a new block: a thread's block holds what
// the kernel gave until its first successful fltInfo.
TEST_F(StoreTest, ANewBlockKeepsTheKernelsValueUntilInfoSucceeds) {
  DblScript s = dblDefaultScript();
  s.freshBlockValue = 0x13572468;
  s.refuseOp = DBL_QUERY_FORMAT;
  s.refuseCall = 1;
  Use(s);
  harness::RunOnNewThread([] {
    EXPECT_EQ(InfoAt(-1), FLT_ERR_FILE_READ);
    int32_t* block = harness::BlockMadeOn(GetCurrentThreadId());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(*block, 0x13572468);
    EXPECT_EQ(InfoAt(-1), FLT_SUCCESS);
    EXPECT_EQ(*block, 3);
  });
}

// Two threads alive at once: each detach gives back that thread's block
// and no other.
TEST_F(StoreTest, ThreadDetachReleasesExactlyThatThreadsBlock) {
  std::atomic<int> stage{0};
  uint32_t firstThread = 0;
  std::thread first = harness::StartThread([&] {
    firstThread = GetCurrentThreadId();
    EXPECT_EQ(InfoAt(1), FLT_SUCCESS);
    stage = 1;
    while (stage != 2) std::this_thread::yield();
  });
  while (stage != 1) std::this_thread::yield();
  uint32_t secondThread = 0;
  harness::RunOnNewThread([&] {
    secondThread = GetCurrentThreadId();
    EXPECT_EQ(InfoAt(2), FLT_SUCCESS);
  });
  int32_t* firstBlock = harness::BlockMadeOn(firstThread);
  int32_t* secondBlock = harness::BlockMadeOn(secondThread);
  ASSERT_NE(firstBlock, nullptr);
  ASSERT_NE(secondBlock, nullptr);
  ASSERT_NE(firstBlock, secondBlock);
  std::vector<DblCall> released = CallsOf(DBL_RELEASE);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].args[0], Addr(secondBlock));
  EXPECT_EQ(*firstBlock, 1) << "the living thread's block is untouched";

  stage = 2;
  first.join();
  released = CallsOf(DBL_RELEASE);
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[1].args[0], Addr(firstBlock));
  EXPECT_EQ(released[1].thread, firstThread);
  EXPECT_EQ(dblGetBalance().blocks, 0);
}

// When the kernel gives no block, the call goes on with the shared fallback
// and the thread asks again on its next call; once it has a block it keeps
// it.
TEST_F(StoreTest, WithoutABlockTheThreadUsesTheFallbackAndRetries) {
  harness::RunOnNewThread([] {
    dblFailAllocations(DBL_ALLOCATE_BLOCK, 1);
    ImageInfo info;
    EXPECT_EQ(InfoAt(4, &info), FLT_SUCCESS) << "a missing block is no failure";
    EXPECT_EQ(info.width, 1536);
    ASSERT_EQ(CountOf(DBL_ALLOCATE_BLOCK), 1);
    EXPECT_EQ(CallsOf(DBL_ALLOCATE_BLOCK)[0].result, 0u);
#if !defined(_WIN32)
    EXPECT_EQ(fallbackResolution, 4);
#endif

    EXPECT_EQ(InfoAt(1), FLT_SUCCESS);
    ASSERT_EQ(CountOf(DBL_ALLOCATE_BLOCK), 2) << "the block is asked for again";
    int32_t* block = harness::BlockMadeOn(GetCurrentThreadId());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(*block, 1);
#if !defined(_WIN32)
    EXPECT_EQ(fallbackResolution, 4) << "a thread with a block leaves the fallback alone";
#endif

    EXPECT_EQ(InfoAt(2), FLT_SUCCESS);
    EXPECT_EQ(CountOf(DBL_ALLOCATE_BLOCK), 2);
    EXPECT_EQ(*block, 2);
  });
  EXPECT_EQ(CountOf(DBL_RELEASE), 1);
}

// Each thread loads at its own SelectedResolution, whatever another thread
// described last.
TEST_F(StoreTest, ALoadUsesTheCallingThreadsResolution) {
  std::atomic<int> stage{0};
  ImageInfo firstInfo;
  int32_t firstLoads = -1;
  std::thread first = harness::StartThread([&] {
    EXPECT_EQ(InfoAt(1, &firstInfo), FLT_SUCCESS);
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    firstLoads = ResolutionLoadSelects(&firstInfo);
  });
  while (stage != 1) std::this_thread::yield();
  ImageInfo secondInfo;
  int32_t secondLoads = -1;
  harness::RunOnNewThread([&] {
    EXPECT_EQ(InfoAt(4, &secondInfo), FLT_SUCCESS);
    secondLoads = ResolutionLoadSelects(&secondInfo);
  });
  stage = 2;
  first.join();
  EXPECT_EQ(secondLoads, 4);
  EXPECT_EQ(firstLoads, 1) << "the other thread's fltInfo changed this thread's resolution";
}

// The module writes nothing into a new block, so a load on a thread that
// never described a file selects whatever the kernel's block held.
TEST_F(StoreTest, ALoadBeforeAnyInfoSelectsWhatTheNewBlockHolds) {
  ImageInfo info;
  ASSERT_EQ(InfoAt(2, &info), FLT_SUCCESS);
  ASSERT_EQ(InfoAt(0), FLT_SUCCESS);  // this thread now holds 0, not 2
  DblScript s = dblDefaultScript();
  s.freshBlockValue = 2;
  Use(s);
  int32_t selected = -1;
  harness::RunOnNewThread([&] { selected = ResolutionLoadSelects(&info); });
  EXPECT_EQ(selected, 2);
}

TEST_F(StoreTest, SaveIsRefusedWithoutReadingItsArgument) {
  harness::RunOnNewThread([] {
    EXPECT_EQ(fltSave(nullptr), FLT_ERR_NOT_SUPPORTED);
    // An address nothing can be read from: a read would crash.
    EXPECT_EQ(fltSave(reinterpret_cast<void*>(0x10)), FLT_ERR_NOT_SUPPORTED);
    uint8_t record[64];
    memset(record, 0x5C, sizeof record);
    EXPECT_EQ(fltSave(record), FLT_ERR_NOT_SUPPORTED);
    for (uint8_t b : record) ASSERT_EQ(b, 0x5C);
  });
  EXPECT_EQ(dblCallCount(), 0) << "saving makes no block and opens nothing";
}

#if !defined(_WIN32)

// ---- natively, where the module can be attached and detached at will --------

// Leaves the module attached on the main thread with a fresh slot and block,
// as the other tests expect it, whatever a test did to it.
class AttachTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    win32_native::ResetCounters();
    savedFallback_ = fallbackResolution;
  }
  void TearDown() override {
    win32_native::ResetCounters();
    if (threadSlotIndex != kNoSlot) DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    fallbackResolution = savedFallback_;
    StoreTest::TearDown();
  }
  int32_t savedFallback_ = 0;
};

TEST_F(AttachTest, ProcessAttachReservesASlotAndMakesTheAttachingThreadsBlock) {
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  Use(dblDefaultScript());
  const int slotsBefore = win32_native::TlsSlotsInUse();
  ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_NE(threadSlotIndex, kNoSlot);
  EXPECT_EQ(win32_native::TlsSlotsInUse(), slotsBefore + 1);
  int32_t* block = harness::BlockMadeOn(GetCurrentThreadId());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(TlsGetValue(threadSlotIndex), block);
  EXPECT_EQ(LookupSelectedResolution(), block);
}

TEST_F(AttachTest, ProcessDetachFreesTheSlotAndReleasesNoBlock) {
  const int slotsBefore = win32_native::TlsSlotsInUse();
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_EQ(threadSlotIndex, kNoSlot);
  EXPECT_EQ(win32_native::TlsSlotsInUse(), slotsBefore - 1);
  EXPECT_EQ(dblCallCount(), 0) << "no block is released at process detach";

  // A second detach finds no slot and does nothing at all.
  win32_native::ResetCounters();
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
  const win32_native::TlsCallCounts tls = win32_native::GetTlsCallCounts();
  EXPECT_EQ(tls.alloc + tls.free + tls.getValue + tls.setValue, 0);
  EXPECT_EQ(dblCallCount(), 0);
}

TEST_F(AttachTest, NoFreeSlotMakesProcessAttachFail) {
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  Use(dblDefaultScript());
  win32_native::FailTlsAlloc(1);
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), FALSE);
  EXPECT_EQ(threadSlotIndex, kNoSlot);
  EXPECT_EQ(CountOf(DBL_ALLOCATE_BLOCK), 0);
  // The system's process detach after a refused attach is harmless.
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_EQ(dblCallCount(), 0);
}

// A refused attach gives its slot back, so that the process detach the
// system sends next has nothing to free.
TEST_F(AttachTest, NoBlockMakesProcessAttachFailAndFreesTheSlot) {
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  Use(dblDefaultScript());
  const int slotsBefore = win32_native::TlsSlotsInUse();
  dblFailAllocations(DBL_ALLOCATE_BLOCK, 1);
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), FALSE);
  EXPECT_EQ(CountOf(DBL_ALLOCATE_BLOCK), 1);
  EXPECT_EQ(threadSlotIndex, kNoSlot);
  EXPECT_EQ(win32_native::TlsSlotsInUse(), slotsBefore);

  win32_native::ResetCounters();
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_EQ(win32_native::GetTlsCallCounts().free, 0);
  EXPECT_EQ(win32_native::TlsSlotsInUse(), slotsBefore);
  EXPECT_EQ(CountOf(DBL_RELEASE), 0);
}

// With no slot held (here after a refused attach), a lookup reserves one
// for itself; when even that fails the call goes on with the fallback.
TEST_F(AttachTest, ALookupWithoutASlotReservesOneOrFallsBack) {
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  win32_native::FailTlsAlloc(2);
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), FALSE);
  Use(dblDefaultScript());
  fallbackResolution = 0;
  EXPECT_EQ(LookupSelectedResolution(), &fallbackResolution);
  EXPECT_EQ(CountOf(DBL_ALLOCATE_BLOCK), 0) << "no slot, so no block is asked for";

  int32_t* block = LookupSelectedResolution();
  EXPECT_NE(threadSlotIndex, kNoSlot);
  EXPECT_NE(block, &fallbackResolution);
  EXPECT_EQ(block, harness::BlockMadeOn(GetCurrentThreadId()));
}

// Every thread without a block reads and writes the one fallback value.
TEST_F(AttachTest, ThreadsWithoutABlockShareTheFallback) {
  fallbackResolution = 0;
  harness::RunOnNewThread([] {
    dblFailAllocations(DBL_ALLOCATE_BLOCK, 1);
    int32_t* selected = LookupSelectedResolution();
    EXPECT_EQ(selected, &fallbackResolution);
    EXPECT_EQ(ReadSelectedResolution(selected), 0);
  });
  harness::RunOnNewThread([] {
    dblFailAllocations(DBL_ALLOCATE_BLOCK, 1);
    EXPECT_EQ(InfoAt(5), FLT_SUCCESS);
  });
  EXPECT_EQ(fallbackResolution, 5);
  harness::RunOnNewThread([] {
    dblFailAllocations(DBL_ALLOCATE_BLOCK, 1);
    int32_t* selected = LookupSelectedResolution();
    EXPECT_EQ(selected, &fallbackResolution);
    EXPECT_EQ(*selected, 5) << "another blockless thread sees the last value stored";
  });
}

// A load on a thread without a block selects the shared fallback: the
// value the last blockless fltInfo stored.
TEST_F(AttachTest, ALoadWithoutABlockSelectsTheFallback) {
  fallbackResolution = 0;
  ImageInfo info;
  ASSERT_EQ(InfoAt(0, &info), FLT_SUCCESS);
  int32_t selected = -1;
  harness::RunOnNewThread([&] {
    dblFailAllocations(DBL_ALLOCATE_BLOCK, 1);
    selected = ResolutionLoadSelects(&info);
  });
  EXPECT_EQ(selected, 0);
  harness::RunOnNewThread([] {
    dblFailAllocations(DBL_ALLOCATE_BLOCK, 1);
    EXPECT_EQ(InfoAt(2), FLT_SUCCESS);
  });
  ASSERT_EQ(InfoAt(2, &info), FLT_SUCCESS);
  harness::RunOnNewThread([&] {
    dblFailAllocations(DBL_ALLOCATE_BLOCK, 1);
    selected = ResolutionLoadSelects(&info);
  });
  EXPECT_EQ(selected, 2);
}

TEST_F(AttachTest, ThreadDetachWithoutABlockReleasesNothing) {
  harness::RunOnNewThread([] {
    EXPECT_EQ(DllMain(nullptr, DLL_THREAD_DETACH, nullptr), TRUE);
    EXPECT_EQ(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr), TRUE);
  });
  EXPECT_EQ(dblCallCount(), 0);
}

// A call that reaches the module on a thread after its detach (from another
// library's detach handler) must not use the released block.
TEST_F(AttachTest, AfterThreadDetachTheSlotNoLongerNamesTheReleasedBlock) {
  harness::RunOnNewThread([] {
    EXPECT_EQ(InfoAt(1), FLT_SUCCESS);
    DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
    EXPECT_EQ(TlsGetValue(threadSlotIndex), nullptr);
  });
  EXPECT_EQ(CountOf(DBL_RELEASE), 1);
}

#endif  // !defined(_WIN32)

}  // namespace
