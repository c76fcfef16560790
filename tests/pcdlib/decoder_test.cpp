// Tests of the decoder core: opening, plain levels and rung 0, the colour,
// grey and palette conversions, orientation and both reads.
#include <math.h>
#include <stdio.h>

#include <memory>
#include <vector>

#include "core/byte_sources.h"
#include "core/output_stage.h"
#include "decoder/decoder.h"
#include "decoder/rungs.h"
#include "gtest/gtest.h"
#include "pac_fixture.h"
#include "platform/pcd_palette.h"

namespace {

using pcd::Decoder;
using pcd::Highlights;
using pcd::OutputFormat;
using pcd::Status;
using pcd_test::MakePac;

std::unique_ptr<pcd::ByteSource> Memory(std::vector<uint8_t> bytes) {
  return std::unique_ptr<pcd::ByteSource>(new pcd::MemoryByteSource(std::move(bytes)));
}

std::unique_ptr<Decoder> OpenDecoder(std::vector<uint8_t> bytes,
                                     OutputFormat format = OutputFormat::kRgb24) {
  Status status;
  return Decoder::Open(Memory(std::move(bytes)), format, &status);
}

// Counts the bytes read through it, and can fail every read past a point.
class CountingSource : public pcd::ByteSource {
 public:
  explicit CountingSource(std::vector<uint8_t> bytes) : inner_(std::move(bytes)) {}
  uint64_t Size() const override { return inner_.Size(); }
  size_t ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset + n > failFrom_) return 0;
    bytesRead_ += n;
    return inner_.ReadAt(offset, out, n);
  }
  uint64_t bytesRead_ = 0;
  uint64_t failFrom_ = ~uint64_t{0};

 private:
  pcd::MemoryByteSource inner_;
};

// A decoder of MakePac() reading through a CountingSource, left in `*counter`.
std::unique_ptr<Decoder> OpenCounted(CountingSource** counter) {
  *counter = new CountingSource(MakePac());
  Status status;
  return Decoder::Open(std::unique_ptr<pcd::ByteSource>(*counter), OutputFormat::kRgb24, &status);
}

// --- Opening -------------------------------------------------------------

TEST(ImagePacOpen, RefusesWhatIsNoImagePac) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> wrongSignature = MakePac();
  wrongSignature[0x806] = 'X';
  std::vector<uint8_t> overview = MakePac();
  memcpy(&overview[0x800], "PCD_OPA", 7);
  std::vector<uint8_t> shortByOne = MakePac();
  shortByOne.resize(pcd::kMinOpenBytes - 1);
  std::vector<uint8_t> headerOnly = MakePac();
  headerOnly.resize(0x1000);
  const Case cases[] = {
      {"empty", {}},
      {"shorter than the signature", std::vector<uint8_t>(0x805, 0)},
      {"zeros", std::vector<uint8_t>(385 * 2048, 0)},
      {"wrong signature", wrongSignature},
      {"overview pack", overview},
      {"one byte short of Base/16", shortByOne},
      {"header sectors only", headerOnly},
  };
  for (const Case& c : cases) {
    Status status = Status::kOk;
    EXPECT_EQ(pcd::ImagePac::Open(Memory(c.bytes), &status), nullptr) << c.what;
    EXPECT_EQ(status, Status::kNotAnImagePac) << c.what;
  }
}

TEST(ImagePacOpen, ReadsTheAttributeBlock) {
  std::vector<uint8_t> bytes = MakePac(0x09);
  bytes[0xE03] = 0x02;
  bytes[0xE04] = 0xE3;
  bytes.resize(pcd::kMinImagePacBytes);  // the exact minimum is enough
  Status status;
  std::unique_ptr<pcd::ImagePac> pac = pcd::ImagePac::Open(Memory(bytes), &status);
  ASSERT_NE(pac, nullptr);
  EXPECT_EQ(pac->Rotation(), 1);
  EXPECT_EQ(pac->Attribute(), 0x09);
  EXPECT_EQ(pac->Stop4(), 739);
  EXPECT_EQ(pac->FileSize(), pcd::kMinImagePacBytes);
}

