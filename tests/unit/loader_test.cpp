// fltLoad against the recording doubles of the Photo CD library and the
// imaging kernel: the order of every outside call, what is released on each
// path, the bitmap preparation, the band layout and which pixels each row
// receives.
#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/pcd_palette.h"
#include "tests/unit/harness.h"

namespace {

using harness::CallsOf;
using harness::Ops;

constexpr uint32_t kUserValue = 0xC0FFEE42u;
constexpr uint8_t kSentinel = 0xA5;

// What one callback call received. The row's bytes are checked during the
// call, since its address is good only then.
struct RowCall {
  ImageInfo* info;
  BitmapDesc* bitmap;
  const uint8_t* row;
  int32_t flags;
  int32_t index;
  int32_t count;
  uint32_t user;
};

// The callback's side of a test: what it saw and how it answers.
struct Recorder {
  std::vector<RowCall> calls;
  int32_t stopIndex = -1;  // row index at which to answer stopValue
  int32_t stopValue = 1;
  // Expected pixels: row index r shows image row r (top first), or, for a
  // bottom-up decoded whole image, image row height - 1 - r.
  bool checkPixels = false;
  bool bottomUp = false;
  int32_t imageHeight = 0;
  int32_t bytesPerRow = 0;
  int32_t pixelMismatches = 0;
  // Called on row 0 to change the records under the loader's feet.
  void (*onFirstRow)(ImageInfo*, BitmapDesc*) = nullptr;
};

Recorder* g_recorder = nullptr;

int32_t FLT_CDECL RecordRow(ImageInfo* info, BitmapDesc* bitmap, const uint8_t* row, int32_t flags,
                            int32_t index, int32_t count, uint32_t user) {
  Recorder& rec = *g_recorder;
  rec.calls.push_back(RowCall{info, bitmap, row, flags, index, count, user});
  if (rec.checkPixels) {
    const int32_t imageRow = rec.bottomUp ? rec.imageHeight - 1 - index : index;
    // First, middle and last bytes of the row: enough to tell rows apart and
    // to catch a wrong row distance.
    const int32_t probes[] = {
        0, 1, 2, rec.bytesPerRow / 2, rec.bytesPerRow - 2, rec.bytesPerRow - 1};
    for (int32_t byte : probes) {
      if (row[byte] != dblPixel(imageRow, byte)) ++rec.pixelMismatches;
    }
  }
  if (index == 0 && rec.onFirstRow != nullptr) rec.onFirstRow(info, bitmap);
  return index == rec.stopIndex ? rec.stopValue : FLT_SUCCESS;
}

// Call `n` (0-based) of operation `op` in the log; a failure and a zeroed
// call when there is none.
DblCall Nth(int32_t op, size_t n) {
  const std::vector<DblCall> calls = CallsOf(op);
  if (n < calls.size()) return calls[n];
  ADD_FAILURE() << "no call " << n << " of operation " << op;
  return DblCall{};
}

// The configuration calls every load that gets past the open makes.
const std::vector<int32_t> kConfigured = {DBL_OPEN, DBL_SELECT_RESOLUTION, DBL_QUERY_FORMAT,
                                          DBL_QUERY_ORIENTATION, DBL_SET_ORIENTATION};

std::vector<int32_t> Concat(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LoaderTest : public DoublesTest {
 protected:
  void SetUp() override {
    DoublesTest::SetUp();
    recorder_ = Recorder();
    g_recorder = &recorder_;
    memset(&info_, kSentinel, sizeof info_);
    memset(&bitmap_, kSentinel, sizeof bitmap_);
    bitmap_.bitsPerPixel = 24;
    bitmap_.flags = 0;
    memset(&request_, kSentinel, sizeof request_);
    request_.fileName = "doubled.pcd";
    request_.bitmap = &bitmap_;
    request_.rowCallback = RecordRow;
    request_.userData = kUserValue;
    request_.info = &info_;
  }
  void TearDown() override {
    g_recorder = nullptr;
    DoublesTest::TearDown();
  }

  // Describes the doubled file at `rung` through fltInfo, which also makes
  // `rung` this thread's SelectedResolution, then installs `script` for the
  // load with a fresh log.
  void Describe(int32_t rung, const DblScript& script) {
    DblScript describe = dblDefaultScript();
    describe.formatCode = script.formatCode;
    describe.orientation = script.orientation;
    dblReset(&describe);
    InfoRequest info;
    memset(&info, 0, sizeof info);
    info.fileName = "doubled.pcd";
    info.info = &info_;
    info.resolution = rung;
    ASSERT_EQ(fltInfo(&info), FLT_SUCCESS);
    dblReset(&script);
  }
  void Describe(int32_t rung) { Describe(rung, dblDefaultScript()); }

  // Checks the pixels of every row against the doubled image.
  void CheckPixels(bool bottomUp) {
    recorder_.checkPixels = true;
    recorder_.bottomUp = bottomUp;
    recorder_.imageHeight = info_.height;
    recorder_.bytesPerRow = info_.width * (info_.bitsPerPixel / 8);
  }

  int32_t Load() { return fltLoad(&request_); }

  ImageInfo info_;
  BitmapDesc bitmap_;
  LoadRequest request_;
  Recorder recorder_;
};

// The default script with another format code and orientation.
DblScript FileScript(int32_t format, int32_t orientation) {
  DblScript script = dblDefaultScript();
  script.formatCode = format;
  script.orientation = orientation;
  return script;
}

// A LoaderTest run once per case of a table.
template <typename Case>
class LoaderCaseTest : public LoaderTest, public ::testing::WithParamInterface<Case> {};

// A test name from a case's words: letters and digits kept, the rest '_'.
std::string NameOf(const std::string& words) {
  std::string name;
  for (char c : words) name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Signed numbers in test names: "m8" for -8.
std::string Num(int32_t v) { return v < 0 ? "m" + std::to_string(-v) : std::to_string(v); }

// ---------------------------------------------------------------------------
// Failures and the order of release.

enum BitmapAfter { kUntouched, kPrepared };

struct FailureCase {
  const char* name;
  int32_t refuseOp;  // refused on its first call, 0 for none
  int32_t orientation;
  void (*adjust)(ImageInfo*, BitmapDesc*);  // changes before the load, or null
  int32_t result;
  BitmapAfter bitmapAfter;
  std::vector<int32_t> ops;  // the whole log of the load
};

void BitmapDepth2(ImageInfo*, BitmapDesc* b) { b->bitsPerPixel = 2; }
void InfoDepth16(ImageInfo* i, BitmapDesc*) { i->bitsPerPixel = 16; }
// Accepted depths the 24-bit doubled file does not decode to.
void InfoDepth32(ImageInfo* i, BitmapDesc*) { i->bitsPerPixel = 32; }
void InfoDepth8(ImageInfo* i, BitmapDesc*) { i->bitsPerPixel = 8; }
void WidthZero(ImageInfo* i, BitmapDesc*) { i->width = 0; }
void WidthNegative(ImageInfo* i, BitmapDesc*) { i->width = -768; }
void WidthBeyondRect(ImageInfo* i, BitmapDesc*) { i->width = 32768; }
void HeightNegative(ImageInfo* i, BitmapDesc*) { i->height = -1; }
void HeightBeyondRect(ImageInfo* i, BitmapDesc*) { i->height = 32768; }
// 21846 pixels of 3 bytes: 65538 bytes, more than one band read may ask for.
void RowBeyondBand(ImageInfo* i, BitmapDesc*) { i->width = 21846; }
// A bitmap the host initialised itself, so wide that the band buffer's size
// does not fit in 32 bits.
void HugeHostBitmap(ImageInfo*, BitmapDesc* b) {
  b->flags = BITMAP_FLAG_INITIALISED;
  b->width = 0x7FFFFFF0;
  b->height = 512;
}

std::vector<FailureCase> FailureCases() {
  const std::vector<int32_t> selectRefused = {DBL_OPEN, DBL_SELECT_RESOLUTION, DBL_CLOSE};
  const std::vector<int32_t> formatRefused = {DBL_OPEN, DBL_SELECT_RESOLUTION, DBL_QUERY_FORMAT,
                                              DBL_CLOSE};
  const std::vector<int32_t> orientationRefused = {
      DBL_OPEN, DBL_SELECT_RESOLUTION, DBL_QUERY_FORMAT, DBL_QUERY_ORIENTATION, DBL_CLOSE};
  const std::vector<int32_t> closed = Concat(kConfigured, {DBL_CLOSE});
  const std::vector<int32_t> whole = Concat(
      kConfigured, {DBL_INIT_BITMAP, DBL_READ_WHOLE_IMAGE, DBL_RELEASE_WHOLE_IMAGE, DBL_CLOSE});
  return {
      {"bitmap depth 2", 0, 0, BitmapDepth2, FLT_ERR_BITMAP_BPP, kUntouched, {}},
      {"open refused", DBL_OPEN, 0, nullptr, FLT_ERR_FILE_OPEN, kUntouched, {DBL_OPEN}},
      {"select resolution refused", DBL_SELECT_RESOLUTION, 0, nullptr, FLT_ERR_FILE_READ,
       kUntouched, selectRefused},
      {"query format refused", DBL_QUERY_FORMAT, 0, nullptr, FLT_ERR_FILE_READ, kUntouched,
       formatRefused},
      {"query orientation refused", DBL_QUERY_ORIENTATION, 0, nullptr, FLT_ERR_FILE_READ,
       kUntouched, orientationRefused},
      {"set orientation refused", DBL_SET_ORIENTATION, 0, nullptr, FLT_ERR_FILE_READ, kUntouched,
       closed},
      {"image depth 16", 0, 0, InfoDepth16, FLT_ERR_FILE_BPP, kUntouched, closed},
      {"width 0", 0, 0, WidthZero, FLT_ERR_FILE_READ, kUntouched, closed},
      {"negative width", 0, 0, WidthNegative, FLT_ERR_FILE_READ, kUntouched, closed},
      {"width beyond 16 bits", 0, 0, WidthBeyondRect, FLT_ERR_FILE_READ, kUntouched, closed},
      {"negative height", 0, 0, HeightNegative, FLT_ERR_FILE_READ, kUntouched, closed},
      {"height beyond 16 bits", 0, 0, HeightBeyondRect, FLT_ERR_FILE_READ, kUntouched, closed},
      {"row beyond one band", 0, 0, RowBeyondBand, FLT_ERR_FILE_READ, kUntouched, closed},
      {"band buffer beyond 32 bits", 0, 0, HugeHostBitmap, FLT_ERR_NO_MEMORY, kUntouched, closed},
      {"read whole image refused", DBL_READ_WHOLE_IMAGE, 5, nullptr, FLT_ERR_NO_MEMORY, kPrepared,
       Concat(kConfigured, {DBL_INIT_BITMAP, DBL_READ_WHOLE_IMAGE, DBL_CLOSE})},
      {"read band refused", DBL_READ_BAND, 0, nullptr, FLT_ERR_FILE_READ, kPrepared,
       Concat(kConfigured, {DBL_INIT_BITMAP, DBL_ALLOCATE, DBL_READ_BAND, DBL_CLOSE, DBL_RELEASE})},
      // A decoded whole image of another depth than described: its rows
      // cannot be stepped through at the described depth.
      {"whole image decoded shallower than described", 0, 5, InfoDepth32, FLT_ERR_FILE_BPP,
       kPrepared, whole},
      {"whole image decoded deeper than described", 0, 5, InfoDepth8, FLT_ERR_FILE_BPP, kPrepared,
       whole},
  };
}

using LoaderFailureTest = LoaderCaseTest<FailureCase>;

TEST_P(LoaderFailureTest, ReleasesInOrder) {
  const FailureCase& c = GetParam();
  DblScript script = dblDefaultScript();
  script.orientation = c.orientation;
  script.refuseOp = c.refuseOp;
  script.refuseCall = 1;
  Describe(3, script);
  if (c.adjust != nullptr) c.adjust(&info_, &bitmap_);
  const BitmapDesc before = bitmap_;

  EXPECT_EQ(Load(), c.result);
  EXPECT_EQ(Ops(), c.ops);
  EXPECT_TRUE(recorder_.calls.empty());
  if (c.bitmapAfter == kUntouched) {
    EXPECT_EQ(memcmp(&before, &bitmap_, sizeof bitmap_), 0);
  } else {
    EXPECT_EQ(bitmap_.rowOrigin, c.orientation == 5 ? 2 : 0);
    EXPECT_EQ(bitmap_.colorOrder, info_.bitsPerPixel > 8 ? 1 : 0);
    EXPECT_EQ(bitmap_.width, 768);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LoaderFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return NameOf(info.param.name);
                         });

struct DepthCase {
  int32_t bitmapBits, imageBits, result;
};

using LoaderDepthTest = LoaderCaseTest<DepthCase>;

TEST_P(LoaderDepthTest, BitmapAndImageDepths) {
  const DepthCase& c = GetParam();
  Describe(0, FileScript(c.imageBits == 8 ? PCD_FORMAT_GREY8 : PCD_FORMAT_RGB24, 0));  // 96 x 64
  bitmap_.bitsPerPixel = c.bitmapBits;
  info_.bitsPerPixel = c.imageBits;
  EXPECT_EQ(Load(), c.result);
  if (c.result == FLT_ERR_BITMAP_BPP) {
    EXPECT_EQ(dblCallCount(), 0);
  }
  if (c.result == FLT_ERR_FILE_BPP) {
    EXPECT_EQ(Ops(), Concat(kConfigured, {DBL_CLOSE}));
  }
}

const DepthCase kDepthCases[] = {
    {1, 24, FLT_SUCCESS},         {4, 24, FLT_SUCCESS},         {8, 24, FLT_SUCCESS},
    {16, 24, FLT_SUCCESS},        {24, 24, FLT_SUCCESS},        {32, 24, FLT_SUCCESS},
    {0, 24, FLT_ERR_BITMAP_BPP},  {2, 24, FLT_ERR_BITMAP_BPP},  {12, 24, FLT_ERR_BITMAP_BPP},
    {64, 24, FLT_ERR_BITMAP_BPP}, {-8, 24, FLT_ERR_BITMAP_BPP}, {2, 16, FLT_ERR_BITMAP_BPP},
    {24, 8, FLT_SUCCESS},         {24, 32, FLT_SUCCESS},        {24, 0, FLT_ERR_FILE_BPP},
    {24, 1, FLT_ERR_FILE_BPP},    {24, 16, FLT_ERR_FILE_BPP},   {24, 48, FLT_ERR_FILE_BPP},
    {24, -24, FLT_ERR_FILE_BPP},
};

INSTANTIATE_TEST_SUITE_P(Table, LoaderDepthTest, ::testing::ValuesIn(kDepthCases),
                         [](const ::testing::TestParamInfo<DepthCase>& info) {
                           return "bitmap" + Num(info.param.bitmapBits) + "_image" +
                                  Num(info.param.imageBits);
                         });

TEST_F(LoaderTest, GlobalLockYieldingNullReleasesTheWholeImage) {
  DblScript script = dblDefaultScript();
  script.orientation = 5;
  script.globalLockFails = 1;
  Describe(3, script);
  EXPECT_EQ(Load(), FLT_ERR_NO_MEMORY);
  EXPECT_EQ(Ops(), Concat(kConfigured, {DBL_INIT_BITMAP, DBL_READ_WHOLE_IMAGE,
                                        DBL_RELEASE_WHOLE_IMAGE, DBL_CLOSE}));
  EXPECT_EQ(bitmap_.rowOrigin, 2);
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(LoaderTest, AllocateYieldingNullClosesTheFile) {
  Describe(3);
  dblFailAllocations(DBL_ALLOCATE, 1);
  EXPECT_EQ(Load(), FLT_ERR_NO_MEMORY);
  EXPECT_EQ(Ops(), Concat(kConfigured, {DBL_INIT_BITMAP, DBL_ALLOCATE, DBL_CLOSE}));
  EXPECT_EQ(bitmap_.rowOrigin, 0);
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(LoaderTest, BandPathSuccessReleasesInOrder) {
  Describe(1);  // 192 x 128 x 24: two bands
  const ImageInfo infoBefore = info_;
  const LoadRequest requestBefore = request_;
  EXPECT_EQ(Load(), FLT_SUCCESS);
  // The request and the image description are read, never written.
  EXPECT_EQ(memcmp(&infoBefore, &info_, sizeof info_), 0);
  EXPECT_EQ(memcmp(&requestBefore, &request_, sizeof request_), 0);
  EXPECT_EQ(Ops(), Concat(kConfigured, {DBL_INIT_BITMAP, DBL_ALLOCATE, DBL_READ_BAND, DBL_READ_BAND,
                                        DBL_RELEASE, DBL_CLOSE}));
  EXPECT_EQ(recorder_.calls.size(), 128u);
  // The handle opened is the one read and closed, the buffer allocated
  // the one read into and released.
  ASSERT_EQ(CallsOf(DBL_READ_BAND).size(), 2u);
  EXPECT_EQ(Nth(DBL_READ_BAND, 1).args[0], DBL_HANDLE_BASE);
  EXPECT_EQ(Nth(DBL_CLOSE, 0).args[0], DBL_HANDLE_BASE);
  const DblCall allocate = Nth(DBL_ALLOCATE, 0);
  EXPECT_EQ(Nth(DBL_READ_BAND, 1).args[2], allocate.result);
  EXPECT_EQ(Nth(DBL_RELEASE, 0).args[0], allocate.result);
}

TEST_F(LoaderTest, WholeImagePathSuccessReleasesInOrder) {
  DblScript script = dblDefaultScript();
  script.orientation = 5;
  Describe(1, script);
  EXPECT_EQ(Load(), FLT_SUCCESS);
  EXPECT_EQ(Ops(), Concat(kConfigured, {DBL_INIT_BITMAP, DBL_READ_WHOLE_IMAGE,
                                        DBL_RELEASE_WHOLE_IMAGE, DBL_CLOSE}));
  EXPECT_EQ(recorder_.calls.size(), 128u);
  const DblCall read = Nth(DBL_READ_WHOLE_IMAGE, 0);
  EXPECT_EQ(read.rect[0], 0);
  EXPECT_EQ(read.rect[1], 0);
  EXPECT_EQ(read.rect[2], 128);
  EXPECT_EQ(read.rect[3], 192);
}

TEST_F(LoaderTest, ConfigurationCallsCarryTheThreadsResolutionAndTheReportedOrientation) {
  DblScript script = dblDefaultScript();
  script.orientation = 3;
  Describe(2, script);
  EXPECT_EQ(Load(), FLT_SUCCESS);
  // 384 x 256 x 24: five bands of 56 rows.
  EXPECT_EQ(Ops(), Concat(kConfigured,
                          {DBL_INIT_BITMAP, DBL_ALLOCATE, DBL_READ_BAND, DBL_READ_BAND,
                           DBL_READ_BAND, DBL_READ_BAND, DBL_READ_BAND, DBL_RELEASE, DBL_CLOSE}));
  EXPECT_EQ(Nth(DBL_SELECT_RESOLUTION, 0).args[0], DBL_HANDLE_BASE);
  EXPECT_EQ(Nth(DBL_SELECT_RESOLUTION, 0).args[1], 2u);
  EXPECT_EQ(Nth(DBL_SET_ORIENTATION, 0).args[1], 3u);
  const DblCall init = Nth(DBL_INIT_BITMAP, 0);
  EXPECT_EQ(init.args[0], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&bitmap_)));
  EXPECT_EQ(init.args[1], 384u);
  EXPECT_EQ(init.args[2], 256u);
  EXPECT_EQ(init.args[3], 24u);
}

TEST_F(LoaderTest, SelectsTheCallingThreadsResolution) {
  DblScript script = dblDefaultScript();
  script.freshBlockValue = 0;  // what a new thread's block holds: rung 0
  Describe(1, script);         // this thread's SelectedResolution: rung 1
  const ImageInfo described = info_;

  // A thread that has made no fltInfo call loads at the rung its new block
  // holds; this thread's choice is not disturbed by it.
  info_.width = 96;
  info_.height = 64;
  int32_t result = 0;
  harness::RunOnNewThread([&] { result = Load(); });
  EXPECT_EQ(result, FLT_SUCCESS);
  EXPECT_EQ(Nth(DBL_SELECT_RESOLUTION, 0).args[1], 0u);
  EXPECT_EQ(recorder_.calls.size(), 64u);

  info_ = described;
  recorder_.calls.clear();
  EXPECT_EQ(Load(), FLT_SUCCESS);
  EXPECT_EQ(Nth(DBL_SELECT_RESOLUTION, 1).args[1], 1u);
  EXPECT_EQ(recorder_.calls.size(), 128u);
}

// ---------------------------------------------------------------------------
// The callback.

TEST_F(LoaderTest, CallbackReceivesItsSevenArguments) {
  Describe(0);  // 96 x 64
  EXPECT_EQ(Load(), FLT_SUCCESS);
  ASSERT_EQ(recorder_.calls.size(), 64u);
  for (int32_t r = 0; r < 64; ++r) {
    const RowCall& call = recorder_.calls[r];
    EXPECT_EQ(call.info, &info_);
    EXPECT_EQ(call.bitmap, &bitmap_);
    EXPECT_EQ(call.index, r);
    EXPECT_EQ(call.count, 1);
    EXPECT_EQ(call.user, kUserValue);
    const int32_t expectedFlags = r == 0 ? 7 : r == 63 ? 11 : 3;
    EXPECT_EQ(call.flags, expectedFlags) << "row " << r;
  }
}

TEST_F(LoaderTest, OneRowImageGetsFlags15) {
  Describe(0);
  info_.height = 1;
  EXPECT_EQ(Load(), FLT_SUCCESS);
  ASSERT_EQ(recorder_.calls.size(), 1u);
  EXPECT_EQ(recorder_.calls[0].flags, 15);
  const DblCall read = Nth(DBL_READ_BAND, 0);
  EXPECT_EQ(read.rect[0], 0);
  EXPECT_EQ(read.rect[2], 1);
}

struct StopCase {
  int32_t orientation, stopIndex, stopValue;
};

using LoaderStopTest = LoaderCaseTest<StopCase>;

TEST_P(LoaderStopTest, CallbackStopsTheLoadWithItsValue) {
  const StopCase& c = GetParam();
  Describe(1, FileScript(PCD_FORMAT_RGB24, c.orientation));  // 192 x 128 x 24: bands of 113 rows
  recorder_.stopIndex = c.stopIndex;
  recorder_.stopValue = c.stopValue;
  EXPECT_EQ(Load(), c.stopValue);
  EXPECT_EQ(recorder_.calls.size(), static_cast<size_t>(c.stopIndex + 1));
  const std::vector<int32_t> ops = Ops();
  if (c.orientation == 5) {
    EXPECT_EQ(ops, Concat(kConfigured, {DBL_INIT_BITMAP, DBL_READ_WHOLE_IMAGE,
                                        DBL_RELEASE_WHOLE_IMAGE, DBL_CLOSE}));
  } else {
    EXPECT_EQ(ops, Concat(kConfigured,
                          {DBL_INIT_BITMAP, DBL_ALLOCATE, DBL_READ_BAND, DBL_CLOSE, DBL_RELEASE}));
  }
}

const StopCase kStopCases[] = {
    {0, 5, 0}, {0, 5, 2},  {0, 5, -9},  {0, 0, 0}, {0, 112, 0},  // 112: a band's last row
    {5, 5, 0}, {5, 5, -9}, {5, 127, 2},
};

INSTANTIATE_TEST_SUITE_P(Table, LoaderStopTest, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return "orientation" + Num(info.param.orientation) + "_row" +
                                  Num(info.param.stopIndex) + "_value" + Num(info.param.stopValue);
                         });

TEST_F(LoaderTest, ReadBandRefusedOnTheSecondBandAfterTheFirstBandsRows) {
  DblScript script = dblDefaultScript();
  script.refuseOp = DBL_READ_BAND;
  script.refuseCall = 2;
  Describe(1, script);
  EXPECT_EQ(Load(), FLT_ERR_FILE_READ);
  EXPECT_EQ(recorder_.calls.size(), 113u);
  EXPECT_EQ(Ops(), Concat(kConfigured, {DBL_INIT_BITMAP, DBL_ALLOCATE, DBL_READ_BAND, DBL_READ_BAND,
                                        DBL_CLOSE, DBL_RELEASE}));
}

TEST_F(LoaderTest, HeightZeroReadsNoBandAndCallsNoCallback) {
  Describe(3);
  info_.height = 0;
  EXPECT_EQ(Load(), FLT_SUCCESS);
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(Ops(), Concat(kConfigured, {DBL_INIT_BITMAP, DBL_ALLOCATE, DBL_RELEASE, DBL_CLOSE}));
  // Sized from the rows per band before the cap: 65536 / 2304 = 28 rows.
  EXPECT_EQ(Nth(DBL_ALLOCATE, 0).args[0], 4u * 28 * (768 + 4));
}

// ---------------------------------------------------------------------------
// Bitmap preparation.

TEST_F(LoaderTest, GreyPaletteIsTheRampOfGreyLevels) {
  DblScript script = dblDefaultScript();
  script.formatCode = PCD_FORMAT_GREY8;
  Describe(3, script);
  ASSERT_EQ(info_.bitsPerPixel, 8);
  EXPECT_EQ(Load(), FLT_SUCCESS);
  EXPECT_EQ(bitmap_.colorCount, 256);
  const std::vector<DblCall> palettes = CallsOf(DBL_CREATE_PALETTE);
  ASSERT_EQ(palettes.size(), 1u);
  EXPECT_EQ(palettes[0].args[1], 256u);
  EXPECT_EQ(bitmap_.palette, palettes[0].result);
  EXPECT_EQ(Ops(),
            Concat(kConfigured, {DBL_INIT_BITMAP, DBL_CREATE_PALETTE, DBL_ALLOCATE, DBL_READ_BAND,
                                 DBL_READ_BAND, DBL_READ_BAND, DBL_READ_BAND, DBL_READ_BAND,
                                 DBL_READ_BAND, DBL_READ_BAND, DBL_RELEASE, DBL_CLOSE}));
  uint8_t table[1024];
  EXPECT_EQ(dblLastPalette(table), 256);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[4 * i + 0], i);
    EXPECT_EQ(table[4 * i + 1], i);
    EXPECT_EQ(table[4 * i + 2], i);
    EXPECT_EQ(table[4 * i + 3], 0);
  }
}

