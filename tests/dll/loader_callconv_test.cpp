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
#include "tests/doubles/doubles.h"

// Calls the standard-call function `fn` with the one argument `arg` while
// ebx, esi, edi and ebp hold known values. Returns fn's result; `*stackMoved`
// receives how far esp moved across the call (0 when fn removed its
// argument) and `*registersKept` 1 when the four registers came back intact.
extern "C" int32_t CallChecked(void* fn, void* arg, int32_t* stackMoved, int32_t* registersKept);
asm(R"(
  .data
  .p2align 2
checkedSavedEsp: .long 0
checkedSavedEbp: .long 0
  .text
  .globl _CallChecked
_CallChecked:
  pushl %ebp
  movl  %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl  8(%ebp), %eax          # fn
  movl  12(%ebp), %ecx         # arg
  movl  %ebp, checkedSavedEbp
  movl  %esp, checkedSavedEsp  # where a standard-call callee leaves esp
  movl  $0x0B0B0B0B, %ebx
  movl  $0x5E5E5E5E, %esi
  movl  $0xD1D1D1D1, %edi
  movl  $0xEBEBEBEB, %ebp
  pushl %ecx
  call  *%eax
  movl  %esp, %edx
  subl  checkedSavedEsp, %edx  # 0, or -4 when the argument was left behind
  xorl  %ecx, %ecx
  cmpl  $0x0B0B0B0B, %ebx
  jne   1f
  cmpl  $0x5E5E5E5E, %esi
  jne   1f
  cmpl  $0xD1D1D1D1, %edi
  jne   1f
  cmpl  $0xEBEBEBEB, %ebp
  jne   1f
  movl  $1, %ecx
1:
  movl  checkedSavedEbp, %ebp
  movl  checkedSavedEsp, %esp
  movl  16(%ebp), %ebx
  movl  %edx, (%ebx)
  movl  20(%ebp), %ebx
  movl  %ecx, (%ebx)
  popl  %edi
  popl  %esi
  popl  %ebx
  popl  %ebp
  ret
)");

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
  g_seen->push_back(Seen{reinterpret_cast<uintptr_t>(&info), info, bitmap, row, flags, index,
                         count, user});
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
  int32_t stackMoved = -1;
  int32_t registersKept = 0;
  EXPECT_EQ(CallChecked(reinterpret_cast<void*>(&fltLoad), &request_, &stackMoved,
                        &registersKept),
            FLT_SUCCESS);
  EXPECT_EQ(stackMoved, 0);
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
  int32_t stackMoved = -1;
  int32_t registersKept = 0;
  EXPECT_EQ(CallChecked(reinterpret_cast<void*>(&fltLoad), &request_, &stackMoved,
                        &registersKept),
            -9);
  EXPECT_EQ(stackMoved, 0);
  EXPECT_EQ(registersKept, 1);
  EXPECT_EQ(seen_.size(), 121u);
}

// 0: the band path; 5: the whole-image path.
INSTANTIATE_TEST_SUITE_P(BothPaths, LoaderCallingConvention, ::testing::Values(0, 5));

}  // namespace