TEST(FileSource, RefusesDirectoriesAndMissingFiles) {
  Status status = Status::kOk;
  EXPECT_EQ(pcd::OpenFileSource(".", &status), nullptr);
  EXPECT_EQ(pcd::OpenFileSource("/no/such/file.pcd", &status), nullptr);
  EXPECT_EQ(pcd::OpenFileSource("", &status), nullptr);
  EXPECT_EQ(pcd::OpenFileSource(nullptr, &status), nullptr);
}

// A file that claims more than it holds is refused when the levels are
// asked for, never read past.
TEST(Rungs, HeaderThatLiesAboutItsLevelsHoldsOnlyThePlainOnes) {
  for (uint8_t attribute : {uint8_t{0x04}, uint8_t{0x08}, uint8_t{0x0C}}) {
    std::vector<uint8_t> bytes = MakePac(attribute);
    bytes[0xE03] = 0x03;  // stop4 far past the end of the file
    Status status;
    std::unique_ptr<pcd::ImagePac> pac = pcd::ImagePac::Open(Memory(bytes), &status);
    ASSERT_NE(pac, nullptr);
    for (int rung = 0; rung < 4; ++rung) EXPECT_NE(pcd::OpenRung(*pac, rung, &status), nullptr);
    for (int rung : {4, 5}) {
      EXPECT_EQ(pcd::OpenRung(*pac, rung, &status), nullptr) << int{attribute};
      EXPECT_EQ(status, Status::kNotHeld);
    }
  }
}

// --- Plain levels and rung 0 ---------------------------------------------

TEST(Rungs, PlainLevelsReadTheirRowPairs) {
  Status status;
  std::unique_ptr<pcd::ImagePac> pac = pcd::ImagePac::Open(Memory(MakePac()), &status);
  ASSERT_NE(pac, nullptr);
  for (int rung = 1; rung <= 3; ++rung) {
    const pcd::PlainLevel level = static_cast<pcd::PlainLevel>(rung - 1);
    std::unique_ptr<pcd::YccSource> source = pcd::OpenRung(*pac, rung, &status);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->Width(), PcdRungWidth(rung));
    ASSERT_EQ(source->Height(), PcdRungHeight(rung));
    const int w = source->Width();
    std::vector<uint8_t> y(w), c1(w / 2), c2(w / 2);
    // Out of order on purpose: the last row, the first, one in between.
    for (int row : {source->Height() - 1, 0, 77}) {
      ASSERT_EQ(source->ReadLuma(row, y.data()), Status::kOk);
      ASSERT_EQ(source->ReadChroma(row / 2, c1.data(), c2.data()), Status::kOk);
      for (int x = 0; x < w; ++x) ASSERT_EQ(y[x], pcd_test::Pattern(level, pcd_test::kY, x, row));
      for (int x = 0; x < w / 2; ++x) {
        ASSERT_EQ(c1[x], pcd_test::Pattern(level, pcd_test::kC1, x, row / 2));
        ASSERT_EQ(c2[x], pcd_test::Pattern(level, pcd_test::kC2, x, row / 2));
      }
    }
    EXPECT_EQ(source->ReadLuma(source->Height(), y.data()), Status::kBadArgument);
    EXPECT_EQ(source->ReadChroma(source->Height() / 2, c1.data(), c2.data()), Status::kBadArgument);
  }
}

// Sample (x, y) of the fixture's Base/16 plane `plane`.
uint8_t Base16At(pcd_test::Plane plane, int x, int y) {
  return pcd_test::Pattern(pcd::kBase16, plane, x, y);
}

// Rung 0 luma at (x, y): the rounded mean of its 2 x 2 block of Base/16.
int RungZeroLuma(int x, int y) {
  const auto at = [](int u, int v) { return Base16At(pcd_test::kY, u, v); };
  return (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
          at(2 * x + 1, 2 * y + 1) + 2) /
         4;
}

