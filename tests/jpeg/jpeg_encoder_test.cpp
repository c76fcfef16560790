// Our JPEG encoder's parts: the vector kernels against the scalar ones
// byte for byte, the DCT against the exact transform, the quantiser's
// division against exact rounding for every coefficient and step, Huffman
// tables made to measure, strips joined against the whole image, and the
// header's segments. Built natively and for win32 (run under wine), so
// both compilers' vector code is checked; levels the processor lacks are
// skipped, saying so. Whether other decoders read the files is the
// Python test's (jpeg_decoders_test.py).
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "imagewrite/jpeg/jpeg_encoder.h"
#include "imagewrite/jpeg/jpeg_kernels.h"
#include "imagewrite/jpeg/jpeg_tables.h"

namespace {

using namespace imagewrite::jpeg;

// Random bytes with runs of the extremes mixed in, so that the largest
// coefficients (and the steepest edges) come up often.
std::vector<uint8_t> RandomBytes(std::mt19937* rng, size_t n) {
  std::vector<uint8_t> v(n);
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 5);
  for (size_t i = 0; i < n; ++i) {
    switch (kind(*rng)) {
      case 0: v[i] = 0; break;
      case 1: v[i] = 255; break;
      case 2: v[i] = i > 0 ? v[i - 1] : 128; break;
      default: v[i] = static_cast<uint8_t>(byte(*rng)); break;
    }
  }
  return v;
}

// Random samples (1/64 levels, -8192..8191) made so.
std::vector<int16_t> RandomSamples(std::mt19937* rng, size_t n) {
  const std::vector<uint8_t> bytes = RandomBytes(rng, n);
  std::vector<int16_t> samples(n);
  for (size_t i = 0; i < n; ++i) {
    const int fraction = bytes[i] == 0 || bytes[i] == 255 ? 0 : (*rng)() % 64;
    samples[i] = static_cast<int16_t>(GreySample(bytes[i]) + fraction);
  }
  return samples;
}

Quantiser QuantiserFor(int quality, bool chroma) {
  uint8_t steps[64];
  ScaleQuantTable(chroma ? kChromaQuant : kLumaQuant, quality, steps);
  Quantiser q;
  MakeQuantiser(steps, &q);
  return q;
}

bool SameBlocks(const std::vector<Block>& a, const std::vector<Block>& b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(Block)) == 0;
}

class KernelsTest : public testing::TestWithParam<SimdLevel> {
 protected:
  void SetUp() override {
    if (JpegKernelsFor(GetParam()).level != GetParam()) {
      GTEST_SKIP() << "this processor has no " << common::SimdLevelName(GetParam());
    }
  }
  const JpegKernels& Vector() const { return JpegKernelsFor(GetParam()); }
  const JpegKernels& Scalar() const { return JpegKernelsFor(SimdLevel::kScalar); }
};

TEST_P(KernelsTest, TransformMatchesScalar) {
  std::mt19937 rng(7);
  for (int quality : {1, 50, 92, 100}) {
    for (bool chroma : {false, true}) {
      const Quantiser q = QuantiserFor(quality, chroma);
      // Every count up to 5 (the AVX2 kernel's pairs and its odd block),
      // at an odd offset and a stride wider than the blocks.
      for (int count = 1; count <= 5; ++count) {
        const int32_t stride = 8 * count + 3;
        for (int trial = 0; trial < 40; ++trial) {
          const std::vector<int16_t> samples = RandomSamples(&rng, 8 * stride + 1);
          std::vector<Block> a(count), b(count);
          Scalar().transform(samples.data() + 1, stride, count, &q, a.data());
          Vector().transform(samples.data() + 1, stride, count, &q, b.data());
          ASSERT_TRUE(SameBlocks(a, b)) << "quality " << quality << ", count " << count;
        }
      }
    }
  }
  // Flat blocks at the extremes and a checkerboard (the largest AC).
  const Quantiser q = QuantiserFor(100, false);
  for (int pattern = 0; pattern < 3; ++pattern) {
    std::vector<int16_t> samples(64);
    for (int i = 0; i < 64; ++i) {
      samples[i] = pattern == 0 ? -8192 : pattern == 1 ? 8191 : ((i / 8 + i) % 2 ? 8191 : -8192);
    }
    std::vector<Block> a(1), b(1);
    Scalar().transform(samples.data(), 8, 1, &q, a.data());
    Vector().transform(samples.data(), 8, 1, &q, b.data());
    EXPECT_TRUE(SameBlocks(a, b)) << "pattern " << pattern;
  }
}

