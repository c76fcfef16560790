// fltInfo against the recording doubles: what it reports for each
// combination of the library's three codes, the order and arguments of its
// calls, what it leaves alone when a report is refused, and which
// resolution it records for the thread.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "tests/unit/harness.h"

namespace {

using harness::CallsOf;
using harness::CountOf;
using harness::Ops;

constexpr uint8_t kSentinel = 0xA5;
constexpr char kFileName[] = "doubled.pcd";

// An ImageInfo with guard bytes on both sides; every byte starts as
// kSentinel, so a write to any position the module does not own shows.
struct GuardedInfo {
  uint8_t before[16];
  ImageInfo info;
  uint8_t after[16];
};

struct InfoCall {
  GuardedInfo guarded;
  InfoRequest request;
  InfoRequest requestBefore;
  int32_t result;
};

// Calls fltInfo with a sentinel-filled request and ImageInfo.
void CallInfo(InfoCall* call, int32_t resolution) {
  memset(&call->guarded, kSentinel, sizeof call->guarded);
  memset(&call->request, kSentinel, sizeof call->request);
  call->request.fileName = kFileName;
  call->request.info = &call->guarded.info;
  call->request.resolution = resolution;
  call->requestBefore = call->request;
  call->result = fltInfo(&call->request);
}

bool AllSentinel(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != kSentinel) return false;
  }
  return true;
}

// The request record is the host's: fltInfo writes none of its fields.
void ExpectRequestUntouched(const InfoCall& call) {
  EXPECT_EQ(memcmp(&call.request, &call.requestBefore, sizeof call.request), 0);
}

// Positions fltInfo does not name keep the host's bytes.
void ExpectHostBytesKept(const InfoCall& call) {
  const GuardedInfo& g = call.guarded;
  EXPECT_TRUE(AllSentinel(g.before, sizeof g.before));
  EXPECT_TRUE(AllSentinel(g.after, sizeof g.after));
  EXPECT_TRUE(AllSentinel(g.info.reserved04, sizeof g.info.reserved04));
  EXPECT_TRUE(AllSentinel(&g.info.reserved20, sizeof g.info.reserved20));
  EXPECT_EQ(memcmp(g.info.compression, "None", 5), 0);
  EXPECT_TRUE(AllSentinel(g.info.compression + 5, sizeof g.info.compression - 5))
      << "bytes after \"None\\0\" were written";
}

using InfoTest = DoublesTest;

// ---- worked values ----------------------------------------------------------

struct WorkedCase {
  int32_t rung;
  int32_t format;
  int32_t orientation;
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t rowOrigin;
  int32_t imageBytes;
};

const WorkedCase kWorkedCases[] = {
    {0, 10, 0, 96, 64, 8, 0, 96 * 64},
    {2, 0, 0, 384, 256, 24, 0, 4 * 288 * 256},
    {3, 13, 4, 512, 768, 8, 2, 4 * 128 * 768},
    {4, 11, 7, 1024, 1536, 24, 2, 4 * 768 * 1536},
    {5, 12, 5, 3072, 2048, 24, 2, 4 * 2304 * 2048},
    {1, 0, 1, 192, 128, 24, 0, 4 * 144 * 128},
    {1, 0, 2, 192, 128, 24, 0, 4 * 144 * 128},
    {1, 0, 3, 192, 128, 24, 0, 4 * 144 * 128},
    {1, 10, 6, 192, 128, 8, 2, 192 * 128},
    // Codes outside 0-7: only the bit of value 4 counts, and no exchange.
    {1, 0, 8, 192, 128, 24, 0, 4 * 144 * 128},
    {1, 0, 12, 192, 128, 24, 2, 4 * 144 * 128},
    {1, 0, -1, 192, 128, 24, 2, 4 * 144 * 128},
    {1, 0, -4, 192, 128, 24, 2, 4 * 144 * 128},
    {1, 9, 0, 192, 128, 24, 0, 4 * 144 * 128},
    {1, 14, 0, 192, 128, 24, 0, 4 * 144 * 128},
    {1, -10, 0, 192, 128, 24, 0, 4 * 144 * 128},
};