TEST_F(LoaderTest, ColourPaletteIsTheFixedLibraryPalette) {
  DblScript script = dblDefaultScript();
  script.formatCode = PCD_FORMAT_PALETTE8;
  Describe(3, script);
  EXPECT_EQ(Load(), FLT_SUCCESS);
  EXPECT_EQ(bitmap_.colorCount, 256);
  uint8_t table[1024];
  ASSERT_EQ(dblLastPalette(table), 256);
  // Entries are blue, green, red, 0; indexes are RRRGGGBB.
  struct Entry {
    int index;
    uint8_t blue, green, red;
  };
  const Entry known[] = {{0x00, 0, 0, 0},   {0xFF, 255, 255, 255}, {0xE0, 0, 0, 255},
                         {0x1C, 0, 255, 0}, {0x03, 255, 0, 0},     {0x20, 0, 0, 36},
                         {0x01, 85, 0, 0},  {0x04, 0, 36, 0},      {0x92, 170, 146, 146}};
  for (const Entry& e : known) {
    SCOPED_TRACE(e.index);
    EXPECT_EQ(table[4 * e.index + 0], e.blue);
    EXPECT_EQ(table[4 * e.index + 1], e.green);
    EXPECT_EQ(table[4 * e.index + 2], e.red);
  }
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[4 * i + 0], pcd_palette::Blue(i));
    EXPECT_EQ(table[4 * i + 1], pcd_palette::Green(i));
    EXPECT_EQ(table[4 * i + 2], pcd_palette::Red(i));
    EXPECT_EQ(table[4 * i + 3], 0);
  }
}