TEST_P(KernelsTest, ColourConversionMatchesScalar) {
  std::mt19937 rng(11);
  for (int32_t pixels : {16, 32, 48, 400}) {
    for (bool bgr : {false, true}) {
      const std::vector<uint8_t> row0 = RandomBytes(&rng, 3 * pixels + 1);
      const std::vector<uint8_t> row1 = RandomBytes(&rng, 3 * pixels);
      std::vector<int16_t> out[2];
      for (int v = 0; v < 2; ++v) {
        const JpegKernels& k = v == 0 ? Scalar() : Vector();
        out[v].assign(7 * pixels, 0);
        int16_t* o = out[v].data();
        k.convert420(row0.data() + 1, row1.data(), pixels, bgr, o, o + pixels, o + 2 * pixels,
                     o + 2 * pixels + pixels / 2);
        k.convert444(row0.data() + 1, pixels, bgr, o + 4 * pixels, o + 5 * pixels, o + 6 * pixels);
      }
      EXPECT_EQ(out[0], out[1]) << pixels << " pixels, bgr " << bgr;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, KernelsTest, testing::Values(SimdLevel::kSse2, SimdLevel::kAvx2),
                         [](const testing::TestParamInfo<SimdLevel>& info) {
                           return std::string(common::SimdLevelName(info.param));
                         });

// With steps of 1 the quantised coefficients are the DCT's rounded to
// integers: within one of the exact transform's, and equal to it nearly
// everywhere (they differ only where the exact value lies near a half; on
// these blocks about 1 in 20).
TEST(Dct, AgreesWithTheExactTransform) {
  const double kPi = 3.14159265358979323846, kSqrtHalf = 0.70710678118654752440;
  std::mt19937 rng(3);
  const Quantiser q = QuantiserFor(100, false);
  int total = 0, exact = 0;
  for (int trial = 0; trial < 500; ++trial) {
    const std::vector<int16_t> samples = RandomSamples(&rng, 64);
    Block block;
    TransformScalar(samples.data(), 8, 1, &q, &block);
    for (int k = 0; k < 64; ++k) {
      const int u = kZigzag[k] % 8, v = kZigzag[k] / 8;
      double sum = 0;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          sum += samples[8 * y + x] / 64.0 * cos((2 * x + 1) * u * kPi / 16) *
                 cos((2 * y + 1) * v * kPi / 16);
        }
      }
      const double f = sum * (u == 0 ? kSqrtHalf : 1.0) * (v == 0 ? kSqrtHalf : 1.0) / 4;
      const long want = lround(f);
      ASSERT_LE(labs(block.zz[k] - want), 1) << "coefficient " << k << " of trial " << trial;
      ++total;
      exact += block.zz[k] == want;
    }
  }
  EXPECT_GT(exact, total * 93 / 100);
}

// The two multiplications divide exactly: every coefficient the DCT can
// give (16 times the value, up to about 16400) by every step there is,
// rounded half away from zero.
TEST(Quantiser, DividesExactlyForEveryStep) {
  for (int step = 1; step <= 255; ++step) {
    uint8_t steps[64];
    std::fill(steps, steps + 64, static_cast<uint8_t>(step));
    Quantiser q;
    MakeQuantiser(steps, &q);
    const int divisor = 16 * step;
    for (int c = -16800; c <= 16800; ++c) {
      const int magnitude = (abs(c) + divisor / 2) / divisor;
      const int want = c < 0 ? -magnitude : magnitude;
      const int got = Quantise(static_cast<int16_t>(c), q, 0);
      if (got != want) FAIL() << c << " / " << divisor << ": " << got << ", not " << want;
    }
  }
}