// Rung 0: luma is Base/16 halved with a 2 x 2 box filter (rounded mean);
// chroma is Base/16's own 96 x 64 planes, one sample per pixel.
TEST(Rungs, RungZeroHalvesBase16LumaAndKeepsItsChroma) {
  Status status;
  std::unique_ptr<pcd::ImagePac> pac = pcd::ImagePac::Open(Memory(MakePac()), &status);
  std::unique_ptr<pcd::YccSource> source = pcd::OpenRung(*pac, 0, &status);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->Width(), 96);
  ASSERT_EQ(source->Height(), 64);
  ASSERT_TRUE(source->FullSizeChroma());
  std::vector<uint8_t> y(96), c1(96), c2(96);
  for (int row = 0; row < 64; ++row) {
    ASSERT_EQ(source->ReadLuma(row, y.data()), Status::kOk);
    ASSERT_EQ(source->ReadChroma(row, c1.data(), c2.data()), Status::kOk);
    for (int x = 0; x < 96; ++x) {
      ASSERT_EQ(y[x], RungZeroLuma(x, row)) << x << "," << row;
      ASSERT_EQ(c1[x], Base16At(pcd_test::kC1, x, row)) << x << "," << row;
      ASSERT_EQ(c2[x], Base16At(pcd_test::kC2, x, row)) << x << "," << row;
    }
  }
  EXPECT_EQ(source->ReadChroma(64, c1.data(), c2.data()), Status::kBadArgument);
}

// The rung 0 picture in each output: every pixel is its own luma and chroma
// sample converted, with no chroma up-sampling (which would blend chroma
// rows and columns of this varying pattern).
TEST(Rungs, RungZeroPixelsUseTheirOwnChromaSample) {
  for (OutputFormat format :
       {OutputFormat::kRgb24, OutputFormat::kGrey8, OutputFormat::kPalette8}) {
    std::unique_ptr<Decoder> decoder = OpenDecoder(MakePac(), format);
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->SelectRung(0), Status::kOk);
    const int bpp = pcd::BytesPerPixel(format);
    std::vector<uint8_t> band(64 * 96 * bpp);
    ASSERT_EQ(decoder->ReadBand(0, 0, 64, 96, band.data(), 96 * bpp), Status::kOk);
    for (int y = 0; y < 64; ++y) {
      const uint8_t* row = &band[(63 - y) * 96 * bpp];
      for (int x = 0; x < 96; ++x) {
        const uint8_t luma = static_cast<uint8_t>(RungZeroLuma(x, y));
        uint8_t bgr[3];
        pcd::YccToBgr(luma, Base16At(pcd_test::kC1, x, y), Base16At(pcd_test::kC2, x, y), bgr);
        if (format == OutputFormat::kRgb24) {
          ASSERT_EQ(memcmp(row + 3 * x, bgr, 3), 0) << x << "," << y;
        } else if (format == OutputFormat::kGrey8) {
          ASSERT_EQ(row[x], pcd::LumaToGrey(luma)) << x << "," << y;
        } else {
          ASSERT_EQ(row[x], pcd::DitherToPalette(bgr[2], bgr[1], bgr[0], x, y)) << x << "," << y;
        }
      }
    }
  }
}

// --- Conversions -----------------------------------------------------------

// Every (Y, C1, C2) triple against the formula in double precision. The
// integer form is the exact rounding; doubles may only disagree where the
// exact value is a tie, which the integer form rounds up.
TEST(Conversion, ColourEqualsTheRoundedFormulaForEveryTriple) {
  long ties = 0;
  for (int y = 0; y < 256; ++y) {
    for (int c1 = 0; c1 < 256; ++c1) {
      for (int c2 = 0; c2 < 256; ++c2) {
        const double lin[3] = {
            1.3584 * y + 2.2179 * (c1 - 156),
            1.3584 * y - 0.4302726 * (c1 - 156) - 0.9271435 * (c2 - 137),
            1.3584 * y + 1.8215 * (c2 - 137),
        };
        uint8_t bgr[3];
        pcd::YccToBgr(static_cast<uint8_t>(y), static_cast<uint8_t>(c1), static_cast<uint8_t>(c2),
                      bgr);
        for (int i = 0; i < 3; ++i) {
          const double expected = fmin(255.0, fmax(0.0, floor(lin[i] + 0.5)));
          if (bgr[i] == expected) continue;
          const double fraction = lin[i] - floor(lin[i]);
          ASSERT_LT(fabs(fraction - 0.5), 1e-9)
              << "Y " << y << " C1 " << c1 << " C2 " << c2 << " channel " << i;
          ASSERT_EQ(bgr[i], fmin(255.0, ceil(lin[i]))) << "a tie rounds up";
          ++ties;
        }
      }
    }
  }
  EXPECT_LT(ties, 1000);
}