TEST_F(LoaderTest, TwentyFourBitImageGetsNoPalette) {
  Describe(3);
  bitmap_.colorCount = 77;
  bitmap_.palette = 0x1234u;
  EXPECT_EQ(Load(), FLT_SUCCESS);
  EXPECT_TRUE(CallsOf(DBL_CREATE_PALETTE).empty());
  EXPECT_EQ(bitmap_.colorCount, 77);
  EXPECT_EQ(bitmap_.palette, 0x1234u);
}

struct ColourOrderCase {
  int32_t format, entry, expected;  // the colour order on entry and after the load
};

using LoaderColourOrderTest = LoaderCaseTest<ColourOrderCase>;

TEST_P(LoaderColourOrderTest, KeepsTheHostsChoiceOrFollowsTheDepth) {
  const ColourOrderCase& c = GetParam();
  Describe(0, FileScript(c.format, 0));
  bitmap_.colorOrder = c.entry;
  EXPECT_EQ(Load(), FLT_SUCCESS);
  EXPECT_EQ(bitmap_.colorOrder, c.expected);
}

const ColourOrderCase kColourOrderCases[] = {
    {PCD_FORMAT_RGB24, 0, 0},  {PCD_FORMAT_RGB24, 1, 1},     {PCD_FORMAT_GREY8, 1, 1},
    {PCD_FORMAT_GREY8, 0, 0},  {PCD_FORMAT_RGB24, 5, 1},     {PCD_FORMAT_GREY8, 5, 0},
    {PCD_FORMAT_RGB24, -1, 1}, {PCD_FORMAT_PALETTE8, -1, 0}, {PCD_FORMAT_RGB24, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, LoaderColourOrderTest, ::testing::ValuesIn(kColourOrderCases),
                         [](const ::testing::TestParamInfo<ColourOrderCase>& info) {
                           return "format" + Num(info.param.format) + "_entry" +
                                  Num(info.param.entry);
                         });

struct OrientationCase {
  int32_t orientation, rowOrigin;
  int32_t read;  // the read operation the load uses
};

using LoaderOrientationTest = LoaderCaseTest<OrientationCase>;

TEST_P(LoaderOrientationTest, ChoosesThePathAndTheRowOrigin) {
  const OrientationCase& c = GetParam();
  Describe(1, FileScript(PCD_FORMAT_RGB24, c.orientation));
  bitmap_.rowOrigin = 9;
  CheckPixels(c.rowOrigin == 2);
  EXPECT_EQ(Load(), FLT_SUCCESS);
  EXPECT_EQ(bitmap_.rowOrigin, c.rowOrigin);
  EXPECT_FALSE(CallsOf(c.read).empty());
  EXPECT_EQ(recorder_.calls.size(), static_cast<size_t>(info_.height));
  EXPECT_EQ(recorder_.pixelMismatches, 0);
}

const OrientationCase kOrientationCases[] = {
    {0, 0, DBL_READ_BAND},        {3, 0, DBL_READ_BAND},        {5, 2, DBL_READ_WHOLE_IMAGE},
    {4, 2, DBL_READ_WHOLE_IMAGE}, {7, 2, DBL_READ_WHOLE_IMAGE}, {6, 2, DBL_READ_WHOLE_IMAGE},
};

INSTANTIATE_TEST_SUITE_P(Table, LoaderOrientationTest, ::testing::ValuesIn(kOrientationCases),
                         [](const ::testing::TestParamInfo<OrientationCase>& info) {
                           return "orientation" + Num(info.param.orientation);
                         });

struct HostBitmapCase {
  int32_t width;
  int32_t height;
  int32_t lastIndex;     // row index given ROWFLAG_LAST, -1 for none
  uint32_t bufferWidth;  // the larger of the two widths
};

using LoaderHostBitmapTest = LoaderCaseTest<HostBitmapCase>;

TEST_P(LoaderHostBitmapTest, IsNotInitialisedAgain) {
  const HostBitmapCase& c = GetParam();
  Describe(3, FileScript(PCD_FORMAT_GREY8, 0));  // 768 x 512 x 8: bands of 85 rows
  bitmap_.flags = BITMAP_FLAG_INITIALISED | 0x100;
  bitmap_.width = c.width;
  bitmap_.height = c.height;
  CheckPixels(false);
  EXPECT_EQ(Load(), FLT_SUCCESS);
  EXPECT_TRUE(CallsOf(DBL_INIT_BITMAP).empty());
  EXPECT_EQ(Nth(DBL_ALLOCATE, 0).args[0], 4u * 85 * (c.bufferWidth + 4));
  ASSERT_EQ(recorder_.calls.size(), 512u);
  for (const RowCall& call : recorder_.calls) {
    const bool last = call.index == c.lastIndex;
    EXPECT_EQ((call.flags & ROWFLAG_LAST) != 0, last) << "row " << call.index;
  }
  // Rows lie at the stride of the image the library was asked for.
  EXPECT_EQ(recorder_.pixelMismatches, 0);
  EXPECT_EQ(bitmap_.width, c.width);
  EXPECT_EQ(bitmap_.height, c.height);
}

const HostBitmapCase kHostBitmapCases[] = {
    {768, 512, 511, 768},
    {1000, 600, -1, 1000},  // taller and wider than the image
    {500, 100, 99, 768},    // shorter and narrower
    {-5, 512, 511, 768},    // a negative width loses the comparison
};

INSTANTIATE_TEST_SUITE_P(Table, LoaderHostBitmapTest, ::testing::ValuesIn(kHostBitmapCases),
                         [](const ::testing::TestParamInfo<HostBitmapCase>& info) {
                           return Num(info.param.width) + "_x_" + Num(info.param.height);
                         });

TEST_F(LoaderTest, OnlyTheLowFlagBitMeansInitialised) {
  Describe(0);
  bitmap_.flags = static_cast<int32_t>(0xFFFFFFFEu);
  EXPECT_EQ(Load(), FLT_SUCCESS);
  EXPECT_EQ(harness::CountOf(DBL_INIT_BITMAP), 1);
  EXPECT_EQ(bitmap_.flags, static_cast<int32_t>(0xFFFFFFFEu));
}

using LoaderBitmapWidthTest = LoaderCaseTest<int32_t>;

TEST_P(LoaderBitmapWidthTest, WholeImageRowsFollowTheImageWidth) {
  Describe(1, FileScript(PCD_FORMAT_RGB24, 5));
  bitmap_.flags = BITMAP_FLAG_INITIALISED;
  bitmap_.width = GetParam();
  bitmap_.height = 128;
  CheckPixels(true);
  EXPECT_EQ(Load(), FLT_SUCCESS);
  ASSERT_EQ(recorder_.calls.size(), 128u);
  EXPECT_EQ(recorder_.pixelMismatches, 0);
  EXPECT_EQ(recorder_.calls[1].row - recorder_.calls[0].row, 192 * 3);
}

INSTANTIATE_TEST_SUITE_P(BitmapWidth, LoaderBitmapWidthTest, ::testing::Values(192, 400, 100));

// A callback that rewrites the records on its first row: the loader keeps
// the values it read, so it neither runs past the image nor moves its rows.
void Scribble(ImageInfo* info, BitmapDesc* bitmap) {
  info->width = 5000;
  info->height = 30000;
  info->bitsPerPixel = 32;
  bitmap->width = 1;
  bitmap->height = 3;
}

using LoaderScribbleTest = LoaderCaseTest<int32_t>;

TEST_P(LoaderScribbleTest, RecordsChangedByTheCallbackDoNotChangeTheLoad) {
  const int32_t orientation = GetParam();
  Describe(1, FileScript(PCD_FORMAT_RGB24, orientation));
  CheckPixels(orientation == 5);
  recorder_.onFirstRow = Scribble;
  EXPECT_EQ(Load(), FLT_SUCCESS);
  ASSERT_EQ(recorder_.calls.size(), 128u);
  EXPECT_EQ(recorder_.pixelMismatches, 0);
  EXPECT_EQ(recorder_.calls[2].flags & ROWFLAG_LAST, 0);
  EXPECT_EQ(recorder_.calls[127].flags, 11);
}

INSTANTIATE_TEST_SUITE_P(Orientation, LoaderScribbleTest, ::testing::Values(0, 5));

// ---------------------------------------------------------------------------
// Band layouts.

struct BandLayout {
  int32_t rung;
  int32_t format;
  int32_t width, height, bytesPerPixel;
  int32_t rowsPerBand;  // after the cap
  int32_t rowsBeforeCap;
  int32_t bands;
  int32_t lastBandRows;
};

using LoaderBandLayoutTest = LoaderCaseTest<BandLayout>;

TEST_P(LoaderBandLayoutTest, WorkedBandLayout) {
  const BandLayout& l = GetParam();
  Describe(l.rung, FileScript(l.format, 0));
  ASSERT_EQ(info_.width, l.width);
  ASSERT_EQ(info_.height, l.height);
  CheckPixels(false);
  EXPECT_EQ(Load(), FLT_SUCCESS);
  const int32_t bytesPerRow = l.width * l.bytesPerPixel;

  const std::vector<DblCall> allocs = CallsOf(DBL_ALLOCATE);
  ASSERT_EQ(allocs.size(), 1u);
  EXPECT_EQ(allocs[0].args[0], 4u * l.rowsBeforeCap * (l.width + 4));
  const uintptr_t buffer = allocs[0].result;

  const std::vector<DblCall> reads = CallsOf(DBL_READ_BAND);
  ASSERT_EQ(static_cast<int32_t>(reads.size()), l.bands);
  for (int32_t k = 0; k < l.bands; ++k) {
    const int32_t top = k * l.rowsPerBand;
    const int32_t bottom = k + 1 < l.bands ? top + l.rowsPerBand : l.height;
    EXPECT_EQ(reads[k].rect[0], top) << "band " << k;
    EXPECT_EQ(reads[k].rect[1], 0) << "band " << k;
    EXPECT_EQ(reads[k].rect[2], bottom) << "band " << k;
    EXPECT_EQ(reads[k].rect[3], l.width) << "band " << k;
    EXPECT_EQ(reads[k].args[2], buffer) << "band " << k;
    EXPECT_EQ(reads[k].args[3], static_cast<uint32_t>(bytesPerRow)) << "band " << k;
  }
  EXPECT_EQ(reads.back().rect[2] - reads.back().rect[0], l.lastBandRows);

  // Each band's rows come from its top row down: the bottom row is at
  // buffer position 0.
  ASSERT_EQ(static_cast<int32_t>(recorder_.calls.size()), l.height);
  for (int32_t r = 0; r < l.height; ++r) {
    const int32_t band = r / l.rowsPerBand;
    const int32_t bottom = band + 1 < l.bands ? (band + 1) * l.rowsPerBand : l.height;
    const uintptr_t expected = buffer + static_cast<uintptr_t>(bottom - 1 - r) * bytesPerRow;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(recorder_.calls[r].row), expected) << "row " << r;
  }
  EXPECT_EQ(recorder_.pixelMismatches, 0);
}

