// fltLoad from end to end under wine: the real pcdfilter.dll with our own
// PCDLIB32.dll and TARNKERN.dll (all three in bin/) loads the hopper sample,
// and every row it hands the callback must be the row the library's own
// decoder produces for the same file, rung, output format and orientation.
// Orientations that are read whole are tried on a copy of the sample with
// another rotation in its attribute byte, made in the temporary folder.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/byte_sources.h"
#include "decoder/decoder.h"
#include "library_options.h"
#include "platform/pcd_library.h"
#include "platform/pcd_palette.h"
#include "plugin/filter_api.h"
#include "sample_copy.h"
#include "tarnkern/tarnkern.h"

namespace {

using sample_copy::RotatedCopy;
using sample_copy::SamplePath;

// The rows as the library's decoder gives them: top row first on the band
// path, in the decoded whole image's stored order for orientations read
// whole.
std::vector<std::vector<uint8_t>> ReferenceRows(const std::string& path, int rung,
                                                pcd::OutputFormat format, int32_t* orientation) {
  std::vector<std::vector<uint8_t>> rows;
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
    memcpy(&colors, dib.data() + 32, 4);
    const uint8_t* pixels = dib.data() + 40 + 4 * colors;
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

struct Delivered {
  size_t rowBytes = 0;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<int32_t> indexes;
};
Delivered* g_delivered = nullptr;

int32_t __cdecl KeepRow(ImageInfo*, BitmapDesc*, const uint8_t* row, int32_t, int32_t index,
                        int32_t, uint32_t) {
  g_delivered->rows.emplace_back(row, row + g_delivered->rowBytes);
  g_delivered->indexes.push_back(index);
  return FLT_SUCCESS;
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

class LoaderEndToEnd : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    library_options::Clear();
    if (!copy_.empty()) DeleteFileA(copy_.c_str());
  }
  std::string copy_;
};

TEST_P(LoaderEndToEnd, RowsAreTheLibrarysOwnDecode) {
  const Case c = GetParam();
  const std::string sample = SamplePath();
  if (sample.empty()) {
    GTEST_SKIP() << "samples/hopper.pcd not found under PCDFILTER_SHARED_DIR ("
                 << PCDFILTER_SHARED_DIR << ")";
  }
  std::string path = sample;
  if (c.rotation != 0) {
    copy_ = RotatedCopy(sample, c.rotation, "pcdfilter-loader-e2e");
    ASSERT_FALSE(copy_.empty()) << "cannot write a rotated copy to the temporary folder";
    path = copy_;
  }
  // The library takes its output format from the thread's options when a
  // file is opened.
  // (A format's code there is its place in the library's list plus one.)
  ASSERT_TRUE(library_options::Set(1 + static_cast<int32_t>(c.format)));

  int32_t orientation = -1;
  const std::vector<std::vector<uint8_t>> expected =
      ReferenceRows(path, c.rung, c.format, &orientation);
  ASSERT_FALSE(expected.empty()) << "the library's decoder cannot read " << path;
  ASSERT_NE(expected.front(), expected[expected.size() / 2]) << "the decode shows no picture";

  ImageInfo info;
  memset(&info, 0, sizeof info);
  InfoRequest describe;
  memset(&describe, 0, sizeof describe);
  describe.fileName = path.c_str();
  describe.info = &info;
  describe.resolution = c.rung;
  ASSERT_EQ(fltInfo(&describe), FLT_SUCCESS);
  ASSERT_EQ(info.height, static_cast<int32_t>(expected.size()));

  TkCounts before;
  TkGetCounts(&before);
  TkBitmap bitmap;
  memset(&bitmap, 0, sizeof bitmap);
  bitmap.bitsPerPixel = info.bitsPerPixel;
  Delivered delivered;
  delivered.rowBytes = expected[0].size();
  g_delivered = &delivered;
  LoadRequest load;
  memset(&load, 0, sizeof load);
  load.fileName = path.c_str();
  load.bitmap = AsBitmapDesc(&bitmap);
  load.rowCallback = KeepRow;
  load.info = &info;
  EXPECT_EQ(fltLoad(&load), FLT_SUCCESS);
  g_delivered = nullptr;

  const bool whole = (orientation & PCD_ORIENTATION_WHOLE_IMAGE_BIT) != 0;
  EXPECT_EQ(bitmap.rowOrigin, whole ? 2 : 0);
  EXPECT_EQ(bitmap.width, info.width);
  EXPECT_EQ(bitmap.height, info.height);
  ASSERT_EQ(delivered.rows.size(), expected.size());
  int mismatched = 0;
  for (size_t r = 0; r < expected.size(); ++r) {
    EXPECT_EQ(delivered.indexes[r], static_cast<int32_t>(r));
    if (delivered.rows[r] != expected[r] && ++mismatched <= 3) {
      ADD_FAILURE() << "row index " << r << " differs from the library's decode";
    }
  }
  EXPECT_EQ(mismatched, 0);

  if (c.format != pcd::OutputFormat::kRgb24) {
    EXPECT_EQ(bitmap.colorCount, 256);
    uint8_t entries[4 * kTkPaletteEntries];
    EXPECT_EQ(TkReadPalette(bitmap.palette, entries), 256);
    for (int i = 0; i < 256; ++i) {
      const uint8_t* e = entries + 4 * i;
      if (c.format == pcd::OutputFormat::kGrey8) {
        EXPECT_TRUE(e[0] == i && e[1] == i && e[2] == i && e[3] == 0) << "entry " << i;
      } else {
        EXPECT_TRUE(e[0] == pcd_palette::Blue(i) && e[1] == pcd_palette::Green(i) &&
                    e[2] == pcd_palette::Red(i) && e[3] == 0)
            << "entry " << i;
      }
    }
    TkFreePalette(bitmap.palette);
  }
  TkFreeBitmap(&bitmap);
  // The band buffer went back to the kernel.
  TkCounts after;
  TkGetCounts(&after);
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.bitmaps, before.bitmaps);
  EXPECT_EQ(after.palettes, before.palettes);
}

INSTANTIATE_TEST_SUITE_P(
    Hopper, LoaderEndToEnd,
    ::testing::Values(Case{pcd::OutputFormat::kRgb24, 0, 0}, Case{pcd::OutputFormat::kRgb24, 1, 0},
                      Case{pcd::OutputFormat::kRgb24, 2, 0}, Case{pcd::OutputFormat::kRgb24, 3, 0},
                      Case{pcd::OutputFormat::kGrey8, 3, 0},
                      Case{pcd::OutputFormat::kPalette8, 3, 0},
                      Case{pcd::OutputFormat::kRgb24, 3, 2}, Case{pcd::OutputFormat::kRgb24, 2, 1},
                      Case{pcd::OutputFormat::kGrey8, 1, 3}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(OutputName(info.param.format)) + "_rung" +
             std::to_string(info.param.rung) + "_rotation" + std::to_string(info.param.rotation);
    });

}  // namespace
