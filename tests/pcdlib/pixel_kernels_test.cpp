// The vector kernels against the scalar reference, byte for byte: the
// colour conversions (clipped, and with rolloff's shoulder and auto's for
// a few peaks) on every (Y, C1, C2) triple, and every kernel on
// random rows of every width the library uses, of all widths up to 100
// (every tail length) and at unaligned addresses. Built natively and for
// win32 (run under wine), so both compilers' vector code is checked.
// Levels the processor lacks are skipped, saying so.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/byte_sources.h"
#include "core/highlights.h"
#include "core/output_stage.h"
#include "core/pixel_kernels.h"
#include "core/simd.h"
#include "core/upsample.h"
#include "decoder/decoder.h"
#include "gtest/gtest.h"
#include "pac_fixture.h"

namespace {

using pcd::PixelKernels;
using pcd::SimdLevel;

#if defined(__i386__) || defined(__x86_64__)
// The register state the system saves across task switches (XCR0); asked
// only once the processor has said XGETBV may be used.
uint64_t SavedRegisterState() {
  uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return static_cast<uint64_t>(high) << 32 | low;
}
#endif

// Whether this processor and system offer `level`, asked without the
// library: the compiler's own probe of the processor, and for AVX2 the
// system's saving of the SSE and AVX registers (XCR0 bits 1 and 2).
bool SystemOffers(SimdLevel level) {
  if (level == SimdLevel::kScalar) return true;
#if defined(__i386__) || defined(__x86_64__)
  __builtin_cpu_init();
  if (level == SimdLevel::kSse2) return __builtin_cpu_supports("sse2");
  // The probe reports AVX2 only when the processor allows XGETBV.
  return __builtin_cpu_supports("avx2") && (SavedRegisterState() & 0x6) == 0x6;
#else
  return false;
#endif
}

SimdLevel BestOffered() {
  return SystemOffers(SimdLevel::kAvx2)   ? SimdLevel::kAvx2
         : SystemOffers(SimdLevel::kSse2) ? SimdLevel::kSse2
                                          : SimdLevel::kScalar;
}

// A level the system lacks is skipped; one it offers must be the one the
// library gives for it.
class KernelsTest : public testing::TestWithParam<SimdLevel> {
 protected:
  void SetUp() override {
    if (!SystemOffers(GetParam())) {
      GTEST_SKIP() << "this processor has no " << pcd::SimdLevelName(GetParam());
    }
    ASSERT_EQ(pcd::KernelsFor(GetParam()).level, GetParam())
        << "the processor has " << pcd::SimdLevelName(GetParam())
        << " but the library does not choose it";
  }
  const PixelKernels& Vector() const { return pcd::KernelsFor(GetParam()); }
  const PixelKernels& Scalar() const { return pcd::KernelsFor(SimdLevel::kScalar); }
};

// The shoulders the kernels are checked under: rolloff's, and auto's for
// the neutral top (its lowest knee), a peak half-way and one just past
// white (its highest knee).
const std::vector<const pcd::Shoulder*>& Shoulders() {
  static const std::unique_ptr<pcd::AutoShoulder> curves[3] = {
      pcd::AutoShoulder::Make(pcd::kNeutralTop16), pcd::AutoShoulder::Make(4800),
      pcd::AutoShoulder::Make(pcd::kClipPoint16)};
  static const std::vector<const pcd::Shoulder*> all = {&pcd::RolloffShoulder(), &curves[0]->Get(),
                                                        &curves[1]->Get(), &curves[2]->Get()};
  return all;
}

// Widths: every one up to 100 (all tail lengths of every step size), then
// the library's rows: chroma and luma of every rung, the enlargements'
// inputs, and one short of some of them.
std::vector<int> Widths() {
  std::vector<int> widths;
  for (int w = 1; w <= 100; ++w) widths.push_back(w);
  for (int w : {128, 191, 192, 255, 383, 384, 767, 768, 1535, 1536, 3071, 3072}) {
    widths.push_back(w);
  }
  return widths;
}

// Random bytes, with runs of the extremes mixed in so that clipping and
// saturation are reached often.
std::vector<uint8_t> RandomRow(std::mt19937* rng, int n) {
  std::vector<uint8_t> row(n);
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 7);
  for (uint8_t& v : row) {
    const int k = kind(*rng);
    v = static_cast<uint8_t>(k == 0 ? 0 : k == 1 ? 255 : byte(*rng));
  }
  return row;
}