const BandLayout kBandLayoutCases[] = {
    {1, PCD_FORMAT_RGB24, 192, 128, 3, 113, 113, 2, 15},
    {0, PCD_FORMAT_GREY8, 96, 64, 1, 64, 682, 1, 64},
    {3, PCD_FORMAT_GREY8, 768, 512, 1, 85, 85, 7, 2},
    {5, PCD_FORMAT_RGB24, 3072, 2048, 3, 7, 7, 293, 4},
};

INSTANTIATE_TEST_SUITE_P(Table, LoaderBandLayoutTest, ::testing::ValuesIn(kBandLayoutCases),
                         [](const ::testing::TestParamInfo<BandLayout>& info) {
                           return Num(info.param.width) + "_x_" + Num(info.param.height) + "_x_" +
                                  Num(8 * info.param.bytesPerPixel);
                         });

TEST_F(LoaderTest, WorkedPositionsOfTheFirstLayout) {
  Describe(1);  // 192 x 128 x 24
  EXPECT_EQ(Load(), FLT_SUCCESS);
  const uintptr_t buffer = Nth(DBL_ALLOCATE, 0).result;
  auto position = [&](int32_t r) {
    return (reinterpret_cast<uintptr_t>(recorder_.calls[r].row) - buffer) / 576;
  };
  ASSERT_EQ(recorder_.calls.size(), 128u);
  EXPECT_EQ(position(0), 112u);
  EXPECT_EQ(position(112), 0u);
  EXPECT_EQ(position(113), 14u);
  EXPECT_EQ(position(127), 0u);
}