TEST(Conversion, KnownColours) {
  struct Case {
    uint8_t y, c1, c2;
    uint8_t b, g, r;
  };
  const Case cases[] = {
      {0, 156, 137, 0, 0, 0},          // black
      {188, 156, 137, 255, 255, 255},  // 255.4: the lowest white
      {187, 156, 137, 254, 254, 254},  // 254.02
      {100, 156, 137, 136, 136, 136},  // 135.84
      {100, 255, 137, 255, 93, 136},   // B 355.4 clipped; G 135.84 - 42.597
      {100, 156, 0, 136, 255, 0},      // R -113.7 clipped; G 135.84 + 127.02
  };
  for (const Case& c : cases) {
    uint8_t bgr[3];
    pcd::YccToBgr(c.y, c.c1, c.c2, bgr);
    EXPECT_EQ(bgr[0], c.b) << int{c.y} << " " << int{c.c1} << " " << int{c.c2};
    EXPECT_EQ(bgr[1], c.g) << int{c.y} << " " << int{c.c1} << " " << int{c.c2};
    EXPECT_EQ(bgr[2], c.r) << int{c.y} << " " << int{c.c1} << " " << int{c.c2};
  }
}

TEST(Conversion, GreyIsLumaThroughTheGain) {
  for (int y = 0; y < 256; ++y) {
    const double expected = fmin(255.0, floor(1.3584 * y + 0.5));
    EXPECT_EQ(pcd::LumaToGrey(static_cast<uint8_t>(y)), expected) << y;
  }
  EXPECT_EQ(pcd::LumaToGrey(187), 254);
  EXPECT_EQ(pcd::LumaToGrey(188), 255);
}

// A palette colour maps to its own index at every dither position; other
// colours average, over the 4 x 4 tile, to within a sixteenth of a palette
// step of their value.
TEST(Conversion, PaletteDitherKeepsPaletteColoursAndAveragesOthers) {
  for (int index = 0; index < 256; ++index) {
    for (int pos = 0; pos < 16; ++pos) {
      ASSERT_EQ(pcd::DitherToPalette(pcd_palette::Red(index), pcd_palette::Green(index),
                                     pcd_palette::Blue(index), pos % 4, pos / 4),
                index)
          << index << " at " << pos;
    }
  }
  for (int v = 0; v < 256; ++v) {
    double red = 0, blue = 0;
    for (int pos = 0; pos < 16; ++pos) {
      const uint8_t index = pcd::DitherToPalette(static_cast<uint8_t>(v), 0,
                                                 static_cast<uint8_t>(v), pos % 4, pos / 4);
      red += pcd_palette::Red(index) / 16.0;
      blue += pcd_palette::Blue(index) / 16.0;
    }
    EXPECT_NEAR(red, v, 255.0 / 7 / 16 + 1) << v;
    EXPECT_NEAR(blue, v, 255.0 / 3 / 16 + 1) << v;
  }
}