TEST(QuantTables, ScaleByQuality) {
  uint8_t t[64];
  ScaleQuantTable(kLumaQuant, 50, t);
  EXPECT_EQ(0, memcmp(t, kLumaQuant, 64));
  ScaleQuantTable(kLumaQuant, 100, t);
  EXPECT_TRUE(std::all_of(t, t + 64, [](uint8_t s) { return s == 1; }));
  ScaleQuantTable(kLumaQuant, 1, t);  // 5000 per cent, kept baseline
  EXPECT_TRUE(std::all_of(t, t + 64, [](uint8_t s) { return s == 255; }));
  ScaleQuantTable(kChromaQuant, 75, t);  // half: 17 -> 9 (8.5 rounded up), 99 -> 50
  EXPECT_EQ(9, t[0]);
  EXPECT_EQ(50, t[63]);
}

// Checks a table made to measure: prefix-free with room to spare (the
// all-ones code of the longest length unused), no code beyond 16 bits,
// a code for exactly the symbols counted; returns the bits it spends.
uint64_t CheckTable(const uint32_t counts[256], const HuffmanTableDef& def) {
  HuffmanCodes codes;
  CodesFromTable(def, &codes);
  uint64_t kraft = 0;  // in units of 2^-16
  uint64_t bits = 0;
  int longest = 0;
  for (int s = 0; s < 256; ++s) {
    if (counts[s] > 0) {
      EXPECT_GT(codes.length[s], 0) << "symbol " << s << " has no code";
    }
    if (codes.length[s] == 0) continue;
    EXPECT_LE(codes.length[s], 16);
    kraft += 1u << (16 - codes.length[s]);
    bits += static_cast<uint64_t>(counts[s]) * codes.length[s];
    longest = std::max<int>(longest, codes.length[s]);
    EXPECT_NE(codes.code[s], (1u << codes.length[s]) - 1) << "symbol " << s << " is all ones";
  }
  EXPECT_LT(kraft, 1u << 16);
  int listed = 0;
  for (int i = 0; i < 16; ++i) listed += def.counts[i];
  EXPECT_EQ(listed, def.symbolCount);
  return bits;
}

TEST(Huffman, TablesMadeToMeasure) {
  struct Case {
    const char* name;
    std::vector<uint32_t> counts;  // of symbols 0, 1, 2, ...
  };
  std::vector<uint32_t> fibonacci(40);  // a tree 39 deep unless limited
  fibonacci[0] = fibonacci[1] = 1;
  for (size_t i = 2; i < fibonacci.size(); ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  std::vector<uint32_t> flat(256, 1000);
  const Case cases[] = {
      {"nothing counted", {}},  {"one symbol", {0, 0, 5}}, {"two symbols", {7, 1}},
      {"fibonacci", fibonacci}, {"all 256 alike", flat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t counts[256] = {};
    std::copy(c.counts.begin(), c.counts.end(), counts);
    HuffmanTableDef def;
    TableFromCounts(counts, &def);
    CheckTable(counts, def);
    if (c.counts.empty()) {
      EXPECT_EQ(1, def.symbolCount);
    }
  }
}

// On the symbols of a real picture, the table made to measure spends no
// more bits than the example table (which suits any picture).
TEST(Huffman, MeasuredTableBeatsTheExample) {
  std::mt19937 rng(5);
  const int32_t w = 96, h = 64;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        pixels[(y * w + x) * 3 + c] = static_cast<uint8_t>((x * (c + 1) + y * 2 + rng() % 9) & 255);
      }
    }
  }
  Encoder e;
  std::string error;
  ASSERT_TRUE(e.Start(w, h, PixelOrder::kRgb, EncoderSettings(), &error)) << error;
  std::vector<const uint8_t*> rows;
  for (int32_t y = 0; y < h; ++y) rows.push_back(pixels.data() + y * w * 3);
  HuffmanTables measured, standard;
  StandardTables(&standard);
  SymbolCounts counts;
  std::vector<uint8_t> bytes;
  e.EncodeStrip(0, e.McuRows(), rows.data(), standard, &bytes, &counts);
  TablesFromCounts(counts, &measured);
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    const uint64_t ours = CheckTable(counts.of[t], measured.defs[t]);
    uint64_t example = 0;
    for (int s = 0; s < 256; ++s)
      example += uint64_t{counts.of[t][s]} * standard.codes[t].length[s];
    EXPECT_LE(ours, example);
  }
}