TEST_F(InfoTest, WorkedValues) {
  for (const WorkedCase& c : kWorkedCases) {
    SCOPED_TRACE(testing::Message() << "rung " << c.rung << " format " << c.format
                                    << " orientation " << c.orientation);
    // The same file described at the resolution in force after opening and
    // at the same rung asked for: the answer is the same.
    for (int32_t requested : {-1, c.rung}) {
      DblScript s = dblDefaultScript();
      s.formatCode = c.format;
      s.initialResolution = c.rung;
      s.orientation = c.orientation;
      Use(s);
      InfoCall call;
      CallInfo(&call, requested);
      ASSERT_EQ(call.result, FLT_SUCCESS);
      const ImageInfo& info = call.guarded.info;
      EXPECT_EQ(info.format, FLT_FORMAT_PCD);
      EXPECT_EQ(info.width, c.width);
      EXPECT_EQ(info.height, c.height);
      EXPECT_EQ(info.bitsPerPixel, c.bitsPerPixel);
      EXPECT_EQ(info.rowOrigin, c.rowOrigin);
      EXPECT_EQ(info.imageBytes, c.imageBytes);
      ExpectHostBytesKept(call);
      ExpectRequestUntouched(call);
    }
  }
}

TEST_F(InfoTest, CallsTheLibraryInOrderWithItsOwnHandle) {
  InfoCall call;
  CallInfo(&call, 2);
  ASSERT_EQ(call.result, FLT_SUCCESS);
  EXPECT_EQ(Ops(), (std::vector<int32_t>{DBL_OPEN, DBL_SELECT_RESOLUTION, DBL_QUERY_FORMAT,
                                         DBL_QUERY_RESOLUTION, DBL_QUERY_ORIENTATION, DBL_CLOSE}));
  const DblCall open = CallsOf(DBL_OPEN).at(0);
  EXPECT_EQ(open.args[0], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kFileName)))
      << "the file name is passed on unchanged";
  const uint32_t handle = DBL_HANDLE_BASE;
  EXPECT_EQ(CallsOf(DBL_SELECT_RESOLUTION).at(0).args[0], handle);
  EXPECT_EQ(CallsOf(DBL_SELECT_RESOLUTION).at(0).args[1], 2u);
  EXPECT_EQ(CallsOf(DBL_QUERY_FORMAT).at(0).args[0], handle);
  EXPECT_EQ(CallsOf(DBL_QUERY_RESOLUTION).at(0).args[0], handle);
  EXPECT_EQ(CallsOf(DBL_QUERY_ORIENTATION).at(0).args[0], handle);
  EXPECT_EQ(CallsOf(DBL_CLOSE).at(0).args[0], handle);
}

// ImageInfo is written only after the last report and before the close.
TEST_F(InfoTest, FillsImageInfoBetweenTheLastReportAndTheClose) {
  for (int32_t watched : {DBL_QUERY_ORIENTATION, DBL_CLOSE}) {
    Use(dblDefaultScript());
    InfoCall call;
    memset(&call.guarded, kSentinel, sizeof call.guarded);
    dblWatch(watched, &call.guarded, sizeof call.guarded);
    CallInfo(&call, -1);
    ASSERT_EQ(call.result, FLT_SUCCESS);
    ASSERT_EQ(dblWatchCount(), 1);
    GuardedInfo seen;
    ASSERT_TRUE(dblGetWatch(0, reinterpret_cast<uint8_t*>(&seen)));
    if (watched == DBL_QUERY_ORIENTATION) {
      EXPECT_TRUE(AllSentinel(&seen, sizeof seen)) << "written before the last report";
    } else {
      EXPECT_EQ(memcmp(&seen, &call.guarded, sizeof seen), 0) << "written after the close";
    }
  }
}

// ---- selecting a resolution ---------------------------------------------------

struct SelectCase {
  const char* name;
  int32_t requested;
  uint32_t rungsHeld;
  int32_t initial;
  int32_t orientation;
  bool selectCalled;
  int32_t width;
  int32_t height;
};

