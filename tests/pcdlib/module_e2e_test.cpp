// The module from end to end under wine: fltInfo and fltLoad of the real
// pcdfilter.dll, with our PCDLIB32.dll and TARNKERN.dll, on hopper.pcd at
// rungs 0-3, through the band path (the sample as it is) and the
// whole-image path (a copy flagged for a half turn). The rows delivered
// must be the native build's decode, by the digest table.
#include <stdio.h>
#include <stdlib.h>

#include <windows.h>

#include <string>
#include <vector>

#include "../dll/sample_copy.h"
#include "gtest/gtest.h"
#include "hopper_digests.h"
#include "module_e2e_common.h"
#include "pac_fixture.h"

namespace {

uint64_t Digest(const std::vector<std::vector<uint8_t>>& rows) {
  uint64_t d = pcd_test::Fnv1a(nullptr, 0);
  for (const std::vector<uint8_t>& row : rows) d = pcd_test::Fnv1a(row.data(), row.size(), d);
  return d;
}

class ModuleEndToEnd : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { _putenv("PCDLIB_OUTPUT="); }
};

TEST_P(ModuleEndToEnd, BandPathDeliversTheNativeDecode) {
  const int rung = GetParam();
  const std::string sample = sample_copy::SamplePath();
  if (sample.empty()) GTEST_SKIP() << "samples/hopper.pcd not found (set PCDFILTER_SHARED_DIR)";
  const pcd_test::LoadedImage image = pcd_test::LoadThroughModule(sample.c_str(), rung);
  ASSERT_EQ(image.infoResult, FLT_SUCCESS);
  EXPECT_EQ(image.info.width, 96 << rung);
  EXPECT_EQ(image.info.height, 64 << rung);
  EXPECT_EQ(image.info.bitsPerPixel, 24);
  EXPECT_EQ(image.info.rowOrigin, 0);
  ASSERT_EQ(image.loadResult, FLT_SUCCESS);
  EXPECT_EQ(image.rowOrigin, 0);
  ASSERT_EQ(image.rows.size(), static_cast<size_t>(64 << rung));
  EXPECT_EQ(Digest(image.rows), pcd_test::kHopper[rung].bands) << "rung " << rung;
}

TEST_P(ModuleEndToEnd, WholeImagePathDeliversTheNativeDecode) {
  const int rung = GetParam();
  const std::string sample = sample_copy::SamplePath();
  if (sample.empty()) GTEST_SKIP() << "samples/hopper.pcd not found (set PCDFILTER_SHARED_DIR)";
  const std::string copy = sample_copy::RotatedCopy(sample, 2, "pcdlib-module-e2e");
  ASSERT_FALSE(copy.empty()) << "cannot write to the temporary folder";
  const pcd_test::LoadedImage image = pcd_test::LoadThroughModule(copy.c_str(), rung);
  DeleteFileA(copy.c_str());
  ASSERT_EQ(image.infoResult, FLT_SUCCESS);
  EXPECT_EQ(image.info.width, 96 << rung) << "a half turn keeps the size";
  EXPECT_EQ(image.info.height, 64 << rung);
  EXPECT_EQ(image.info.rowOrigin, 2);
  ASSERT_EQ(image.loadResult, FLT_SUCCESS);
  EXPECT_EQ(image.rowOrigin, 2);
  ASSERT_EQ(image.rows.size(), static_cast<size_t>(64 << rung));
  EXPECT_EQ(Digest(image.rows), pcd_test::kHopper[rung].halfTurnRows) << "rung " << rung;
}

INSTANTIATE_TEST_SUITE_P(Rungs, ModuleEndToEnd, ::testing::Values(0, 1, 2, 3));

}  // namespace