TEST(Conversion, OutputSetting) {
  EXPECT_EQ(pcd::ParseOutputFormat(nullptr), OutputFormat::kRgb24);
  EXPECT_EQ(pcd::ParseOutputFormat(""), OutputFormat::kRgb24);
  EXPECT_EQ(pcd::ParseOutputFormat("rgb24"), OutputFormat::kRgb24);
  EXPECT_EQ(pcd::ParseOutputFormat("grey8"), OutputFormat::kGrey8);
  EXPECT_EQ(pcd::ParseOutputFormat("palette8"), OutputFormat::kPalette8);
  EXPECT_EQ(pcd::ParseOutputFormat("GREY8"), OutputFormat::kRgb24);
  EXPECT_EQ(pcd::FormatCode(OutputFormat::kRgb24), 0);
  EXPECT_EQ(pcd::FormatCode(OutputFormat::kGrey8), 10);
  EXPECT_EQ(pcd::FormatCode(OutputFormat::kPalette8), 13);
}

// Rows of a flat-chroma fixture: the pixels are the single-sample
// conversion of each (Y, C1, C2), in blue-green-red order.
TEST(Conversion, RowsUseTheFullSizeChroma) {
  auto planes = [](pcd::PlainLevel, pcd_test::Plane plane, int x, int y) -> uint8_t {
    if (plane == pcd_test::kY) return static_cast<uint8_t>(x + y);
    return plane == pcd_test::kC1 ? 100 : 200;
  };
  for (OutputFormat format :
       {OutputFormat::kRgb24, OutputFormat::kGrey8, OutputFormat::kPalette8}) {
    std::unique_ptr<Decoder> decoder = OpenDecoder(MakePac(0, planes), format);
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->SelectRung(1), Status::kOk);
    const int bpp = pcd::BytesPerPixel(format);
    std::vector<uint8_t> band(128 * 192 * bpp);
    ASSERT_EQ(decoder->ReadBand(0, 0, 128, 192, band.data(), 192 * bpp), Status::kOk);
    for (int y = 0; y < 128; ++y) {
      const uint8_t* row = &band[(127 - y) * 192 * bpp];
      for (int x = 0; x < 192; ++x) {
        uint8_t bgr[3];
        pcd::YccToBgr(static_cast<uint8_t>(x + y), 100, 200, bgr);
        if (format == OutputFormat::kRgb24) {
          ASSERT_EQ(memcmp(row + 3 * x, bgr, 3), 0) << x << "," << y;
        } else if (format == OutputFormat::kGrey8) {
          ASSERT_EQ(row[x], pcd::LumaToGrey(static_cast<uint8_t>(x + y)));
        } else {
          ASSERT_EQ(row[x], pcd::DitherToPalette(bgr[2], bgr[1], bgr[0], x, y));
        }
      }
    }
  }
}

// --- Orientation and the two reads -----------------------------------------

TEST(Orientation, CodesFromRotationBits) {
  const int32_t expected[4] = {0, 4, 5, 7};
  for (int rotation = 0; rotation < 4; ++rotation) {
    std::unique_ptr<Decoder> decoder = OpenDecoder(MakePac(static_cast<uint8_t>(0x10 | rotation)));
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->FileOrientation(), expected[rotation]) << rotation;
    EXPECT_EQ(decoder->Orientation(), 0) << "nothing turned before set orientation";
  }
}

TEST(Orientation, SetRefusesUnknownCodesAndExchangesSizes) {
  std::unique_ptr<Decoder> decoder = OpenDecoder(MakePac());
  for (int32_t code : {1, 2, 3, 6, 8, 12, -1, 0x10004}) {
    EXPECT_EQ(decoder->SetOrientation(code), Status::kBadArgument) << code;
    EXPECT_EQ(decoder->Orientation(), 0);
  }
  const struct {
    int32_t code;
    int width, height;
  } cases[] = {{0, 768, 512}, {4, 512, 768}, {5, 768, 512}, {7, 512, 768}};
  for (const auto& c : cases) {
    ASSERT_EQ(decoder->SetOrientation(c.code), Status::kOk);
    EXPECT_EQ(decoder->Width(), c.width) << c.code;
    EXPECT_EQ(decoder->Height(), c.height) << c.code;
  }
}