// An image of `w` x `h` in `order`, made of gradients and noise.
std::vector<uint8_t> Picture(int32_t w, int32_t h, PixelOrder order, uint32_t seed) {
  std::mt19937 rng(seed);
  const int bpp = order == PixelOrder::kGrey ? 1 : 3;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * bpp);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int c = 0; c < bpp; ++c) {
        pixels[(static_cast<size_t>(y) * w + x) * bpp + c] =
            static_cast<uint8_t>((x * 3 + y * (c + 1) * 2 + rng() % 31) & 255);
      }
    }
  }
  return pixels;
}

std::vector<const uint8_t*> RowsOf(const Encoder& e, const std::vector<uint8_t>& pixels) {
  std::vector<const uint8_t*> rows;
  const size_t rowBytes = static_cast<size_t>(e.Width()) * e.BytesPerPixel();
  for (int32_t y = 0; y < e.Height(); ++y) rows.push_back(pixels.data() + y * rowBytes);
  return rows;
}

// The whole image's bytes from strips cut at `cuts` (rows of MCUs), each
// encoded on its own with the example tables, or with `measured`, counted
// and recoded with tables made to measure.
std::vector<uint8_t> EncodeInStrips(const Encoder& e, const std::vector<uint8_t>& pixels,
                                    std::vector<int32_t> cuts, bool measured) {
  const std::vector<const uint8_t*> rows = RowsOf(e, pixels);
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(e.McuRows());
  HuffmanTables standard;
  StandardTables(&standard);
  std::vector<std::vector<uint8_t>> strips(cuts.size() - 1);
  SymbolCounts counts;
  for (size_t s = 0; s + 1 < cuts.size(); ++s) {
    e.EncodeStrip(cuts[s], cuts[s + 1] - cuts[s], rows.data() + cuts[s] * e.McuHeight(), standard,
                  &strips[s], &counts);
  }
  std::vector<uint8_t> bytes;
  HuffmanTables tables;
  TablesFromCounts(counts, &tables);
  for (size_t s = 0; s + 1 < cuts.size(); ++s) {
    if (!measured) {
      bytes.insert(bytes.end(), strips[s].begin(), strips[s].end());
    } else if (!e.RecodeStrip(cuts[s], cuts[s + 1] - cuts[s], strips[s].data(), strips[s].size(),
                              standard, tables, &bytes)) {
      ADD_FAILURE() << "strip " << s << " not recoded";
    }
  }
  return bytes;
}

