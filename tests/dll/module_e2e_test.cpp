// The module from end to end under wine: fltInfo and fltLoad of the real
// pcdfilter.dll, with our PCDLIB32.dll and TARNKERN.dll beside it in bin/,
// on the hopper sample, by one table of cases (output, rung, rotation).
// Every row the callback receives must be the row the library's own
// decoder, built into this test, gives for the same file, rung, output and
// orientation; where the native build's digest table has the case (24
// bits, rungs 0-3, upright or turned half-way) the rows must also have its
// digest, so the DLLs under wine and the native build agree. A rotation
// other than the sample's is tried on a copy made in the temporary folder.
// Then what a host gets from the library beside the module: the highlight
// rendering it chose, and the damage report after fltLoad.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/byte_sources.h"
#include "decoder/decoder.h"
#include "gtest/gtest.h"
#include "highlight_fixture.h"
#include "hopper_digests.h"
#include "library_options.h"
#include "module_load.h"
#include "pac_fixture.h"
#include "pcdlib.h"
#include "platform/pcd_palette.h"
#include "sample_copy.h"
#include "writer/pac_writer.h"

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

uint64_t Digest(const Rows& rows) {
  uint64_t d = pcd_test::Fnv1a(nullptr, 0);
  for (const std::vector<uint8_t>& row : rows) d = pcd_test::Fnv1a(row.data(), row.size(), d);
  return d;
}

// The rows as the library's decoder gives them, in the order the module
// delivers them: top row first on the band path, the decoded whole image's
// stored order (bottom row first) for orientations read whole.
Rows ReferenceRows(const std::string& path, int rung, pcd::OutputFormat format,
                   int32_t* orientation) {
  Rows rows;
  pcd::Status status = pcd::Status::kOk;
  std::unique_ptr<pcd::Decoder> decoder =
      pcd::Decoder::Open(pcd::OpenFileSource(path.c_str(), &status), format, &status);
  if (!decoder || !pcd::Ok(decoder->SelectRung(rung))) return rows;
  *orientation = decoder->FileOrientation();
  if (!pcd::Ok(decoder->SetOrientation(*orientation))) return rows;
  const int width = decoder->Width();
  const int height = decoder->Height();
  const size_t rowBytes = decoder->RowBytes();
  if ((*orientation & PCD_ORIENTATION_WHOLE_IMAGE_BIT) != 0) {
    std::vector<uint8_t> dib(decoder->WholeImageBytes());
    if (!pcd::Ok(decoder->ReadWholeImage(0, 0, height, width, dib.data()))) return rows;
    uint32_t colors;
    memcpy(&colors, dib.data() + kDibColorCountOffset, 4);
    const uint8_t* pixels = dib.data() + kDibHeaderBytes + pcd_palette::kEntryBytes * colors;
    for (int k = 0; k < height; ++k) {
      rows.emplace_back(pixels + k * rowBytes, pixels + (k + 1) * rowBytes);
    }
  } else {
    std::vector<uint8_t> band(rowBytes * height);
    if (!pcd::Ok(
            decoder->ReadBand(0, 0, height, width, band.data(), static_cast<int32_t>(rowBytes)))) {
      return rows;
    }
    // The band holds its bottom row first.
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = band.data() + (height - 1 - y) * rowBytes;
      rows.emplace_back(row, row + rowBytes);
    }
  }
  return rows;
}

struct Case {
  pcd::OutputFormat format;
  int rung;
  int rotation;  // written into a copy of the sample when not 0
};

// The format's name, as PCDLIB_OUTPUT gives it.
const char* OutputName(pcd::OutputFormat format) {
  return pcd::kOutputFormatNames[static_cast<int>(format)];
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << OutputName(c.format) << " rung " << c.rung << " rotation " << c.rotation;
}

// The native build's digest of the case's rows, or 0 when the table has
// none for it.
uint64_t NativeDigest(const Case& c) {
  if (c.format != pcd::OutputFormat::kRgb24 || c.rung > 3) return 0;
  if (c.rotation == 0) return pcd_test::kHopper[c.rung].bands;
  if (c.rotation == 2) return pcd_test::kHopper[c.rung].halfTurnRows;
  return 0;
}

class ModuleEndToEnd : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    library_options::Clear();
    if (!copy_.empty()) DeleteFileA(copy_.c_str());
  }
  std::string copy_;
};