// The whole image at each turn, pixel by pixel against the unturned one:
// delivered pixel (x', y') of a turn comes from stored pixel (x, y), in
// every output format and with the highlight shoulder (the quarter turns
// convert 24-bit samples after turning them, the 8-bit formats before).
TEST(Orientation, WholeImageIsTurned) {
  const struct {
    OutputFormat format;
    Highlights highlights;
  } cases[] = {{OutputFormat::kRgb24, Highlights::kClip},
               {OutputFormat::kRgb24, Highlights::kRolloff},
               {OutputFormat::kGrey8, Highlights::kClip},
               {OutputFormat::kPalette8, Highlights::kClip},
               {OutputFormat::kYcc24, Highlights::kClip}};
  for (const auto& c : cases) {
    const OutputFormat format = c.format;
    SCOPED_TRACE(pcd::kOutputFormatNames[static_cast<int>(format)]);
    SCOPED_TRACE(pcd::kHighlightsNames[static_cast<int>(c.highlights)]);
    Status status;
    std::unique_ptr<Decoder> decoder =
        Decoder::Open(Memory(MakePac()), format, c.highlights, &status);
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->SelectRung(2), Status::kOk);  // two strips of stored rows
    const int w = 384, h = 256, bpp = pcd::BytesPerPixel(format);
    std::vector<uint8_t> stored(decoder->WholeImageBytes());
    ASSERT_EQ(decoder->ReadWholeImage(0, 0, h, w, stored.data()), Status::kOk);
    const size_t pixelStart = stored.size() - static_cast<size_t>(w) * h * bpp;
    // Pixel (x, y), y counted from the top, of a bottom-up bitmap.
    auto pixel = [&](const std::vector<uint8_t>& dib, int width, int height, int x, int y) {
      return &dib[pixelStart + (static_cast<size_t>(height - 1 - y) * width + x) * bpp];
    };
    for (int32_t code : {4, 5, 7}) {
      ASSERT_EQ(decoder->SetOrientation(code), Status::kOk);
      const int ow = decoder->Width(), oh = decoder->Height();
      std::vector<uint8_t> turned(decoder->WholeImageBytes());
      ASSERT_EQ(decoder->ReadWholeImage(0, 0, oh, ow, turned.data()), Status::kOk);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          int tx = x, ty = y;
          if (code == 4) tx = y, ty = w - 1 - x;          // counter-clockwise
          if (code == 5) tx = w - 1 - x, ty = h - 1 - y;  // half turn
          if (code == 7) tx = h - 1 - y, ty = x;          // clockwise
          ASSERT_EQ(memcmp(pixel(turned, ow, oh, tx, ty), pixel(stored, w, h, x, y), bpp), 0)
              << "code " << code << " at " << x << "," << y;
        }
      }
    }
    ASSERT_EQ(decoder->SetOrientation(0), Status::kOk);
  }
}

TEST(WholeImage, HeaderAndColourEntries) {
  const struct {
    OutputFormat format;
    int bits;
    uint32_t colors;
  } cases[] = {{OutputFormat::kRgb24, 24, 0},
               {OutputFormat::kGrey8, 8, 256},
               {OutputFormat::kPalette8, 8, 256}};
  auto le32 = [](const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
  };
  for (const auto& c : cases) {
    std::unique_ptr<Decoder> decoder = OpenDecoder(MakePac(), c.format);
    ASSERT_EQ(decoder->SelectRung(0), Status::kOk);
    ASSERT_EQ(decoder->SetOrientation(7), Status::kOk);
    std::vector<uint8_t> dib(decoder->WholeImageBytes());
    ASSERT_EQ(dib.size(), 40 + 4 * c.colors + 96 * 64 * c.bits / 8);
    ASSERT_EQ(decoder->ReadWholeImage(0, 0, 96, 64, dib.data()), Status::kOk);
    EXPECT_EQ(le32(&dib[0]), 40u);
    EXPECT_EQ(le32(&dib[4]), 64u);  // turned: 64 wide, 96 high
    EXPECT_EQ(le32(&dib[8]), 96u);  // positive: bottom row first
    EXPECT_EQ(dib[12] | dib[13] << 8, 1);
    EXPECT_EQ(dib[14] | dib[15] << 8, c.bits);
    EXPECT_EQ(le32(&dib[16]), 0u);
    EXPECT_EQ(le32(&dib[32]), c.colors);
    for (uint32_t i = 0; i < c.colors; ++i) {
      const uint8_t* e = &dib[40 + 4 * i];
      if (c.format == OutputFormat::kGrey8) {
        EXPECT_TRUE(e[0] == i && e[1] == i && e[2] == i) << i;
      } else {
        EXPECT_EQ(e[0], pcd_palette::Blue(i)) << i;
        EXPECT_EQ(e[1], pcd_palette::Green(i)) << i;
        EXPECT_EQ(e[2], pcd_palette::Red(i)) << i;
      }
      EXPECT_EQ(e[3], 0) << i;
    }
  }
}

