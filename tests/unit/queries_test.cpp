// The resolution queries against the recording doubles: for a table of
// file behaviours, the flags fltGetRes writes, the pairs and count
// fltEnumDimensions writes, the results and the library calls of the probe;
// fltGetDimension over the whole range of its index; and that none of them
// touches a thread's SelectedResolution.
#include <stdint.h>
#include <string.h>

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
constexpr int32_t kSentinel = static_cast<int32_t>(0xA5A5A5A5u);
constexpr DimensionPair kLadder[kPcdRungCount] = {{96, 64},   {192, 128},   {384, 256},
                                                  {768, 512}, {1536, 1024}, {3072, 2048}};

struct FileCase {
  const char* name;
  uint32_t rungsHeld;          // select resolution succeeds
  uint32_t rungsQueryRefused;  // query resolution refused at these rungs
  int32_t refuseOp;            // one refused call, or 0
  int32_t orientation;
  // Expected:
  int32_t result;
  bool flagsWritten;   // fltGetRes writes all six flags
  uint32_t available;  // bit j: rung j held
  int32_t closes;
};

const FileCase kFileCases[] = {
    {"every rung", 0x3F, 0, 0, 0, FLT_SUCCESS, true, 0x3F, 1},
    {"rungs 0-4", 0x1F, 0, 0, 0, FLT_SUCCESS, true, 0x1F, 1},
    {"select refuses 0 and 1", 0x3C, 0, 0, 0, FLT_SUCCESS, true, 0x3C, 1},
    {"base only", 0x0F, 0, 0, 0, FLT_SUCCESS, true, 0x0F, 1},
    {"query refused at 3", 0x3F, 0x08, 0, 0, FLT_SUCCESS, true, 0x37, 1},
    {"query refused at 0 and 5", 0x3F, 0x21, 0, 0, FLT_SUCCESS, true, 0x1E, 1},
    {"rung 5 only, turned", 0x20, 0, 0, 4, FLT_SUCCESS, true, 0x20, 1},
    {"rung 5 only, orientation 7", 0x20, 0, 0, 7, FLT_SUCCESS, true, 0x20, 1},
    {"none held", 0x00, 0, 0, 0, FLT_ERR_FILE_READ, true, 0x00, 1},
    {"every query refused", 0x3F, 0x3F, 0, 0, FLT_ERR_FILE_READ, true, 0x00, 1},
    {"held only above the ladder", 0xC0, 0, 0, 0, FLT_ERR_FILE_READ, true, 0x00, 1},
    {"open refused", 0x3F, 0, DBL_OPEN, 0, FLT_ERR_FILE_READ, false, 0x00, 0},
    {"format refused", 0x3F, 0, DBL_QUERY_FORMAT, 0, FLT_ERR_FILE_READ, false, 0x00, 1},
};

DblScript ScriptFor(const FileCase& c) {
  DblScript s = dblDefaultScript();
  s.rungsHeld = c.rungsHeld;
  s.rungsQueryRefused = c.rungsQueryRefused;
  s.refuseOp = c.refuseOp;
  s.refuseCall = c.refuseOp ? 1 : 0;
  s.orientation = c.orientation;
  return s;
}

// The library calls the probe makes for the case, in order: open, query
// format, then per rung a select and, when that succeeds, a query, then
// close.
std::vector<int32_t> ExpectedProbe(const FileCase& c) {
  std::vector<int32_t> ops = {DBL_OPEN};
  if (c.refuseOp == DBL_OPEN) return ops;
  ops.push_back(DBL_QUERY_FORMAT);
  if (c.refuseOp != DBL_QUERY_FORMAT) {
    for (int j = 0; j < kPcdRungCount; ++j) {
      ops.push_back(DBL_SELECT_RESOLUTION);
      if ((c.rungsHeld >> j) & 1) ops.push_back(DBL_QUERY_RESOLUTION);
    }
  }
  ops.push_back(DBL_CLOSE);
  return ops;
}