const SelectCase kSelectCases[] = {
    {"default -1", -1, 0x3F, 3, 0, false, 768, 512},
    {"any negative", INT32_MIN, 0x3F, 1, 0, false, 192, 128},
    {"rung 0", 0, 0x3F, 3, 0, true, 96, 64},
    {"rung 5", 5, 0x3F, 3, 0, true, 3072, 2048},
    // Beyond the ladder: passed on, refused, and the call goes on at the
    // resolution in force.
    {"6 refused", 6, 0x3F, 3, 0, true, 768, 512},
    {"large refused", 0x7FFFFFFF, 0x3F, 2, 0, true, 384, 256},
    // Asking for 5 where the library keeps 4 describes rung 4.
    {"5 refused, 4 in force", 5, 0x1F, 4, 0, true, 1536, 1024},
    {"5 refused, 4 in force, turned", 5, 0x1F, 4, 4, true, 1024, 1536},
};

TEST_F(InfoTest, SelectsOnlyARequestedRungAndIgnoresARefusal) {
  for (const SelectCase& c : kSelectCases) {
    SCOPED_TRACE(c.name);
    DblScript s = dblDefaultScript();
    s.rungsHeld = c.rungsHeld;
    s.initialResolution = c.initial;
    s.orientation = c.orientation;
    Use(s);
    InfoCall call;
    CallInfo(&call, c.requested);
    EXPECT_EQ(call.result, FLT_SUCCESS);
    const std::vector<DblCall> selects = CallsOf(DBL_SELECT_RESOLUTION);
    ASSERT_EQ(selects.size(), c.selectCalled ? 1u : 0u);
    if (c.selectCalled) {
      EXPECT_EQ(selects[0].args[1], static_cast<uint32_t>(c.requested));
    }
    EXPECT_EQ(call.guarded.info.width, c.width);
    EXPECT_EQ(call.guarded.info.height, c.height);
    EXPECT_EQ(CountOf(DBL_CLOSE), 1);
  }
}

TEST_F(InfoTest, ARefusedSelectIsIgnoredWhateverItsStatus) {
  DblScript s = dblDefaultScript();
  s.refuseOp = DBL_SELECT_RESOLUTION;
  s.refuseCall = 1;
  s.refusalStatus = 0x8000;
  Use(s);
  InfoCall call;
  CallInfo(&call, 1);
  EXPECT_EQ(call.result, FLT_SUCCESS);
  EXPECT_EQ(call.guarded.info.width, 768) << "the rung in force, 3, is described";
}

// Only the low 16 bits of a status count: garbage above them is no refusal,
// and any non-zero low half is one.
TEST_F(InfoTest, LooksAtTheLowHalfOfStatusesOnly) {
  for (uint32_t high : {0x0000u, 0xBEEFu, 0xFFFFu}) {
    SCOPED_TRACE(testing::Message() << "upper half " << high);
    DblScript s = dblDefaultScript();
    s.statusHigh = high;
    Use(s);
    InfoCall ok;
    CallInfo(&ok, -1);
    EXPECT_EQ(ok.result, FLT_SUCCESS);

    for (uint32_t low : {0x0001u, 0x8000u, 0xFFFFu}) {
      s.refuseOp = DBL_QUERY_FORMAT;
      s.refuseCall = 1;
      s.refusalStatus = low;
      Use(s);
      InfoCall refused;
      CallInfo(&refused, -1);
      EXPECT_EQ(refused.result, FLT_ERR_FILE_READ) << "refusal " << low;
    }
  }
}

// ---- refusals -------------------------------------------------------------------

struct FailureCase {
  const char* name;
  int32_t refuseOp;
  int32_t initialResolution;  // in force after open
  std::vector<int32_t> ops;   // what the library sees
};

// What the library sees of a refusal at each step.
const std::vector<int32_t> kFormatAsked = {DBL_OPEN, DBL_QUERY_FORMAT, DBL_CLOSE};
const std::vector<int32_t> kResolutionAsked = {DBL_OPEN, DBL_QUERY_FORMAT, DBL_QUERY_RESOLUTION,
                                               DBL_CLOSE};
const std::vector<int32_t> kAllAsked = {DBL_OPEN, DBL_QUERY_FORMAT, DBL_QUERY_RESOLUTION,
                                        DBL_QUERY_ORIENTATION, DBL_CLOSE};

const FailureCase kFailureCases[] = {
    {"open refused", DBL_OPEN, 3, {DBL_OPEN}},
    {"format refused", DBL_QUERY_FORMAT, 3, kFormatAsked},
    {"resolution refused", DBL_QUERY_RESOLUTION, 3, kResolutionAsked},
    {"orientation refused", DBL_QUERY_ORIENTATION, 3, kAllAsked},
    // A resolution beyond the top rung names no Photo CD image (and would
    // overflow the doubling): treated as a refused report.
    {"resolution 6 reported", 0, 6, kAllAsked},
    {"resolution 31 reported", 0, 31, kAllAsked},
    {"resolution INT32_MAX reported", 0, INT32_MAX, kAllAsked},
};