TEST(Encoder, StripsJoinToTheWholeImage) {
  struct Case {
    int32_t w, h;
    PixelOrder order;
    Chroma chroma;
  };
  const Case cases[] = {
      {1, 1, PixelOrder::kRgb, Chroma::kHalf},      {17, 9, PixelOrder::kRgb, Chroma::kHalf},
      {100, 37, PixelOrder::kBgr, Chroma::kHalf},   {33, 70, PixelOrder::kRgb, Chroma::kFull},
      {300, 203, PixelOrder::kGrey, Chroma::kHalf}, {47, 129, PixelOrder::kBgr, Chroma::kFull},
  };
  for (const Case& c : cases) {
    for (int32_t restart : {1, 2}) {
      SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", order " +
                   std::to_string(static_cast<int>(c.order)) + ", restart " +
                   std::to_string(restart));
      EncoderSettings settings;
      settings.chroma = c.chroma;
      settings.restartRows = restart;
      Encoder e;
      std::string error;
      ASSERT_TRUE(e.Start(c.w, c.h, c.order, settings, &error)) << error;
      const std::vector<uint8_t> pixels = Picture(c.w, c.h, c.order, c.w * 31 + c.h);
      // Every cut between two intervals, and all of them at once.
      std::vector<std::vector<int32_t>> cutsList = {{}};
      std::vector<int32_t> all;
      for (int32_t r = restart; r < e.McuRows(); r += restart) {
        cutsList.push_back({r});
        all.push_back(r);
      }
      cutsList.push_back(all);
      for (bool measured : {false, true}) {
        const std::vector<uint8_t> whole = EncodeInStrips(e, pixels, {}, measured);
        for (const std::vector<int32_t>& cuts : cutsList) {
          ASSERT_EQ(whole, EncodeInStrips(e, pixels, cuts, measured))
              << cuts.size() << " cuts, measured tables " << measured;
        }
      }
      // Recoding gives the bytes encoding with the same tables gives.
      const std::vector<const uint8_t*> rows = RowsOf(e, pixels);
      HuffmanTables standard, measured;
      StandardTables(&standard);
      SymbolCounts counts;
      std::vector<uint8_t> coded;
      e.EncodeStrip(0, e.McuRows(), rows.data(), standard, &coded, &counts);
      TablesFromCounts(counts, &measured);
      std::vector<uint8_t> direct;
      e.EncodeStrip(0, e.McuRows(), rows.data(), measured, &direct);
      EXPECT_EQ(direct, EncodeInStrips(e, pixels, {}, true));
      std::vector<uint8_t> same;
      EXPECT_TRUE(
          e.RecodeStrip(0, e.McuRows(), coded.data(), coded.size(), standard, standard, &same));
      EXPECT_EQ(coded, same);
    }
  }
}

// Bytes that are not the strip's: cut short, a restart marker out of
// turn, bytes after the end, a code no table has. Recoding says so.
TEST(Encoder, RecodingRefusesWhatIsNotTheStrip) {
  const int32_t w = 64, h = 48;
  EncoderSettings settings;
  Encoder e;
  std::string error;
  ASSERT_TRUE(e.Start(w, h, PixelOrder::kRgb, settings, &error)) << error;
  const std::vector<uint8_t> pixels = Picture(w, h, PixelOrder::kRgb, 9);
  const std::vector<const uint8_t*> rows = RowsOf(e, pixels);
  HuffmanTables standard;
  StandardTables(&standard);
  std::vector<uint8_t> good;
  e.EncodeStrip(0, e.McuRows(), rows.data(), standard, &good);
  size_t marker = 0;
  while (!(good[marker] == 0xFF && good[marker + 1] == 0xD0)) ++marker;
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
  cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.end() - 3)});
  cases.push_back({"wrong marker", good});
  cases.back().second[marker + 1] = 0xD3;
  cases.push_back({"bytes after the end", good});
  cases.back().second.push_back(0x12);
  cases.push_back({"no such code", good});
  // All ones from the start: the longest code of luma DC is 9 bits, so
  // sixteen ones are no code of it.
  cases.back().second[0] = 0xFF;
  cases.back().second.insert(cases.back().second.begin() + 1, {0x00, 0xFF, 0x00});
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_FALSE(
        e.RecodeStrip(0, e.McuRows(), c.second.data(), c.second.size(), standard, standard, &out))
        << c.first;
  }
  std::vector<uint8_t> out;
  EXPECT_TRUE(e.RecodeStrip(0, e.McuRows(), good.data(), good.size(), standard, standard, &out));
}

