// The doubles themselves, called directly: the module's tests trust the
// band layout, the decoded whole image and the balance counts, so a fault
// here would hide one in the module.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "tests/doubles/double_ops.h"
#include "tests/unit/harness.h"

namespace {

using DoublesSelfTest = DoublesTest;

// Exercises the test doubles through their own entry points, checking pixel layout, status values
// and the counts of handles, locks and allocations. A test that needs other behaviour passes a
// script to Use before it calls OpenAt. The caller must close the handle OpenAt returns, because
// the balance counts it as open until then.
PcdHandle OpenAt(int32_t rung) {
  PcdHandle h = 0;
  EXPECT_TRUE(PcdSucceeded(dblOpOpen("x", &h)));
  EXPECT_TRUE(PcdSucceeded(dblOpSelectResolution(h, rung)));
  return h;
}

TEST_F(DoublesSelfTest, ReadBandPutsTheBandsBottomRowFirstAtTheStride) {
  PcdHandle h = OpenAt(0);  // 96 x 64, 24-bit
  const int32_t stride = 96 * 3 + 8;
  std::vector<uint8_t> buffer(stride * 4, 0xEE);
  BandRect rect = {10, 0, 14, 96};
  ASSERT_TRUE(PcdSucceeded(dblOpReadBand(h, &rect, buffer.data(), stride)));
  // The rectangle runs top, left, bottom, right with the bottom exclusive, so the band is rows 10
  // to 13 and row 13 comes first.
  for (int k = 0; k < 4; ++k) {
    const int32_t row = 13 - k;
    EXPECT_EQ(buffer[k * stride + 0], dblPixel(row, 0));
    EXPECT_EQ(buffer[k * stride + 287], dblPixel(row, 287));
    EXPECT_EQ(buffer[k * stride + 288], 0xEE) << "the padding past the row is left alone";
  }
  const BandRect bad[] = {
      {-1, 0, 3, 96}, {0, 1, 3, 96}, {5, 0, 5, 96}, {60, 0, 65, 96}, {0, 0, 3, 95}};
  // Refused in turn: a negative top, a left edge other than 0, an empty band, a bottom past 64 and
  // a right edge short of 96.
  for (BandRect r : bad) EXPECT_FALSE(PcdSucceeded(dblOpReadBand(h, &r, buffer.data(), stride)));
  EXPECT_FALSE(PcdSucceeded(dblOpReadBand(h, &rect, buffer.data(), 96 * 3 - 1)));
  dblOpClose(h);
}

TEST_F(DoublesSelfTest, TheWholeImageIsABottomUpPackedBitmap) {
  DblScript s = dblDefaultScript();
  s.formatCode = PCD_FORMAT_GREY8;
  s.orientation = 4;  // 64 x 96
  Use(s);
  PcdHandle h = OpenAt(0);
  BandRect rect = {0, 0, 96, 64};
  PcdImageHandle image = nullptr;
  ASSERT_TRUE(PcdSucceeded(dblOpReadWholeImage(h, &rect, &image)));
  const uint8_t* dib = static_cast<const uint8_t*>(GlobalLock(image));
  ASSERT_NE(dib, nullptr);
  int32_t header[10];
  memcpy(header, dib, sizeof header);
  EXPECT_EQ(header[0], 40);
  EXPECT_EQ(header[1], 64);
  EXPECT_EQ(header[2], 96);
  EXPECT_EQ(header[3] >> 16, 8);
  EXPECT_EQ(header[8], 256) << "colour count at byte 32";
  // The palette of 256 four-byte entries follows the 40-byte header. Rows of 64 bytes are already
  // a multiple of four and need no padding, so the top row starts at 64 * 95.
  const uint8_t* pixels = dib + 40 + 4 * 256;
  EXPECT_EQ(pixels[0], dblPixel(95, 0)) << "the bottom row comes first";
  EXPECT_EQ(pixels[63], dblPixel(95, 63));
  EXPECT_EQ(pixels[64 * 95], dblPixel(0, 0));
  EXPECT_EQ(dblGetBalance().locks, 1);
  GlobalUnlock(image);
  EXPECT_EQ(dblGetBalance().locks, 0);
  EXPECT_EQ(dblGetBalance().wholeImages, 1);
  dblOpReleaseWholeImage(image);
  EXPECT_EQ(dblGetBalance().wholeImages, 0);
  dblOpClose(h);
}

TEST_F(DoublesSelfTest, AWholeImageThatCannotBeLockedAndOneReleasedLocked) {
  DblScript s = dblDefaultScript();
  s.globalLockFails = 1;
  Use(s);
  PcdHandle h = OpenAt(0);
  BandRect rect = {0, 0, 64, 96};
  PcdImageHandle image = nullptr;
  ASSERT_TRUE(PcdSucceeded(dblOpReadWholeImage(h, &rect, &image)));
  EXPECT_EQ(GlobalLock(image), nullptr);
  dblOpReleaseWholeImage(image);

  Use(dblDefaultScript());
  h = OpenAt(0);
  ASSERT_TRUE(PcdSucceeded(dblOpReadWholeImage(h, &rect, &image)));
  ASSERT_NE(GlobalLock(image), nullptr);
  dblOpReleaseWholeImage(image);
  dblOpClose(h);
  EXPECT_EQ(dblGetBalance().locks, 1) << "released while still locked";
  // The test ends with a lock still counted, so the fixture's balance check is turned off.
  skipBalanceCheck_ = true;
}

TEST_F(DoublesSelfTest, TheBalanceCatchesLeaksAndStrayCalls) {
  PcdHandle h = OpenAt(3);
  void* a = dblOpAllocate(16);
  ASSERT_NE(a, nullptr);
  DblBalance b = dblGetBalance();
  EXPECT_EQ(b.openHandles, 1);
  EXPECT_EQ(b.allocations, 1);
  dblOpRelease(a);
  dblOpClose(h);
  // The balance is a snapshot and must be fetched again after the releases.
  b = dblGetBalance();
  EXPECT_EQ(b.openHandles, 0);
  EXPECT_EQ(b.allocations, 0);
  EXPECT_EQ(b.strayCalls, 0);
  dblOpClose(h);
  dblOpRelease(a);
  EXPECT_EQ(dblGetBalance().strayCalls, 2) << "a second close and a second release";
  skipBalanceCheck_ = true;
}

TEST_F(DoublesSelfTest, StatusesCarryTheScriptsUpperHalf) {
  PcdHandle h = 0;
  const PcdStatus ok = dblOpOpen("x", &h);
  // The upper half is nonzero even on success, so callers must use PcdSucceeded; comparing with 0
  // would take this for a failure.
  EXPECT_EQ(ok, 0xBEEF0000u);
  int32_t r = -1;
  EXPECT_EQ(dblOpQueryResolution(h, &r), 0xBEEF0000u);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(dblOpSelectResolution(h, 6), 0xBEEF0001u);
  dblOpClose(h);
}

}  // namespace