// Each refusal on a thread whose SelectedResolution was just set to 1: the
// call fails with -7, closes what it opened, asks nothing more, writes
// nothing, and the thread keeps 1.
TEST_F(InfoTest, ARefusedReportLeavesEverythingAsItWas) {
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(c.name);
    harness::RunOnNewThread([&c, this] {
      DblScript s = dblDefaultScript();
      s.initialResolution = 1;
      Use(s);
      InfoCall first;
      CallInfo(&first, -1);
      ASSERT_EQ(first.result, FLT_SUCCESS);
      int32_t* block = harness::BlockMadeOn(GetCurrentThreadId());
      ASSERT_NE(block, nullptr);
      ASSERT_EQ(*block, 1);

      s.initialResolution = c.initialResolution;
      s.refuseOp = c.refuseOp;
      s.refuseCall = 1;
      Use(s);
      InfoCall call;
      CallInfo(&call, -1);
      EXPECT_EQ(call.result, FLT_ERR_FILE_READ) << "not FLT_ERR_FILE_OPEN";
      EXPECT_EQ(Ops(), c.ops);
      EXPECT_TRUE(AllSentinel(&call.guarded, sizeof call.guarded)) << "ImageInfo was written";
      ExpectRequestUntouched(call);
      EXPECT_EQ(*block, 1) << "SelectedResolution changed";
    });
  }
}

// ---- the SelectedResolution it records ---------------------------------------

TEST_F(InfoTest, RecordsTheResolutionInForceNotTheOneAskedFor) {
  harness::RunOnNewThread([this] {
    DblScript s = dblDefaultScript();
    s.rungsHeld = 0x1F;
    s.initialResolution = 4;
    Use(s);
    InfoCall call;
    CallInfo(&call, 5);
    ASSERT_EQ(call.result, FLT_SUCCESS);
    int32_t* block = harness::BlockMadeOn(GetCurrentThreadId());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(*block, 4);

    // And a later successful call overwrites it.
    CallInfo(&call, 0);
    ASSERT_EQ(call.result, FLT_SUCCESS);
    EXPECT_EQ(*block, 0);
  });
}

// A negative resolution in force is outside the ladder too, but nothing
// overflows: the image is described at the base size and the value is
// recorded as reported, so the load that follows fails at its select.
TEST_F(InfoTest, ANegativeResolutionInForceDescribesTheBaseSize) {
  harness::RunOnNewThread([this] {
    DblScript s = dblDefaultScript();
    s.initialResolution = -1;
    Use(s);
    InfoCall call;
    CallInfo(&call, -1);
    ASSERT_EQ(call.result, FLT_SUCCESS);
    EXPECT_EQ(call.guarded.info.width, 96);
    EXPECT_EQ(call.guarded.info.height, 64);
    int32_t* block = harness::BlockMadeOn(GetCurrentThreadId());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(*block, -1);
  });
}

// Threads call at once, each on its own file handle and its own block.
TEST_F(InfoTest, ThreadsKeepTheirOwnResolution) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  int failures[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(harness::StartThread([t, &failures] {
      int32_t* block = nullptr;
      for (int round = 0; round < kRounds; ++round) {
        const int32_t rung = (t + round) % kPcdRungCount;
        InfoCall call;
        CallInfo(&call, rung);
        if (call.result != FLT_SUCCESS || call.guarded.info.width != PcdRungWidth(rung)) {
          ++failures[t];
        }
        if (block == nullptr) block = harness::BlockMadeOn(GetCurrentThreadId());
        if (block == nullptr || *block != rung) ++failures[t];
      }
    }));
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(CountOf(DBL_OPEN), kThreads * kRounds);
  EXPECT_EQ(CountOf(DBL_ALLOCATE_BLOCK), kThreads);
  EXPECT_EQ(CountOf(DBL_RELEASE), kThreads);
  EXPECT_EQ(dblGetBalance().blocks, 0);
}

}  // namespace