TEST_P(KernelsTest, ColourOfEveryTriple) {
  // One row per Y: all 65536 (C1, C2) pairs. The palette row number runs
  // with Y, so every threshold of the dither is met at every pixel value.
  const int n = 65536;
  std::vector<uint8_t> y(n), c1(n), c2(n);
  for (int i = 0; i < n; ++i) {
    c1[i] = static_cast<uint8_t>(i >> 8);
    c2[i] = static_cast<uint8_t>(i);
  }
  std::vector<uint8_t> want(3 * n), got(3 * n), wantIndex(n), gotIndex(n);
  for (int luma = 0; luma < 256; ++luma) {
    memset(y.data(), luma, n);
    Scalar().yccToBgr(y.data(), c1.data(), c2.data(), n, want.data());
    Vector().yccToBgr(y.data(), c1.data(), c2.data(), n, got.data());
    ASSERT_EQ(want, got) << "Y " << luma;
    Scalar().yccToPalette(y.data(), c1.data(), c2.data(), n, luma, wantIndex.data());
    Vector().yccToPalette(y.data(), c1.data(), c2.data(), n, luma, gotIndex.data());
    ASSERT_EQ(wantIndex, gotIndex) << "Y " << luma;
    // The highlight shoulders: rolloff's and auto's lowest knee at every
    // Y, auto's others at every eighth; the palette under rolloff's (it
    // dithers the colour the colour kernels were just checked on).
    for (size_t s = 0; s < Shoulders().size(); ++s) {
      if (s > 1 && luma % 8 != 7) continue;
      const pcd::Shoulder& shoulder = *Shoulders()[s];
      Scalar().yccToBgrShoulder(y.data(), c1.data(), c2.data(), n, shoulder, want.data());
      Vector().yccToBgrShoulder(y.data(), c1.data(), c2.data(), n, shoulder, got.data());
      ASSERT_EQ(want, got) << "shoulder " << s << ", Y " << luma;
      if (s > 0) continue;
      Scalar().yccToPaletteShoulder(y.data(), c1.data(), c2.data(), n, luma, shoulder,
                                    wantIndex.data());
      Vector().yccToPaletteShoulder(y.data(), c1.data(), c2.data(), n, luma, shoulder,
                                    gotIndex.data());
      ASSERT_EQ(wantIndex, gotIndex) << "shoulder " << s << ", Y " << luma;
    }
  }
  // The scalar rows are the per-sample reference, shoulder and all (the
  // last row checked is Y 255 under the last shoulder).
  uint8_t bgr[3];
  const pcd::Shoulder& last = *Shoulders().back();
  for (int i = 0; i < n; i += 97) {
    pcd::YccToBgrShoulder(255, c1[i], c2[i], last, bgr);
    ASSERT_EQ(0, memcmp(bgr, &want[3 * i], 3)) << "C1 " << int{c1[i]} << ", C2 " << int{c2[i]};
  }
}

TEST_P(KernelsTest, GreyOfEveryLuma) {
  std::vector<uint8_t> y(256 + 7), want(y.size()), got(y.size());
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i);
  Scalar().lumaToGrey(y.data(), static_cast<int>(y.size()), want.data());
  Vector().lumaToGrey(y.data(), static_cast<int>(y.size()), got.data());
  EXPECT_EQ(want, got);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(want[v], pcd::LumaToGrey(static_cast<uint8_t>(v)));
  for (const pcd::Shoulder* shoulder : Shoulders()) {
    Scalar().lumaToGreyShoulder(y.data(), static_cast<int>(y.size()), *shoulder, want.data());
    Vector().lumaToGreyShoulder(y.data(), static_cast<int>(y.size()), *shoulder, got.data());
    EXPECT_EQ(want, got);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(want[v], shoulder->grey[v]);
  }
  Scalar().lumaToGreyShoulder(y.data(), 256, pcd::RolloffShoulder(), want.data());
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(want[v], pcd::LumaToGreyRolloff(static_cast<uint8_t>(v)));
  }
}