void ExpectProbeCalls(const FileCase& c) {
  EXPECT_EQ(Ops(), ExpectedProbe(c));
  EXPECT_EQ(CountOf(DBL_CLOSE), c.closes);
  const std::vector<DblCall> selects = CallsOf(DBL_SELECT_RESOLUTION);
  for (size_t j = 0; j < selects.size(); ++j) {
    EXPECT_EQ(selects[j].args[1], j) << "rungs are tried in ascending order";
    EXPECT_EQ(selects[j].args[0], DBL_HANDLE_BASE);
  }
}

using QueriesTest = DoublesTest;

TEST_F(QueriesTest, GetResFlagsEachRungTheFileHolds) {
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.name);
    Use(ScriptFor(c));
    int32_t available[kPcdRungCount + 1];
    for (int32_t& a : available) a = kSentinel;
    ResRequest request = {kFileName, available};
    const ResRequest before = request;
    EXPECT_EQ(fltGetRes(&request), c.result);
    for (int j = 0; j < kPcdRungCount; ++j) {
      const int32_t expected = c.flagsWritten ? ((c.available >> j) & 1) : kSentinel;
      EXPECT_EQ(available[j], expected) << "flag " << j;
    }
    EXPECT_EQ(available[kPcdRungCount], kSentinel) << "written past the six flags";
    EXPECT_EQ(memcmp(&request, &before, sizeof request), 0);
    ExpectProbeCalls(c);
  }
}

TEST_F(QueriesTest, EnumDimensionsListsTheLadderPairOfEachRungHeld) {
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.name);
    Use(ScriptFor(c));
    DimensionPair pairs[kPcdRungCount + 1];
    for (DimensionPair& p : pairs) p = {kSentinel, kSentinel};
    int32_t count = kSentinel;
    EnumDimRequest request = {kFileName, pairs, &count};
    const EnumDimRequest before = request;
    EXPECT_EQ(fltEnumDimensions(&request), c.result);
    ExpectProbeCalls(c);
    EXPECT_EQ(memcmp(&request, &before, sizeof request), 0);

    std::vector<DimensionPair> expected;
    for (int j = 0; j < kPcdRungCount; ++j) {
      if (c.result == FLT_SUCCESS && ((c.available >> j) & 1)) expected.push_back(kLadder[j]);
    }
    if (c.result != FLT_SUCCESS) {
      EXPECT_EQ(count, kSentinel) << "a failed probe writes no count";
    } else {
      EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
    }
    for (size_t n = 0; n <= kPcdRungCount; ++n) {
      if (n < expected.size()) {
        EXPECT_EQ(pairs[n].width, expected[n].width) << "pair " << n;
        EXPECT_EQ(pairs[n].height, expected[n].height) << "pair " << n;
      } else {
        EXPECT_EQ(pairs[n].width, kSentinel) << "pair " << n << " written";
        EXPECT_EQ(pairs[n].height, kSentinel) << "pair " << n << " written";
      }
    }

    // Asking for the count alone gives the same count, and the same probe.
    Use(ScriptFor(c));
    int32_t countOnly = kSentinel;
    EnumDimRequest countRequest = {kFileName, nullptr, &countOnly};
    EXPECT_EQ(fltEnumDimensions(&countRequest), c.result);
    EXPECT_EQ(countOnly, count);
    ExpectProbeCalls(c);
  }
}