TEST_P(ModuleEndToEnd, RowsAreTheLibrarysOwnDecode) {
  const Case c = GetParam();
  const std::string sample = sample_copy::SamplePath();
  if (sample.empty()) {
    GTEST_SKIP() << "samples/hopper.pcd not found under PCDFILTER_SHARED_DIR ("
                 << PCDFILTER_SHARED_DIR << ")";
  }
  std::string path = sample;
  if (c.rotation != 0) {
    copy_ = sample_copy::RotatedCopy(sample, c.rotation, "pcdfilter-module-e2e");
    ASSERT_FALSE(copy_.empty()) << "cannot write a rotated copy to the temporary folder";
    path = copy_;
  }
  // The library takes its output from the thread's options when a file is
  // opened (a format's code there is its place in the library's list plus
  // one).
  ASSERT_TRUE(library_options::Set(1 + static_cast<int32_t>(c.format)));

  int32_t orientation = -1;
  const Rows expected = ReferenceRows(path, c.rung, c.format, &orientation);
  ASSERT_FALSE(expected.empty()) << "the library's decoder cannot read " << path;
  ASSERT_NE(expected.front(), expected[expected.size() / 2]) << "the decode shows no picture";

  const pcd_test::LoadedImage image = pcd_test::LoadThroughModule(path.c_str(), c.rung);
  ASSERT_EQ(image.infoResult, FLT_SUCCESS);
  ASSERT_EQ(image.loadResult, FLT_SUCCESS);
  const bool exchanged = PcdOrientationExchanges(orientation);
  EXPECT_EQ(image.info.width, exchanged ? PcdRungHeight(c.rung) : PcdRungWidth(c.rung));
  EXPECT_EQ(image.info.height, exchanged ? PcdRungWidth(c.rung) : PcdRungHeight(c.rung));
  EXPECT_EQ(image.info.bitsPerPixel, c.format == pcd::OutputFormat::kRgb24 ? 24 : 8);
  const int32_t origin = (orientation & PCD_ORIENTATION_WHOLE_IMAGE_BIT) != 0 ? 2 : 0;
  EXPECT_EQ(image.info.rowOrigin, origin);
  EXPECT_EQ(image.rowOrigin, origin);
  EXPECT_EQ(image.width, image.info.width);
  EXPECT_EQ(image.height, image.info.height);

  ASSERT_EQ(image.rows.size(), expected.size());
  int mismatched = 0;
  for (size_t r = 0; r < expected.size(); ++r) {
    EXPECT_EQ(image.indexes[r], static_cast<int32_t>(r));
    if (image.rows[r] != expected[r] && ++mismatched <= 3) {
      ADD_FAILURE() << "row index " << r << " differs from the library's decode";
    }
  }
  EXPECT_EQ(mismatched, 0);
  if (NativeDigest(c) != 0) {
    EXPECT_EQ(Digest(image.rows), NativeDigest(c)) << "the native decode";
  }

  if (c.format != pcd::OutputFormat::kRgb24) {
    EXPECT_EQ(image.colorCount, pcd_palette::kEntries);
    ASSERT_EQ(image.colours.size(), size_t{pcd_palette::kEntries} * pcd_palette::kEntryBytes);
    for (int i = 0; i < pcd_palette::kEntries; ++i) {
      const uint8_t* e = &image.colours[pcd_palette::kEntryBytes * i];
      if (c.format == pcd::OutputFormat::kGrey8) {
        EXPECT_TRUE(e[0] == i && e[1] == i && e[2] == i && e[3] == 0) << "entry " << i;
      } else {
        EXPECT_TRUE(e[0] == pcd_palette::Blue(i) && e[1] == pcd_palette::Green(i) &&
                    e[2] == pcd_palette::Red(i) && e[3] == 0)
            << "entry " << i;
      }
    }
  }
  EXPECT_TRUE(image.kernelBalanced)
      << "the load left memory, a bitmap or a palette with the kernel";
}

// 24 bits at every rung of the digest table on both paths (upright: bands;
// a half turn: read whole), the two 8-bit outputs, and the quarter turns.
constexpr pcd::OutputFormat kRgb = pcd::OutputFormat::kRgb24;
INSTANTIATE_TEST_SUITE_P(Hopper, ModuleEndToEnd,
                         ::testing::Values(Case{kRgb, 0, 0}, Case{kRgb, 1, 0}, Case{kRgb, 2, 0},
                                           Case{kRgb, 3, 0}, Case{kRgb, 0, 2}, Case{kRgb, 1, 2},
                                           Case{kRgb, 2, 2}, Case{kRgb, 3, 2},
                                           Case{pcd::OutputFormat::kGrey8, 3, 0},
                                           Case{pcd::OutputFormat::kPalette8, 3, 0},
                                           Case{kRgb, 2, 1}, Case{pcd::OutputFormat::kGrey8, 1, 3}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(OutputName(info.param.format)) + "_rung" +
                                  std::to_string(info.param.rung) + "_rotation" +
                                  std::to_string(info.param.rotation);
                         });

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