// ---------------------------------------------------------------------------
// The decoded whole image.

struct WholeImageCase {
  int32_t format, colors;
  int32_t bitsPerPixel;  // of the decoded image, 0 for the format's own
};

using LoaderWholeImageTest = LoaderCaseTest<WholeImageCase>;

TEST_P(LoaderWholeImageTest, PixelsStartAfterTheColourEntries) {
  const WholeImageCase& c = GetParam();
  DblScript script = FileScript(c.format, 5);
  script.wholeImageColors = c.colors;
  script.wholeImageBitsPerPixel = c.bitsPerPixel;
  Describe(0, script);
  if (c.bitsPerPixel != 0) info_.bitsPerPixel = c.bitsPerPixel;
  CheckPixels(true);
  EXPECT_EQ(Load(), FLT_SUCCESS);
  ASSERT_EQ(recorder_.calls.size(), 64u);
  EXPECT_EQ(recorder_.pixelMismatches, 0);
  EXPECT_EQ(recorder_.calls[63].row - recorder_.calls[0].row, 63 * 96 * (info_.bitsPerPixel / 8));
}

const WholeImageCase kWholeImageCases[] = {
    {PCD_FORMAT_RGB24, 0, 0}, {PCD_FORMAT_RGB24, 256, 0},   {PCD_FORMAT_GREY8, 256, 0},
    {PCD_FORMAT_GREY8, 0, 0}, {PCD_FORMAT_PALETTE8, -1, 0}, {PCD_FORMAT_RGB24, 0, 32},
};

