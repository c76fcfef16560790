// The module from end to end under wine: fltInfo and fltLoad of the real
// pcdfilter.dll, with our PCDLIB32.dll and TARNKERN.dll, on hopper.pcd at
// rungs 0-3, through the band path (the sample as it is) and the
// whole-image path (a copy flagged for a half turn). The rows delivered
// must be the native build's decode, by the digest table. Then what a host
// gets from the library beside the module: the highlight rendering it
// chose, and the damage report after fltLoad.
#include <stdio.h>
#include <stdlib.h>

#include <windows.h>

#include <string>
#include <vector>

#include "../dll/library_options.h"
#include "../dll/sample_copy.h"
#include "gtest/gtest.h"
#include "highlight_fixture.h"
#include "hopper_digests.h"
#include "module_e2e_common.h"
#include "pac_fixture.h"
#include "pcdlib.h"
#include "writer/pac_writer.h"

namespace {

uint64_t Digest(const std::vector<std::vector<uint8_t>>& rows) {
  uint64_t d = pcd_test::Fnv1a(nullptr, 0);
  for (const std::vector<uint8_t>& row : rows) d = pcd_test::Fnv1a(row.data(), row.size(), d);
  return d;
}

class ModuleEndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(ModuleEndToEnd, BandPathDeliversTheNativeDecode) {
  const int rung = GetParam();
  const std::string sample = sample_copy::SamplePath();
  if (sample.empty()) GTEST_SKIP() << "samples/hopper.pcd not found (set PCDFILTER_SHARED_DIR)";
  const pcd_test::LoadedImage image = pcd_test::LoadThroughModule(sample.c_str(), rung);
  ASSERT_EQ(image.infoResult, FLT_SUCCESS);
  EXPECT_EQ(image.info.width, PcdRungWidth(rung));
  EXPECT_EQ(image.info.height, PcdRungHeight(rung));
  EXPECT_EQ(image.info.bitsPerPixel, 24);
  EXPECT_EQ(image.info.rowOrigin, 0);
  ASSERT_EQ(image.loadResult, FLT_SUCCESS);
  EXPECT_EQ(image.rowOrigin, 0);
  ASSERT_EQ(image.rows.size(), static_cast<size_t>(PcdRungHeight(rung)));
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
  EXPECT_EQ(image.info.width, PcdRungWidth(rung)) << "a half turn keeps the size";
  EXPECT_EQ(image.info.height, PcdRungHeight(rung));
  EXPECT_EQ(image.info.rowOrigin, 2);
  ASSERT_EQ(image.loadResult, FLT_SUCCESS);
  EXPECT_EQ(image.rowOrigin, 2);
  ASSERT_EQ(image.rows.size(), static_cast<size_t>(PcdRungHeight(rung)));
  EXPECT_EQ(Digest(image.rows), pcd_test::kHopper[rung].halfTurnRows) << "rung " << rung;
}

INSTANTIATE_TEST_SUITE_P(Rungs, ModuleEndToEnd, ::testing::Values(0, 1, 2, 3));

// Writes `bytes` to a file in the temporary folder, removed at scope end.
class TempPac {
 public:
  TempPac(const char* tag, const std::vector<uint8_t>& bytes) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    path_ = std::string(folder) + tag + "-" + std::to_string(GetCurrentProcessId()) + ".pcd";
    FILE* f = fopen(path_.c_str(), "wb");
    ok_ = f != nullptr && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != nullptr) ok_ = fclose(f) == 0 && ok_;
  }
  ~TempPac() { DeleteFileA(path_.c_str()); }
  bool Ok() const { return ok_; }
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
  bool ok_ = false;
};

// The rolloff rendering chosen by the host for its thread reaches the rows
// fltLoad delivers: the fixture's ramp has its shoulder.
TEST(ModuleHost, HighlightsOptionReachesTheLoadedRows) {
  TempPac file("pcdlib-module-highlights", pcd_test::MakeHighlightPac());
  ASSERT_TRUE(file.Ok());
  uint8_t ramp[2][256];
  for (int roll = 0; roll < 2; ++roll) {
    ASSERT_TRUE(library_options::Set(kPcdFromEnvironment,
                                     roll ? kPcdHighlightsRolloff : kPcdHighlightsClip));
    const pcd_test::LoadedImage image = pcd_test::LoadThroughModule(file.Path(), 3);
    ASSERT_TRUE(library_options::Clear());
    ASSERT_EQ(image.loadResult, FLT_SUCCESS);
    ASSERT_EQ(image.rows.size(), 512u);
    for (int x = 0; x < 768; x += 3) ramp[roll][x / 3] = image.rows[100][3 * x];
  }
  EXPECT_EQ(pcd_test::RampProblems(ramp[1], ramp[0]), "");
}

// After fltLoad the host asks the library, by name, what the file needed:
// a photo-like 16Base file cut half-way through its 16Base stream.
TEST(ModuleHost, DamageReportAfterLoadingACutFile) {
  HMODULE library = GetModuleHandleA("PCDLIB32.dll");
  ASSERT_NE(library, nullptr) << "the module binds PCDLIB32.dll";
  const PcdGetDamageReportFn damageReport = reinterpret_cast<PcdGetDamageReportFn>(
      reinterpret_cast<void*>(GetProcAddress(library, kPcdGetDamageReportName)));
  ASSERT_NE(damageReport, nullptr);
  pcd::WrittenPac pac;
  ASSERT_TRUE(
      pcd::WriteImagePac(pcd::SyntheticPicture("photo", 3072, 2048), pcd::WriterOptions(), &pac));
  const size_t stream16 = pac.bytes.size() - pac.stream16Bytes;
  pac.bytes.resize(stream16 + pac.stream16Bytes / 2);
  TempPac file("pcdlib-module-cut", pac.bytes);
  ASSERT_TRUE(file.Ok());

  const pcd_test::LoadedImage image = pcd_test::LoadThroughModule(file.Path(), 5);
  ASSERT_EQ(image.loadResult, FLT_SUCCESS) << "a cut file still loads";
  ASSERT_EQ(image.rows.size(), 2048u);
  PcdDamageReport report;
  memset(&report, 0, sizeof report);
  report.structBytes = sizeof report;
  ASSERT_TRUE(PcdSucceeded(damageReport(&report)));
  printf("the library's damage report: %s\n", report.words);
  EXPECT_EQ(report.fileClosed, 1u);
  EXPECT_EQ(report.rowsInLevel[kPcdLevel16Base], 2048);
  EXPECT_GT(report.rowsRebuilt[kPcdLevel16Base], 800);
  EXPECT_LT(report.rowsRebuilt[kPcdLevel16Base], 1248);
  EXPECT_EQ(report.rowsRebuilt[kPcdLevel4Base], 0);
  EXPECT_EQ(report.levelsWithheld, 0u);
  EXPECT_EQ(report.endedEarly, 1u);
}

}  // namespace