// fltGetRes writes each flag as soon as the probe decides it: when the
// library is asked to select rung j, flags 0 to j-1 are already there and
// the rest not yet; all six are written before the close.
TEST_F(QueriesTest, GetResWritesEachFlagAsItIsDecidedAndBeforeTheClose) {
  DblScript s = dblDefaultScript();
  s.rungsHeld = 0x2D;  // 0, 2, 3, 5
  s.rungsQueryRefused = 0x04;
  const int32_t expected[kPcdRungCount] = {1, 0, 0, 1, 0, 1};
  for (int32_t watched : {DBL_SELECT_RESOLUTION, DBL_CLOSE}) {
    Use(s);
    int32_t available[kPcdRungCount];
    for (int32_t& a : available) a = kSentinel;
    dblWatch(watched, available, sizeof available);
    ResRequest request = {kFileName, available};
    EXPECT_EQ(fltGetRes(&request), FLT_SUCCESS);
    const int32_t copies = dblWatchCount();
    ASSERT_EQ(copies, watched == DBL_CLOSE ? 1 : kPcdRungCount);
    for (int32_t n = 0; n < copies; ++n) {
      int32_t seen[kPcdRungCount];
      ASSERT_TRUE(dblGetWatch(n, reinterpret_cast<uint8_t*>(seen)));
      const int32_t decided = watched == DBL_CLOSE ? kPcdRungCount : n;
      for (int j = 0; j < kPcdRungCount; ++j) {
        EXPECT_EQ(seen[j], j < decided ? expected[j] : kSentinel)
            << "flag " << j << " at call " << n << " of op " << watched;
      }
    }
  }
}

// fltEnumDimensions keeps the flags to itself until the file is closed.
TEST_F(QueriesTest, EnumDimensionsWritesNothingBeforeTheClose) {
  struct Out {
    DimensionPair pairs[kPcdRungCount];
    int32_t count;
  } out;
  memset(&out, 0xA5, sizeof out);
  dblWatch(DBL_CLOSE, &out, sizeof out);
  EnumDimRequest request = {kFileName, out.pairs, &out.count};
  EXPECT_EQ(fltEnumDimensions(&request), FLT_SUCCESS);
  EXPECT_EQ(out.count, kPcdRungCount);
  ASSERT_EQ(dblWatchCount(), 1);
  Out atClose;
  ASSERT_TRUE(dblGetWatch(0, reinterpret_cast<uint8_t*>(&atClose)));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&atClose);
  for (size_t i = 0; i < sizeof atClose; ++i) ASSERT_EQ(bytes[i], 0xA5) << "byte " << i;
}

// The rung the probe leaves selected ends with the close; nothing of it
// survives into the next call, which probes afresh.
TEST_F(QueriesTest, EveryCallProbesTheFileAfresh) {
  int32_t available[kPcdRungCount];
  ResRequest request = {kFileName, available};
  EXPECT_EQ(fltGetRes(&request), FLT_SUCCESS);
  EXPECT_EQ(fltGetRes(&request), FLT_SUCCESS);
  EXPECT_EQ(CountOf(DBL_OPEN), 2);
  EXPECT_EQ(CountOf(DBL_SELECT_RESOLUTION), 2 * kPcdRungCount);
}

struct DimensionCase {
  uint32_t index;
  int32_t width;
  int32_t height;
};

const DimensionCase kDimensionCases[] = {
    {0, 96, 64},         {1, 192, 128},       {2, 384, 256},       {3, 768, 512},
    {4, 1536, 1024},     {5, 3072, 2048},     {6, 0, 0},           {7, 0, 0},
    {32, 0, 0},          {0x7FFFFFFFu, 0, 0}, {0x80000000u, 0, 0}, {0x80000003u, 0, 0},
    {0xFFFFFFFAu, 0, 0}, {0xFFFFFFFFu, 0, 0},
};

TEST_F(QueriesTest, GetDimensionGivesTheLadderAndZeroOutsideIt) {
  for (const DimensionCase& c : kDimensionCases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index);
    int32_t width = kSentinel;
    int32_t height = kSentinel;
    DimRequest request = {&width, &height, c.index};
    const DimRequest before = request;
    EXPECT_EQ(fltGetDimension(&request), FLT_SUCCESS);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(memcmp(&request, &before, sizeof request), 0);
  }
  EXPECT_EQ(dblCallCount(), 0) << "no file and no library call";
}