INSTANTIATE_TEST_SUITE_P(Table, LoaderWholeImageTest, ::testing::ValuesIn(kWholeImageCases),
                         [](const ::testing::TestParamInfo<WholeImageCase>& info) {
                           return "format" + Num(info.param.format) + "_colours" +
                                  Num(info.param.colors) + "_bits" + Num(info.param.bitsPerPixel);
                         });

// A decoded whole image that holds less than ImageInfo describes (here
// 192 x 128 x 24, rows of 576 bytes) is refused before any row is handed
// out, and given back in the path's order; one that holds more is loaded.
struct ShortImageCase {
  const char* name;
  int32_t width, rows;   // what the block holds and its header states, 0: as asked
  uint32_t extraColors;  // colour entries the header states beyond those held
  uint32_t blockBytes;   // the global block's size, 0: what the header describes
  int32_t result;
};

const ShortImageCase kShortImageCases[] = {
    {"one row fewer", 0, 127, 0, 0, FLT_ERR_FILE_READ},
    {"one pixel narrower", 191, 0, 0, 0, FLT_ERR_FILE_READ},
    {"block one row short", 0, 0, 0, 40 + 127 * 576, FLT_ERR_FILE_READ},
    {"block shorter than a header", 0, 0, 0, 16, FLT_ERR_FILE_READ},
    // 4 x 2^30 bytes of colour entries: 0 in 32-bit arithmetic.
    {"colour entries past the block", 0, 0, 0x40000000u, 0, FLT_ERR_FILE_READ},
    {"more rows than described", 0, 200, 0, 0, FLT_SUCCESS},
    {"block longer than described", 0, 0, 0, 40 + 128 * 576 + 4096, FLT_SUCCESS},
};

