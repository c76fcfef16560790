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

#include "gtest/gtest.h"
#include "hopper_digests.h"
#include "module_e2e_common.h"
#include "pac_fixture.h"

namespace {

std::string Sample() {
  const std::string path = std::string(PCDFILTER_SHARED_DIR) + "/samples/hopper.pcd";
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  fclose(f);
  return path;
}

// hopper.pcd with rotation bits 2 (a half turn), in the temporary folder.
std::string HalfTurnCopy(const std::string& sample) {
  FILE* in = fopen(sample.c_str(), "rb");
  if (in == nullptr) return "";
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(in);
  bytes[0xE02] = static_cast<uint8_t>((bytes[0xE02] & ~3) | 2);
  char dir[MAX_PATH];
  if (GetTempPathA(sizeof dir, dir) == 0) return "";
  const std::string path =
      std::string(dir) + "pcdlib-module-e2e-" + std::to_string(GetCurrentProcessId()) + ".pcd";
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) return "";
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  fclose(out);
  return ok ? path : "";
}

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
  const std::string sample = Sample();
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
  const std::string sample = Sample();
  if (sample.empty()) GTEST_SKIP() << "samples/hopper.pcd not found (set PCDFILTER_SHARED_DIR)";
  const std::string copy = HalfTurnCopy(sample);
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