// On a thread whose SelectedResolution is 2, the queries select other rungs
// in the library, make no block, and leave the 2 alone.
TEST_F(QueriesTest, QueriesLeaveTheThreadsSelectedResolutionAlone) {
  harness::RunOnNewThread([this] {
    InfoRequest info = {};
    ImageInfo image;
    info.fileName = kFileName;
    info.info = &image;
    info.resolution = 2;
    ASSERT_EQ(fltInfo(&info), FLT_SUCCESS);
    int32_t* block = harness::BlockMadeOn(GetCurrentThreadId());
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(*block, 2);
#if !defined(_WIN32)
    const int32_t fallback = fallbackResolution;
    win32_native::ResetCounters();
#endif

    Use(dblDefaultScript());
    int32_t available[kPcdRungCount];
    ResRequest res = {kFileName, available};
    EXPECT_EQ(fltGetRes(&res), FLT_SUCCESS);
    DimensionPair pairs[kPcdRungCount];
    int32_t count = 0;
    EnumDimRequest dims = {kFileName, pairs, &count};
    EXPECT_EQ(fltEnumDimensions(&dims), FLT_SUCCESS);
    int32_t w = 0, h = 0;
    DimRequest dim = {&w, &h, 4};
    EXPECT_EQ(fltGetDimension(&dim), FLT_SUCCESS);

    EXPECT_EQ(*block, 2);
    EXPECT_EQ(CountOf(DBL_ALLOCATE_BLOCK), 0);
#if !defined(_WIN32)
    EXPECT_EQ(fallbackResolution, fallback);
    const win32_native::TlsCallCounts tls = win32_native::GetTlsCallCounts();
    EXPECT_EQ(tls.alloc + tls.free + tls.getValue + tls.setValue, 0)
        << "the queries do not look the thread up";
#endif
  });
}

int32_t FLT_CDECL AcceptRow(ImageInfo*, BitmapDesc*, const uint8_t*, int32_t, int32_t, int32_t,
                            uint32_t) {
  return FLT_SUCCESS;
}

// fltInfo, then both file queries (which select every rung in the library),
// then fltLoad on the same thread: the load selects what fltInfo stored.
TEST_F(QueriesTest, ALoadAfterTheQueriesSelectsWhatInfoStored) {
  harness::RunOnNewThread([] {
    ImageInfo image;
    InfoRequest info = {};
    info.fileName = kFileName;
    info.info = &image;
    info.resolution = 1;
    ASSERT_EQ(fltInfo(&info), FLT_SUCCESS);
    int32_t available[kPcdRungCount];
    ResRequest res = {kFileName, available};
    EXPECT_EQ(fltGetRes(&res), FLT_SUCCESS);
    int32_t count = 0;
    EnumDimRequest dims = {kFileName, nullptr, &count};
    EXPECT_EQ(fltEnumDimensions(&dims), FLT_SUCCESS);

    dblReset(nullptr);
    BitmapDesc bitmap = {};
    bitmap.bitsPerPixel = 24;
    LoadRequest load = {};
    load.fileName = kFileName;
    load.bitmap = &bitmap;
    load.rowCallback = AcceptRow;
    load.info = &image;
    EXPECT_EQ(fltLoad(&load), FLT_SUCCESS);
    const std::vector<DblCall> selects = CallsOf(DBL_SELECT_RESOLUTION);
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0].args[1], 1u);
  });
}

TEST_F(QueriesTest, AThreadThatOnlyQueriesGetsNoBlock) {
  harness::RunOnNewThread([] {
    int32_t available[kPcdRungCount];
    ResRequest res = {kFileName, available};
    EXPECT_EQ(fltGetRes(&res), FLT_SUCCESS);
    int32_t count = 0;
    EnumDimRequest dims = {kFileName, nullptr, &count};
    EXPECT_EQ(fltEnumDimensions(&dims), FLT_SUCCESS);
  });
  EXPECT_EQ(CountOf(DBL_ALLOCATE_BLOCK), 0);
  EXPECT_EQ(CountOf(DBL_RELEASE), 0);
}

}  // namespace