TEST_P(KernelsTest, ResidualAddOfEveryPair) {
  // All 65536 (sample, residual) pairs in one row.
  const int n = 65536;
  std::vector<uint8_t> residual(n), want(n), got(n);
  for (int i = 0; i < n; ++i) {
    residual[i] = static_cast<uint8_t>(i >> 8);
    want[i] = got[i] = static_cast<uint8_t>(i);
  }
  Scalar().addResidual(residual.data(), n, want.data());
  Vector().addResidual(residual.data(), n, got.data());
  EXPECT_EQ(want, got);
  EXPECT_EQ(want[0x80FF], 127);  // 255 - 128
  EXPECT_EQ(want[0x7FFF], 255);  // 255 + 127, clipped
  EXPECT_EQ(want[0x8001], 0);    // 1 - 128, clipped
}

TEST_P(KernelsTest, RandomRowsOfEveryWidth) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> misalign(0, 15), phase(0, 3);
  for (int w : Widths()) {
    for (int round = 0; round < 4; ++round) {
      const int skew = misalign(rng);  // start the rows off any alignment
      std::vector<uint8_t> y = RandomRow(&rng, w + skew), c1 = RandomRow(&rng, w + skew),
                           c2 = RandomRow(&rng, w + skew);
      const uint8_t* py = y.data() + skew;
      const uint8_t* p1 = c1.data() + skew;
      const uint8_t* p2 = c2.data() + skew;

      // Every row kernel on this round's rows: the plain conversions, the
      // highlight shoulder on these rows and on bright ones (luma raised so
      // that blocks above and below the knee mix), and the residual add.
      const int row = phase(rng);
      std::vector<uint8_t> raised(py, py + w);
      for (uint8_t& v : raised) v = static_cast<uint8_t>(v < 128 ? v + 100 : v);
      const uint8_t* bright = raised.data();
      const pcd::Shoulder& shoulder = *Shoulders()[round % Shoulders().size()];
      const struct {
        const char* name;
        int bytesPerPixel;
        const uint8_t* start;  // what the output holds before the call, when not 0xA5
        std::function<void(const PixelKernels&, uint8_t*)> call;
      } calls[] = {
          {"bgr", 3, nullptr, [&](auto& k, uint8_t* o) { k.yccToBgr(py, p1, p2, w, o); }},
          {"palette", 1, nullptr,
           [&](auto& k, uint8_t* o) { k.yccToPalette(py, p1, p2, w, row, o); }},
          {"grey", 1, nullptr, [&](auto& k, uint8_t* o) { k.lumaToGrey(py, w, o); }},
          {"bgr shoulder", 3, nullptr,
           [&](auto& k, uint8_t* o) { k.yccToBgrShoulder(py, p1, p2, w, shoulder, o); }},
          {"bgr shoulder, bright", 3, nullptr,
           [&](auto& k, uint8_t* o) { k.yccToBgrShoulder(bright, p1, p2, w, shoulder, o); }},
          {"palette shoulder", 1, nullptr,
           [&](auto& k, uint8_t* o) { k.yccToPaletteShoulder(py, p1, p2, w, row, shoulder, o); }},
          {"palette shoulder, bright", 1, nullptr,
           [&](auto& k, uint8_t* o) {
             k.yccToPaletteShoulder(bright, p1, p2, w, row, shoulder, o);
           }},
          {"grey shoulder", 1, nullptr,
           [&](auto& k, uint8_t* o) { k.lumaToGreyShoulder(py, w, shoulder, o); }},
          {"grey shoulder, bright", 1, nullptr,
           [&](auto& k, uint8_t* o) { k.lumaToGreyShoulder(bright, w, shoulder, o); }},
          {"residual add", 1, p1, [&](auto& k, uint8_t* o) { k.addResidual(py, w, o); }},
      };
      for (const auto& c : calls) {
        // Outputs one byte longer than the row, to see that nothing is
        // written past its end.
        const size_t bytes = static_cast<size_t>(c.bytesPerPixel) * w;
        std::vector<uint8_t> want(bytes + 1, 0xA5);
        if (c.start != nullptr) std::copy(c.start, c.start + bytes, want.begin());
        std::vector<uint8_t> got = want;
        c.call(Scalar(), want.data());
        c.call(Vector(), got.data());
        ASSERT_EQ(want, got) << c.name << ", width " << w;
      }

      // The enlargement: both rows, each alone, and the last row (below
      // is the row itself).
      for (int shape = 0; shape < 4; ++shape) {
        const uint8_t* below = shape == 3 ? p1 : p2;
        std::vector<uint8_t> evenWant(2 * w + 1, 0xA5), oddWant(2 * w + 1, 0xA5);
        std::vector<uint8_t> evenGot(2 * w + 1, 0xA5), oddGot(2 * w + 1, 0xA5);
        const bool even = shape != 2, odd = shape != 1;
        Scalar().upsampleRows(p1, below, w, even ? evenWant.data() : nullptr,
                              odd ? oddWant.data() : nullptr);
        Vector().upsampleRows(p1, below, w, even ? evenGot.data() : nullptr,
                              odd ? oddGot.data() : nullptr);
        ASSERT_EQ(evenWant, evenGot) << "even row, width " << w << ", shape " << shape;
        ASSERT_EQ(oddWant, oddGot) << "odd row, width " << w << ", shape " << shape;
      }
    }
  }
}

