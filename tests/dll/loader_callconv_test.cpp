// fltLoad's calling conventions on the real pcdfilter.dll under wine, with
// the double DLLs beside it: fltLoad itself is standard-call (it removes its
// one argument and keeps the caller's registers), and the host's
// RowCallback is called with seven arguments in the C convention, which the
// caller removes after every call.
#include <stdint.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "plugin/filter_api.h"
#include "tests/dll/call_marked.h"
#include "tests/doubles/doubles.h"

namespace {

// What the callback saw on each call: its seven arguments and where the
// caller had put the first of them on the stack.
struct Seen {
  uintptr_t firstArgumentAt;
  ImageInfo* info;
  BitmapDesc* bitmap;
  const uint8_t* row;
  int32_t flags;
  int32_t index;
  int32_t count;
  uint32_t user;
};
std::vector<Seen>* g_seen = nullptr;
int32_t g_stopAt = -1;

int32_t __cdecl Callback(ImageInfo* info, BitmapDesc* bitmap, const uint8_t* row, int32_t flags,
                         int32_t index, int32_t count, uint32_t user) {
  g_seen->push_back(
      Seen{reinterpret_cast<uintptr_t>(&info), info, bitmap, row, flags, index, count, user});
  return index == g_stopAt ? -9 : FLT_SUCCESS;
}

class LoaderCallingConvention : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    g_seen = &seen_;
    g_stopAt = -1;
    DblScript script = dblDefaultScript();
    script.orientation = GetParam();
    dblReset(&script);
    InfoRequest describe;
    memset(&describe, 0, sizeof describe);
    describe.fileName = "doubled.pcd";
    describe.info = &info_;
    describe.resolution = 1;  // 192 x 128 x 24: two bands on the band path
    ASSERT_EQ(fltInfo(&describe), FLT_SUCCESS);
    memset(&bitmap_, 0, sizeof bitmap_);
    bitmap_.bitsPerPixel = 24;
    memset(&request_, 0, sizeof request_);
    request_.fileName = "doubled.pcd";
    request_.bitmap = &bitmap_;
    request_.rowCallback = Callback;
    request_.userData = 0x600DF00Du;
    request_.info = &info_;
  }
  void TearDown() override {
    g_seen = nullptr;
    const DblBalance balance = dblGetBalance();
    EXPECT_EQ(balance.openHandles, 0);
    EXPECT_EQ(balance.wholeImages, 0);
    EXPECT_EQ(balance.locks, 0);
    EXPECT_EQ(balance.allocations, 0);
  }

  ImageInfo info_;
  BitmapDesc bitmap_;
  LoadRequest request_;
  std::vector<Seen> seen_;
};

TEST_P(LoaderCallingConvention, FltLoadRemovesItsArgumentAndKeepsRegisters) {
  int32_t bytesLeft = -1;
  int32_t registersKept = 0;
  const uint32_t argument = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&request_));
  EXPECT_EQ(
      CallMarked(reinterpret_cast<const void*>(&fltLoad), &argument, 1, &bytesLeft, &registersKept),
      static_cast<uint32_t>(FLT_SUCCESS));
  EXPECT_EQ(bytesLeft, 0);
  EXPECT_EQ(registersKept, 1);
  EXPECT_EQ(seen_.size(), 128u);
}

TEST_P(LoaderCallingConvention, CallbackGetsSevenCdeclArgumentsOnABalancedStack) {
  EXPECT_EQ(fltLoad(&request_), FLT_SUCCESS);
  ASSERT_EQ(seen_.size(), 128u);
  for (const Seen& s : seen_) {
    SCOPED_TRACE(s.index);
    // Every call finds its arguments at the same place: the loader removes
    // the seven after each call, as the C convention has the caller do.
    EXPECT_EQ(s.firstArgumentAt, seen_[0].firstArgumentAt);
    EXPECT_EQ(s.info, &info_);
    EXPECT_EQ(s.bitmap, &bitmap_);
    EXPECT_NE(s.row, nullptr);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.user, 0x600DF00Du);
  }
  for (int32_t r = 0; r < 128; ++r) EXPECT_EQ(seen_[r].index, r);
  EXPECT_EQ(seen_[0].flags, 7);
  EXPECT_EQ(seen_[64].flags, 3);
  EXPECT_EQ(seen_[127].flags, 11);
}

TEST_P(LoaderCallingConvention, StopValueComesBackThroughTheStdcallReturn) {
  g_stopAt = 120;
  int32_t bytesLeft = -1;
  int32_t registersKept = 0;
  const uint32_t argument = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&request_));
  EXPECT_EQ(
      CallMarked(reinterpret_cast<const void*>(&fltLoad), &argument, 1, &bytesLeft, &registersKept),
      static_cast<uint32_t>(-9));
  EXPECT_EQ(bytesLeft, 0);
  EXPECT_EQ(registersKept, 1);
  EXPECT_EQ(seen_.size(), 121u);
}

// 0: the band path; 5: the whole-image path.
INSTANTIATE_TEST_SUITE_P(BothPaths, LoaderCallingConvention, ::testing::Values(0, 5));

}  // namespace