using LoaderShortImageTest = LoaderCaseTest<ShortImageCase>;

TEST_P(LoaderShortImageTest, DecodedImageHoldsEveryDescribedRow) {
  const ShortImageCase& c = GetParam();
  DblScript script = FileScript(PCD_FORMAT_RGB24, 5);
  script.wholeImageWidth = c.width;
  script.wholeImageRows = c.rows;
  script.wholeImageExtraColors = c.extraColors;
  script.wholeImageBlockBytes = c.blockBytes;
  Describe(1, script);
  CheckPixels(true);
  EXPECT_EQ(Load(), c.result);
  EXPECT_EQ(Ops(), Concat(kConfigured, {DBL_INIT_BITMAP, DBL_READ_WHOLE_IMAGE,
                                        DBL_RELEASE_WHOLE_IMAGE, DBL_CLOSE}));
  EXPECT_EQ(recorder_.calls.size(), c.result == FLT_SUCCESS ? 128u : 0u);
  EXPECT_EQ(recorder_.pixelMismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, LoaderShortImageTest, ::testing::ValuesIn(kShortImageCases),
                         [](const ::testing::TestParamInfo<ShortImageCase>& info) {
                           return NameOf(info.param.name);
                         });

TEST_F(LoaderTest, ThirtyTwoBitImageOnTheBandPath) {
  Describe(1);
  info_.bitsPerPixel = 32;  // 768 bytes per row: bands of 85 rows
  EXPECT_EQ(Load(), FLT_SUCCESS);
  EXPECT_EQ(Nth(DBL_ALLOCATE, 0).args[0], 4u * 85 * (192 + 4));
  const std::vector<DblCall> reads = CallsOf(DBL_READ_BAND);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].args[3], 768u);
  EXPECT_EQ(reads[1].rect[0], 85);
  EXPECT_EQ(reads[1].rect[2], 128);
  EXPECT_EQ(recorder_.calls.size(), 128u);
}

}  // namespace