TEST_P(KernelsTest, EnlargementOfEveryQuadOfExtremes) {
  // The four-sample mean is the one place the vector kernels round twice
  // and correct: every combination of values near the ends and the middle
  // (where parities and carries change) in all four positions.
  const uint8_t values[] = {0, 1, 2, 3, 126, 127, 128, 129, 252, 253, 254, 255};
  std::vector<uint8_t> top, below;
  for (uint8_t a : values) {
    for (uint8_t b : values) {
      for (uint8_t c : values) {
        for (uint8_t d : values) {
          top.insert(top.end(), {a, b});
          below.insert(below.end(), {c, d});
        }
      }
    }
  }
  const int w = static_cast<int>(top.size());
  std::vector<uint8_t> want(2 * w), got(2 * w);
  Scalar().upsampleRows(top.data(), below.data(), w, nullptr, want.data());
  Vector().upsampleRows(top.data(), below.data(), w, nullptr, got.data());
  EXPECT_EQ(want, got);
}

// Auto's measure: a block's value from its least luma and its chroma, by
// the conversion's own sums (green's 10^-7 part as floor(Bg / 1000)).
int PeakValue(int y, int c1, int c2) {
  const int d1 = c1 - 156, d2 = c2 - 137;
  const int green = -4302 * d1 - 9271 * d2 + (-726 * d1 - 435 * d2 + 124000) / 1000 - 124;
  const int t = 13584 * y + std::max(std::max(18215 * d2, 22179 * d1), green);
  return t <= 0 ? 0 : std::min(t / 625, static_cast<int>(pcd::kNeutralTop16));
}

// Every (Y, C1, C2) triple as a block, its other three luma samples
// brighter at random, at floor 0 (every value worked out) and at floors
// across the range (values below given as 0): each level gives the
// definition's values, and the span of the values other than 0.
TEST_P(KernelsTest, PeakBlocksOfEveryTriple) {
  const int n = 65536;
  std::mt19937 rng(7);
  std::vector<uint8_t> top(2 * n), bottom(2 * n), c1(n), c2(n);
  for (int i = 0; i < n; ++i) {
    c1[i] = static_cast<uint8_t>(i >> 8);
    c2[i] = static_cast<uint8_t>(i);
  }
  for (int luma = 0; luma < 256; ++luma) {
    for (int i = 0; i < n; ++i) {
      // Four bytes of one draw: the samples' brightening, and the corner
      // that keeps the least.
      const uint32_t draw = rng();
      uint8_t* samples[4] = {&top[2 * i], &top[2 * i + 1], &bottom[2 * i], &bottom[2 * i + 1]};
      for (int k = 0; k < 4; ++k) {
        *samples[k] = static_cast<uint8_t>(luma + (draw >> (8 * k) & 0xFF) % (256 - luma));
      }
      *samples[draw >> 30] = static_cast<uint8_t>(luma);
    }
    std::vector<uint16_t> defined(n);
    for (int i = 0; i < n; ++i) defined[i] = static_cast<uint16_t>(PeakValue(luma, c1[i], c2[i]));
    for (int32_t floor : {0, 1, 3000, 4087, 5449, 5542}) {
      if (floor != 0 && luma % 8 != 0) continue;
      std::vector<uint16_t> want(n);
      int first = n, end = 0;
      for (int i = 0; i < n; ++i) {
        want[i] = defined[i] >= floor ? defined[i] : 0;
        if (want[i] != 0) {
          first = std::min(first, i);
          end = i + 1;
        }
      }
      want.push_back(0xA5A5);  // past the end: untouched
      for (const PixelKernels* kernels : {&Scalar(), &Vector()}) {
        std::vector<uint16_t> got(n + 1, 0xA5A5);
        const pcd::PeakSpan span = kernels->peakBlocks(top.data(), bottom.data(), c1.data(),
                                                       c2.data(), n, floor, got.data());
        ASSERT_EQ(want, got) << pcd::SimdLevelName(kernels->level) << ", Y " << luma << ", floor "
                             << floor;
        if (first < end) {
          EXPECT_EQ(span.first, first);
          EXPECT_EQ(span.end, end);
        } else {
          EXPECT_GE(span.first, span.end);
        }
      }
    }
  }
}