TEST(WholeImage, RefusesAnyRectangleButTheWholePicture) {
  std::unique_ptr<Decoder> decoder = OpenDecoder(MakePac());
  std::vector<uint8_t> dib(decoder->WholeImageBytes());
  const int rects[][4] = {{0, 0, 511, 768}, {1, 0, 512, 768}, {0, 1, 512, 768},
                          {0, 0, 512, 767}, {0, 0, 768, 512}, {0, 0, 513, 768}};
  for (const auto& r : rects) {
    EXPECT_EQ(decoder->ReadWholeImage(r[0], r[1], r[2], r[3], dib.data()), Status::kBadArgument)
        << r[0] << " " << r[1] << " " << r[2] << " " << r[3];
  }
  EXPECT_EQ(decoder->ReadWholeImage(0, 0, 512, 768, nullptr), Status::kBadArgument);
  ASSERT_EQ(decoder->SetOrientation(4), Status::kOk);
  EXPECT_EQ(decoder->ReadWholeImage(0, 0, 512, 768, dib.data()), Status::kBadArgument);
  EXPECT_EQ(decoder->ReadWholeImage(0, 0, 768, 512, dib.data()), Status::kOk);
}

TEST(ReadBand, RefusalTable) {
  std::unique_ptr<Decoder> decoder = OpenDecoder(MakePac());
  std::vector<uint8_t> buffer(3 * 768 * 600);
  const struct {
    const char* what;
    int top, left, bottom, right, stride;
  } cases[] = {
      {"left not 0", 0, 1, 10, 768, 2304},
      {"right short of the width", 0, 0, 10, 767, 2304},
      {"right past the width", 0, 0, 10, 769, 2304},
      {"negative top", -1, 0, 10, 768, 2304},
      {"bottom past the image", 500, 0, 513, 768, 2304},
      {"bottom above top", 10, 0, 9, 768, 2304},
      {"stride below a row", 0, 0, 10, 768, 2303},
      {"negative stride", 0, 0, 10, 768, -2304},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoder->ReadBand(c.top, c.left, c.bottom, c.right, buffer.data(), c.stride),
              Status::kBadArgument)
        << c.what;
  }
  EXPECT_EQ(decoder->ReadBand(0, 0, 10, 768, nullptr, 2304), Status::kBadArgument);
  if (sizeof(size_t) == 4) {
    // 512 rows 2^31 bytes apart cannot be addressed: refused before any
    // row offset wraps around.
    EXPECT_EQ(decoder->ReadBand(0, 0, 512, 768, buffer.data(), INT32_MAX), Status::kBadArgument);
  }
  for (int32_t code : {4, 5, 7}) {
    ASSERT_EQ(decoder->SetOrientation(code), Status::kOk);
    EXPECT_EQ(decoder->ReadBand(0, 0, 10, decoder->Width(), buffer.data(), 2304),
              Status::kBadArgument)
        << "orientation " << code << " is read whole";
  }
}