TEST(Encoder, RefusesWhatBaselineJpegCannotHold) {
  struct Case {
    int32_t w, h;
    int quality;
    int32_t restart;
  };
  const Case cases[] = {
      {0, 10, 92, 1},
      {10, 0, 92, 1},
      {65536, 1, 92, 1},
      {1, 65536, 92, 1},
      {8, 8, 0, 1},
      {8, 8, 101, 1},
      {8, 8, 92, -1},
      // 16 x 4096 MCUs of 4:2:0 in a row, 65536 in an interval of 16 rows.
      {65535, 512, 92, 17},
  };
  for (const Case& c : cases) {
    EncoderSettings settings;
    settings.quality = c.quality;
    settings.restartRows = c.restart;
    Encoder e;
    std::string error;
    EXPECT_FALSE(e.Start(c.w, c.h, PixelOrder::kRgb, settings, &error))
        << c.w << " x " << c.h << " quality " << c.quality << " restart " << c.restart;
    EXPECT_FALSE(error.empty());
  }
  Encoder e;
  std::string error;
  EXPECT_TRUE(e.Start(65535, 65535, PixelOrder::kRgb, EncoderSettings(), &error)) << error;
}

// The segments in order behind the start of image: JFIF, the application
// segments as given, the comment, then the tables.
TEST(Encoder, HeaderCarriesTheSegments) {
  Encoder e;
  std::string error;
  ASSERT_TRUE(e.Start(5, 3, PixelOrder::kGrey, EncoderSettings(), &error));
  HuffmanTables tables;
  StandardTables(&tables);
  AppSegment exif;
  exif.n = 1;
  const std::string exifText = std::string("Exif\0\0MM", 8);
  exif.payload.assign(exifText.begin(), exifText.end());
  AppSegment empty;
  empty.n = 15;
  std::vector<uint8_t> header;
  ASSERT_TRUE(e.Header(tables, {exif, empty}, "a comment", &header, &error)) << error;
  std::vector<std::pair<int, std::string>> segments;
  for (size_t at = 2; at + 4 <= header.size();) {
    ASSERT_EQ(0xFF, header[at]);
    const int marker = header[at + 1];
    const size_t length = (header[at + 2] << 8) | header[at + 3];
    segments.push_back(
        {marker, std::string(header.begin() + at + 4, header.begin() + at + 2 + length)});
    at += 2 + length;
  }
  ASSERT_GE(segments.size(), 5u);
  EXPECT_EQ(0xE0, segments[0].first);
  EXPECT_EQ(0, segments[0].second.compare(0, 5, std::string("JFIF\0", 5)));
  EXPECT_EQ(0xE1, segments[1].first);
  EXPECT_EQ(exifText, segments[1].second);
  EXPECT_EQ(0xEF, segments[2].first);
  EXPECT_EQ("", segments[2].second);
  EXPECT_EQ(0xFE, segments[3].first);
  EXPECT_EQ("a comment", segments[3].second);
  EXPECT_EQ(0xDA, segments.back().first);
  // A grey image: one quantisation table, one component, two Huffman tables.
  for (const auto& s : segments) {
    if (s.first == 0xDB) {
      EXPECT_EQ(65u, s.second.size());
    } else if (s.first == 0xC0) {
      EXPECT_EQ(1, s.second[5]);
    }
  }

  // What JPEG cannot hold.
  AppSegment tooLong;
  tooLong.payload.resize(65534);
  AppSegment app0;
  app0.n = 0;
  AppSegment app16;
  app16.n = 16;
  for (const AppSegment& bad : {tooLong, app0, app16}) {
    std::vector<uint8_t> out;
    error.clear();
    EXPECT_FALSE(e.Header(tables, {bad}, "", &out, &error)) << "APP" << bad.n;
    EXPECT_FALSE(error.empty());
  }
  std::vector<uint8_t> out;
  EXPECT_FALSE(e.Header(tables, {}, std::string(65534, 'x'), &out, &error));
}

}  // namespace