// Random rows of every width, dark, bright and mixed, with chroma over
// its whole range and over a narrow one (where the luma alone tells most
// blocks below the floor), at several floors: the definition's values and
// spans, at every level (the quick tests, the worked-out values in steps
// of 8 or 16 and the scalar rest); and the count of the least values
// around each place, against every floor.
TEST_P(KernelsTest, PeakRowsOfEveryWidth) {
  std::mt19937 rng(21);
  for (int blocks : Widths()) {
    for (int round = 0; round < 6; ++round) {
      std::vector<uint8_t> top = RandomRow(&rng, 2 * blocks), bottom = RandomRow(&rng, 2 * blocks);
      std::vector<uint8_t> c1 = RandomRow(&rng, blocks), c2 = RandomRow(&rng, blocks);
      if (round % 3 != 0) {
        for (uint8_t& v : top) v = static_cast<uint8_t>(v / 4 + 190);
        for (uint8_t& v : bottom) v = static_cast<uint8_t>(v / 4 + 190);
      }
      if (round % 2 != 0) {
        for (uint8_t& v : c1) v = static_cast<uint8_t>(150 + v % 24);
        for (uint8_t& v : c2) v = static_cast<uint8_t>(128 + v % 24);
      }
      const int32_t floor = std::vector<int32_t>{0, 4500, 5300, 1, 5000, 5542}[round];
      std::vector<uint16_t> want(blocks + 1, 0xA5A5);
      int first = blocks, end = 0;
      for (int j = 0; j < blocks; ++j) {
        const int y = std::min({top[2 * j], top[2 * j + 1], bottom[2 * j], bottom[2 * j + 1]});
        const int value = PeakValue(y, c1[j], c2[j]);
        want[j] = static_cast<uint16_t>(value >= floor ? value : 0);
        if (want[j] != 0) {
          first = std::min(first, j);
          end = j + 1;
        }
      }
      for (const PixelKernels* kernels : {&Scalar(), &Vector()}) {
        std::vector<uint16_t> got(blocks + 1, 0xA5A5);
        const pcd::PeakSpan span = kernels->peakBlocks(top.data(), bottom.data(), c1.data(),
                                                       c2.data(), blocks, floor, got.data());
        ASSERT_EQ(want, got) << pcd::SimdLevelName(kernels->level) << ", blocks " << blocks
                             << ", floor " << floor;
        EXPECT_TRUE(first < end ? span.first == first && span.end == end : span.first >= span.end)
            << pcd::SimdLevelName(kernels->level) << ", blocks " << blocks;
      }
      // Three rows of values (with their ends repeated), counted.
      std::vector<uint16_t> rows[3];
      for (std::vector<uint16_t>& r : rows) {
        r.resize(blocks + 2);
        for (uint16_t& x : r) {
          x = static_cast<uint16_t>(rng() % 4 == 0 ? 0 : rng() % (pcd::kNeutralTop16 + 1));
          if (round % 2 == 0) x = static_cast<uint16_t>(std::max(int{x}, pcd::kNeutralTop16 - 40));
        }
      }
      for (int32_t least : {1, 1000, 5000, 5520, 5542}) {
        std::vector<uint32_t> wantCounts(pcd::kNeutralTop16 + 1);
        int32_t expected = 0;
        for (int j = 0; j < blocks; ++j) {
          uint16_t m = 0xFFFF;
          for (const std::vector<uint16_t>& r : rows) m = std::min({m, r[j], r[j + 1], r[j + 2]});
          if (m >= least) {
            ++wantCounts[m];
            ++expected;
          }
        }
        for (const PixelKernels* kernels : {&Scalar(), &Vector()}) {
          std::vector<uint32_t> counts(pcd::kNeutralTop16 + 1);
          EXPECT_EQ(kernels->peakCount(rows[0].data(), rows[1].data(), rows[2].data(), blocks,
                                       least, counts.data()),
                    expected);
          ASSERT_EQ(counts, wantCounts)
              << pcd::SimdLevelName(kernels->level) << ", blocks " << blocks << ", floor " << least;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, KernelsTest, testing::Values(SimdLevel::kSse2, SimdLevel::kAvx2),
                         [](const testing::TestParamInfo<SimdLevel>& info) {
                           return std::string(pcd::SimdLevelName(info.param));
                         });

// The quarter turn's transposition at every level, against its
// definition: blocks of every shape around the kernels' block sizes (4, 16
// and 32), the source rows off any alignment, the destination walked down
// and up, and nothing written between or around its rows.
TEST(Transpose, EveryLevelEveryShapeBothWays) {
  std::mt19937 rng(19);
  for (SimdLevel level : {SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2}) {
    if (!SystemOffers(level)) continue;
    const PixelKernels& k = pcd::KernelsFor(level);
    for (int rows : {1, 3, 4, 5, 15, 16, 17, 33, 63, 64}) {
      for (int cols : {1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 47, 64, 65}) {
        const ptrdiff_t srcStride = cols + 7, dstStride = rows + 5;
        const std::vector<uint8_t> src = RandomRow(&rng, static_cast<int>(rows * srcStride + 3));
        const uint8_t* from = src.data() + 3;
        for (bool upwards : {false, true}) {
          std::vector<uint8_t> want(static_cast<size_t>(cols * dstStride), 0xA5);
          std::vector<uint8_t> got = want;
          // Destination row c at want[c * dstStride] downwards, at
          // want[(cols - 1 - c) * dstStride] upwards.
          for (int c = 0; c < cols; ++c) {
            const int row = upwards ? cols - 1 - c : c;
            for (int r = 0; r < rows; ++r) want[row * dstStride + r] = from[r * srcStride + c];
          }
          if (upwards) {
            k.transposeBytes(from, srcStride, rows, cols, got.data() + (cols - 1) * dstStride,
                             -dstStride);
          } else {
            k.transposeBytes(from, srcStride, rows, cols, got.data(), dstStride);
          }
          ASSERT_EQ(want, got) << pcd::SimdLevelName(level) << ", " << rows << " x " << cols
                               << (upwards ? ", upwards" : "");
        }
      }
    }
  }
}

// The level the library detects is the best the processor and the system
// offer, and every table asked for is the one at that level or below.
TEST(SimdDetection, TheBestLevelTheSystemOffers) {
  const SimdLevel best = BestOffered();
  EXPECT_EQ(pcd::DetectedSimdLevel(), best) << "offered: " << pcd::SimdLevelName(best);
  for (SimdLevel level : {SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2}) {
    EXPECT_EQ(pcd::KernelsFor(level).level, std::min(level, best)) << pcd::SimdLevelName(level);
  }
}

// The highlight shoulder against its definition, computed here in double
// precision: the conversion to unclipped R, G, B; m their largest; below
// a = 200.5 the pixel as it is, above it every channel times f(m) / m with
// f(m) = min(255, a + c (m - a) / (c + m - a)), c = 87; rounded, clipped.
// The library works in sixteenths of a level, which puts it at most 1/16
// of a level from the exact value, so its bytes must be exact wherever the
// exact value lies at least 0.1 from a rounding boundary.
constexpr double kExactMargin = 0.1;

// The shoulder applied to the unclipped channels `v`, rounded: each
// channel's value, and whether it lies clear of a rounding boundary (by
// kExactMargin; a clipped channel always does).
void ShoulderInDouble(const double* v, int n, int* out, bool* exact) {
  const double a = 200.5, c = 87;
  double m = v[0];
  for (int k = 1; k < n; ++k) m = std::max(m, v[k]);
  const double scale = m < a ? 1.0 : std::min(255.0, a + c * (m - a) / (c + m - a)) / m;
  for (int k = 0; k < n; ++k) {
    const double x = v[k] * scale;
    out[k] = x <= 0 ? 0 : x >= 255.5 ? 255 : static_cast<int>(floor(x + 0.5));
    exact[k] = x <= 0 || x >= 255.5 || fabs(x - floor(x) - 0.5) >= kExactMargin;
  }
}

// R, G, B of (y, c1, c2) under the shoulder, and which of them must be
// exact.
void RolloffInDouble(int y, int c1, int c2, int rgb[3], bool exact[3]) {
  const double luma = 1.3584 * y, d1 = c1 - 156.0, d2 = c2 - 137.0;
  const double v[3] = {luma + 1.8215 * d2, luma - 0.4302726 * d1 - 0.9271435 * d2,
                       luma + 2.2179 * d1};
  ShoulderInDouble(v, 3, rgb, exact);
}

bool GreyRolloffInDouble(int y, int* grey) {
  const double v[1] = {1.3584 * y};
  bool exact;
  ShoulderInDouble(v, 1, grey, &exact);
  return exact;
}

// A few colours written out: the neutral ramp below the knee, where clip
// is white and at its top, colours just past the knee, and bright
// saturated ones (the pink-red patch among them).
TEST(Shoulder, BytesOfAFewColours) {
  const struct {
    int y, c1, c2;
    int rgb[3];
  } cases[] = {
      {147, 156, 137, {200, 200, 200}}, {188, 156, 137, {234, 234, 234}},
      {255, 156, 137, {255, 255, 255}}, {120, 18, 158, {201, 203, 0}},
      {65, 74, 203, {208, 62, 0}},      {78, 87, 11, {0, 233, 0}},
      {149, 5, 216, {255, 143, 0}},     {220, 156, 230, {255, 116, 163}},
      {200, 200, 100, {141, 198, 255}}, {240, 156, 60, {119, 255, 209}},
      {179, 216, 245, {255, 68, 218}},  {232, 219, 207, {248, 125, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.y << ", " << c.c1 << ", " << c.c2 << ")");
    int want[3];
    bool exact[3];
    RolloffInDouble(c.y, c.c1, c.c2, want, exact);
    EXPECT_TRUE(exact[0] && exact[1] && exact[2]) << "too near a rounding boundary";
    EXPECT_EQ(std::vector<int>(want, want + 3), std::vector<int>(c.rgb, c.rgb + 3));
    uint8_t bgr[3];
    pcd::YccToBgrRolloff(static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.c1),
                         static_cast<uint8_t>(c.c2), bgr);
    EXPECT_EQ(std::vector<int>({bgr[2], bgr[1], bgr[0]}), std::vector<int>(c.rgb, c.rgb + 3));
  }
  const int greys[][2] = {{145, 197}, {148, 201}, {165, 219}, {188, 234},
                          {206, 242}, {232, 250}, {250, 254}, {255, 255}};
  for (const auto& g : greys) {
    int want = -1;
    EXPECT_TRUE(GreyRolloffInDouble(g[0], &want)) << "Y " << g[0];
    EXPECT_EQ(want, g[1]) << "Y " << g[0];
    EXPECT_EQ(pcd::LumaToGreyRolloff(static_cast<uint8_t>(g[0])), g[1]) << "Y " << g[0];
  }
}

// Every Y with C1 and C2 in steps of 5, and every grey, through the scalar
// kernels and those of every level the processor has, against the exact
// values wherever they are well clear of a rounding boundary.
TEST(Shoulder, EveryKernelMatchesItsDefinition) {
  std::vector<uint8_t> c1, c2;
  for (int a = 0; a <= 255; a += 5) {
    for (int b = 0; b <= 255; b += 5) {
      c1.push_back(static_cast<uint8_t>(a));
      c2.push_back(static_cast<uint8_t>(b));
    }
  }
  const int n = static_cast<int>(c1.size());
  std::vector<uint8_t> luma(n), grey(256), allY(256);
  std::vector<uint8_t> bgr(3 * n);
  for (int v = 0; v < 256; ++v) allY[v] = static_cast<uint8_t>(v);
  for (SimdLevel level : {SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2}) {
    if (!SystemOffers(level)) continue;
    SCOPED_TRACE(pcd::SimdLevelName(level));
    const PixelKernels& kernels = pcd::KernelsFor(level);
    ASSERT_EQ(kernels.level, level) << "offered, but not chosen";
    long compared = 0, skipped = 0;
    for (int y = 0; y < 256; ++y) {
      std::fill(luma.begin(), luma.end(), static_cast<uint8_t>(y));
      kernels.yccToBgrShoulder(luma.data(), c1.data(), c2.data(), n, pcd::RolloffShoulder(),
                               bgr.data());
      for (int i = 0; i < n; ++i) {
        int want[3];
        bool exact[3];
        RolloffInDouble(y, c1[i], c2[i], want, exact);
        const int got[3] = {bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]};
        for (int k = 0; k < 3; ++k) {
          if (!exact[k]) {
            ++skipped;
            continue;
          }
          ++compared;
          ASSERT_EQ(got[k], want[k])
              << "channel "
              << "RGB"[k] << " of (" << y << ", " << int{c1[i]} << ", " << int{c2[i]} << ")";
        }
      }
    }
    EXPECT_GT(compared, 3 * skipped) << "most channels are compared";
    kernels.lumaToGreyShoulder(allY.data(), 256, pcd::RolloffShoulder(), grey.data());
    for (int y = 0; y < 256; ++y) {
      int want;
      if (GreyRolloffInDouble(y, &want)) {
        EXPECT_EQ(grey[y], want) << "Y " << y;
      }
    }
  }
}

TEST(SimdSetting, OffForcesScalarAndNothingRaisesTheLevel) {
  struct Case {
    const char* value;
    SimdLevel detected, want;
  };
  const Case cases[] = {
      {nullptr, SimdLevel::kAvx2, SimdLevel::kAvx2},
      {"", SimdLevel::kAvx2, SimdLevel::kAvx2},
      {"off", SimdLevel::kAvx2, SimdLevel::kScalar},
      {"off", SimdLevel::kSse2, SimdLevel::kScalar},
      {"sse2", SimdLevel::kAvx2, SimdLevel::kSse2},
      {"sse2", SimdLevel::kScalar, SimdLevel::kScalar},
      {"avx2", SimdLevel::kSse2, SimdLevel::kSse2},
      {"on", SimdLevel::kScalar, SimdLevel::kScalar},
      {"OFF", SimdLevel::kSse2, SimdLevel::kSse2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pcd::SimdLevelForSetting(c.value, c.detected), c.want)
        << (c.value ? c.value : "(unset)") << " on " << pcd::SimdLevelName(c.detected);
  }
  // A table is never chosen above what the processor runs.
  EXPECT_LE(pcd::KernelsFor(SimdLevel::kAvx2).level, pcd::DetectedSimdLevel());
  EXPECT_EQ(pcd::KernelsFor(SimdLevel::kScalar).level, SimdLevel::kScalar);
  EXPECT_EQ(pcd::DetectedSimdLevel(), pcd::DetectedSimdLevel());
}

// Sets PCDLIB_SIMD to `value`, or removes it (null).
void SetSimdSetting(const char* value) {
#if defined(_WIN32)
  _putenv((std::string("PCDLIB_SIMD=") + (value ? value : "")).c_str());
#else
  if (value) {
    setenv("PCDLIB_SIMD", value, 1);
  } else {
    unsetenv("PCDLIB_SIMD");
  }
#endif
}

// The setting is read at every open: each decoder keeps the kernels of the
// value in force when it was opened.
TEST(SimdSetting, ReadAtEveryOpen) {
  const std::vector<uint8_t> pac = pcd_test::MakePac();
  auto open = [&pac] {
    pcd::Status status;
    return pcd::Decoder::Open(
        std::unique_ptr<pcd::ByteSource>(new pcd::MemoryByteSource(pac.data(), pac.size())),
        pcd::OutputFormat::kRgb24, &status);
  };
  const char* before = getenv("PCDLIB_SIMD");
  const std::string saved = before ? before : "";
  SetSimdSetting("off");
  std::unique_ptr<pcd::Decoder> scalar = open();
  SetSimdSetting(nullptr);
  std::unique_ptr<pcd::Decoder> best = open();
  SetSimdSetting("sse2");
  std::unique_ptr<pcd::Decoder> sse2 = open();
  SetSimdSetting(before ? saved.c_str() : nullptr);
  ASSERT_TRUE(scalar && best && sse2);
  EXPECT_EQ(scalar->Simd(), SimdLevel::kScalar);
  EXPECT_EQ(best->Simd(), pcd::DetectedSimdLevel());
  EXPECT_EQ(sse2->Simd(), std::min(SimdLevel::kSse2, pcd::DetectedSimdLevel()));
  // And they read the same picture.
  std::vector<uint8_t> a(768 * 3 * 8), b(a.size());
  ASSERT_EQ(scalar->ReadBand(0, 0, 8, 768, a.data(), 768 * 3), pcd::Status::kOk);
  ASSERT_EQ(best->ReadBand(0, 0, 8, 768, b.data(), 768 * 3), pcd::Status::kOk);
  EXPECT_EQ(a, b);
}

}  // namespace