// Bands equal the whole image, row for row, at every rung and format, and
// a stride wider than the row leaves the gap alone.
TEST(ReadBand, BandsEqualTheWholeImage) {
  for (OutputFormat format :
       {OutputFormat::kRgb24, OutputFormat::kGrey8, OutputFormat::kPalette8}) {
    std::unique_ptr<Decoder> decoder = OpenDecoder(MakePac(), format);
    for (int rung = 0; rung <= 3; ++rung) {
      ASSERT_EQ(decoder->SelectRung(rung), Status::kOk);
      const int w = decoder->Width(), h = decoder->Height(), row = decoder->RowBytes();
      std::vector<uint8_t> dib(decoder->WholeImageBytes());
      ASSERT_EQ(decoder->ReadWholeImage(0, 0, h, w, dib.data()), Status::kOk);
      const uint8_t* pixels = dib.data() + dib.size() - static_cast<size_t>(row) * h;
      const int rows = 37, stride = row + 5;
      std::vector<uint8_t> band(static_cast<size_t>(stride) * rows, 0xA5);
      for (int top = 0; top < h; top += rows) {
        const int bottom = top + rows < h ? top + rows : h;
        ASSERT_EQ(decoder->ReadBand(top, 0, bottom, w, band.data(), stride), Status::kOk);
        for (int y = top; y < bottom; ++y) {
          const uint8_t* got = &band[static_cast<size_t>(bottom - 1 - y) * stride];
          ASSERT_EQ(memcmp(got, pixels + static_cast<size_t>(h - 1 - y) * row, row), 0)
              << "rung " << rung << " row " << y;
          for (int k = row; k < stride; ++k) ASSERT_EQ(got[k], 0xA5);
        }
      }
    }
  }
}

// Reading the image top to bottom in bands reads each byte of its level
// once; going back to an earlier row is allowed.
TEST(ReadBand, TopToBottomReadsTheLevelOnce) {
  CountingSource* counter = nullptr;
  std::unique_ptr<Decoder> decoder = OpenCounted(&counter);
  ASSERT_NE(decoder, nullptr);
  const uint64_t header = counter->bytesRead_;
  std::vector<uint8_t> band(65536);
  const int rows = 65536 / 2304;
  for (int top = 0; top < 512; top += rows) {
    const int bottom = top + rows < 512 ? top + rows : 512;
    ASSERT_EQ(decoder->ReadBand(top, 0, bottom, 768, band.data(), 2304), Status::kOk);
  }
  EXPECT_EQ(counter->bytesRead_ - header, 768u * 512 * 3 / 2);
  ASSERT_EQ(decoder->ReadBand(0, 0, 10, 768, band.data(), 2304), Status::kOk);
}

// A read error part-way through is a refusal, and the decoder keeps working
// for rows it can read.
TEST(ReadBand, ReadErrorIsARefusal) {
  CountingSource* counter = nullptr;
  std::unique_ptr<Decoder> decoder = OpenCounted(&counter);
  ASSERT_NE(decoder, nullptr);
  counter->failFrom_ = 96 * 2048 + 300000;
  std::vector<uint8_t> band(2304 * 512);
  EXPECT_NE(decoder->ReadBand(0, 0, 512, 768, band.data(), 2304), Status::kOk);
  std::vector<uint8_t> dib(decoder->WholeImageBytes());
  EXPECT_NE(decoder->ReadWholeImage(0, 0, 512, 768, dib.data()), Status::kOk);
  EXPECT_EQ(decoder->ReadBand(0, 0, 64, 768, band.data(), 2304), Status::kOk);
}

TEST(Rungs, SelectRefusesWhatIsNotHeldAndKeepsTheRungInForce) {
  std::unique_ptr<Decoder> decoder = OpenDecoder(MakePac());
  EXPECT_EQ(decoder->Rung(), 3);
  ASSERT_EQ(decoder->SelectRung(1), Status::kOk);
  for (int rung : {4, 5, 6, -1, 100}) {
    EXPECT_EQ(decoder->SelectRung(rung), Status::kNotHeld) << rung;
    EXPECT_EQ(decoder->Rung(), 1);
    EXPECT_EQ(decoder->Width(), 192);
  }
}

}  // namespace
