// Tests of the highlight renderings (PCDLIB_HIGHLIGHTS): the rolloff's
// required properties over every (Y, C1, C2) triple and on the neutral
// ramp; auto's curve for every peak, its measure of a picture's peak, and
// auto on writer files; the renderings through the decoder on the
// highlight fixture.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/byte_sources.h"
#include "core/highlights.h"
#include "core/image_pac.h"
#include "core/output_stage.h"
#include "decoder/decoder.h"
#include "gtest/gtest.h"
#include "highlight_fixture.h"
#include "writer/pac_writer.h"

namespace {

using pcd::Highlights;
using pcd::OutputFormat;
using pcd::Status;

TEST(Highlights, Setting) {
  const struct {
    const char* value;
    Highlights highlights;
    bool known;
  } cases[] = {{nullptr, Highlights::kClip, true}, {"", Highlights::kClip, true},
               {"clip", Highlights::kClip, true},  {"rolloff", Highlights::kRolloff, true},
               {"auto", Highlights::kAuto, true},  {"ROLLOFF", Highlights::kClip, false},
               {"roll", Highlights::kClip, false}, {"auto ", Highlights::kClip, false}};
  for (const auto& c : cases) {
    bool known = !c.known;
    EXPECT_EQ(pcd::ParseHighlights(c.value, &known), c.highlights) << (c.value ? c.value : "null");
    EXPECT_EQ(known, c.known) << (c.value ? c.value : "null");
  }
  for (const char* name : pcd::kHighlightsNames) {
    EXPECT_STREQ(pcd::HighlightsName(pcd::ParseHighlights(name)), name);
  }
  bool known = true;
  EXPECT_EQ(pcd::ParseOutputFormat("GREY8", &known), OutputFormat::kRgb24);
  EXPECT_FALSE(known);
  EXPECT_EQ(pcd::ParseOutputFormat("palette8", &known), OutputFormat::kPalette8);
  EXPECT_TRUE(known);
}

// Every triple, in one pass that keeps the previous Y's plane for the
// neighbours along Y:
// - a pixel whose clip rendering is at most 200 in every channel is the
//   same under rolloff;
// - neighbouring inputs (one step of Y, C1 or C2) never differ by more than
//   3 levels more than under clip;
// - a bright pixel keeps the hue and saturation of its unclipped colour
//   (measured where the delivered colour spans 32 levels or more, so that
//   rounding does not dominate), which clip does not.
TEST(Highlights, RolloffPropertiesForEveryTriple) {
  struct Pixel {
    uint8_t clip[3], roll[3];
  };
  std::vector<Pixel> previous(256 * 256), current(256 * 256);
  long changedBelowKnee = 0;
  int worstExtra[3] = {0, 0, 0};  // along Y, C1, C2
  double worstHue = 0, worstSaturation = 0, clipWorstHue = 0;
  for (int y = 0; y < 256; ++y) {
    for (int c1 = 0; c1 < 256; ++c1) {
      for (int c2 = 0; c2 < 256; ++c2) {
        Pixel& p = current[c1 * 256 + c2];
        pcd::YccToBgr(static_cast<uint8_t>(y), static_cast<uint8_t>(c1), static_cast<uint8_t>(c2),
                      p.clip);
        pcd::YccToBgrRolloff(static_cast<uint8_t>(y), static_cast<uint8_t>(c1),
                             static_cast<uint8_t>(c2), p.roll);
        const bool belowKnee = p.clip[0] <= 200 && p.clip[1] <= 200 && p.clip[2] <= 200;
        if (belowKnee && memcmp(p.clip, p.roll, 3) != 0) ++changedBelowKnee;
        const Pixel* neighbours[3] = {y > 0 ? &previous[c1 * 256 + c2] : nullptr,
                                      c1 > 0 ? &current[(c1 - 1) * 256 + c2] : nullptr,
                                      c2 > 0 ? &current[c1 * 256 + c2 - 1] : nullptr};
        for (int axis = 0; axis < 3; ++axis) {
          const Pixel* n = neighbours[axis];
          if (n == nullptr) continue;
          for (int k = 0; k < 3; ++k) {
            const int extra = abs(p.roll[k] - n->roll[k]) - abs(p.clip[k] - n->clip[k]);
            if (extra > worstExtra[axis]) worstExtra[axis] = extra;
          }
        }
        if (belowKnee) continue;
        const int hi = std::max({p.roll[0], p.roll[1], p.roll[2]});
        const int lo = std::min({p.roll[0], p.roll[1], p.roll[2]});
        if (hi - lo < 32) continue;
        const pcd_test::Ycc ycc = {static_cast<uint8_t>(y), static_cast<uint8_t>(c1),
                                   static_cast<uint8_t>(c2)};
        double hue, saturation;
        pcd_test::ColourShift(p.roll, ycc, &hue, &saturation);
        worstHue = std::max(worstHue, hue);
        worstSaturation = std::max(worstSaturation, saturation);
        pcd_test::ColourShift(p.clip, ycc, &hue, &saturation);
        clipWorstHue = std::max(clipWorstHue, hue);
      }
    }
    previous.swap(current);
  }
  EXPECT_EQ(changedBelowKnee, 0);
  EXPECT_LE(worstExtra[0], 3) << "along Y";
  EXPECT_LE(worstExtra[1], 3) << "along C1";
  EXPECT_LE(worstExtra[2], 3) << "along C2";
  EXPECT_LE(worstHue, 2.0);
  EXPECT_LE(worstSaturation, 0.02);
  EXPECT_GT(clipWorstHue, 30.0) << "the check would not see a clipped hue";
}

// The neutral ramp (C1 = 156, C2 = 137), and grey output, which is the
// same shoulder on luma alone.
TEST(Highlights, NeutralRampAndGrey) {
  uint8_t roll[256], clip[256];
  for (int y = 0; y < 256; ++y) {
    uint8_t bgr[3];
    pcd::YccToBgrRolloff(static_cast<uint8_t>(y), 156, 137, bgr);
    ASSERT_TRUE(bgr[0] == bgr[1] && bgr[1] == bgr[2]) << "Y " << y << " stays grey";
    roll[y] = bgr[0];
    pcd::YccToBgr(static_cast<uint8_t>(y), 156, 137, bgr);
    clip[y] = bgr[0];
    EXPECT_EQ(pcd::LumaToGreyRolloff(static_cast<uint8_t>(y)), roll[y]) << "Y " << y;
    EXPECT_EQ(pcd::LumaToGrey(static_cast<uint8_t>(y)), clip[y]) << "Y " << y;
  }
  EXPECT_EQ(pcd_test::RampProblems(roll, clip), "");
  EXPECT_EQ(roll[255], 255) << "the top of the range is white";
  EXPECT_NE(pcd_test::RampProblems(clip, clip), "") << "clip fails the ramp's properties";
}

std::unique_ptr<pcd::Decoder> OpenFixture(OutputFormat format, Highlights highlights) {
  Status status;
  return pcd::Decoder::Open(
      std::unique_ptr<pcd::ByteSource>(new pcd::MemoryByteSource(pcd_test::MakeHighlightPac())),
      format, highlights, &status);
}

// Rows of the Base image top down, `bpp` bytes per pixel.
std::vector<uint8_t> ReadBase(pcd::Decoder* decoder, int bpp) {
  std::vector<uint8_t> band(512 * 768 * bpp), rows(band.size());
  if (decoder->ReadBand(0, 0, 512, 768, band.data(), 768 * bpp) != Status::kOk) return {};
  for (int y = 0; y < 512; ++y) {
    memcpy(&rows[static_cast<size_t>(y) * 768 * bpp],
           &band[static_cast<size_t>(511 - y) * 768 * bpp], 768 * bpp);
  }
  return rows;
}

// The fixture's two patches in its colour output `colour` (rows top down)
// have the hue and saturation of their unclipped colour.
void PatchesKeepTheirHue(const std::vector<uint8_t>& colour) {
  for (int side = 0; side < 2; ++side) {
    const pcd_test::Ycc& patch = side == 0 ? pcd_test::kRedPatch : pcd_test::kYellowPatch;
    for (int y = pcd_test::kPatchRows[0]; y < pcd_test::kPatchRows[1]; y += 37) {
      for (int x = pcd_test::kPatchColumns[side][0]; x < pcd_test::kPatchColumns[side][1];
           x += 41) {
        double hue, saturation;
        pcd_test::ColourShift(&colour[(y * 768 + x) * 3], patch, &hue, &saturation);
        EXPECT_LE(hue, 1.0) << side << " at " << x << "," << y;
        EXPECT_LE(saturation, 0.01) << side << " at " << x << "," << y;
      }
    }
  }
}

// The fixture's grey and palette output at Base under `highlights`: grey is
// `ramp`, the neutral ramp of its colour output `colour` (rows top down),
// and the palette dithers that colour.
void GreyAndPaletteFollowColour(Highlights highlights, const std::vector<uint8_t>& colour,
                                const uint8_t ramp[256]) {
  std::unique_ptr<pcd::Decoder> grey = OpenFixture(OutputFormat::kGrey8, highlights);
  std::unique_ptr<pcd::Decoder> palette = OpenFixture(OutputFormat::kPalette8, highlights);
  const std::vector<uint8_t> greyRows = ReadBase(grey.get(), 1);
  const std::vector<uint8_t> paletteRows = ReadBase(palette.get(), 1);
  ASSERT_FALSE(greyRows.empty());
  ASSERT_FALSE(paletteRows.empty());
  for (int y = 0; y < 512; y += 3) {
    for (int x = 0; x < 768; ++x) {
      const uint8_t* bgr = &colour[(y * 768 + x) * 3];
      if (y < pcd_test::kRampRows) {
        ASSERT_EQ(greyRows[y * 768 + x], ramp[x / 3]) << x;
      }
      ASSERT_EQ(paletteRows[y * 768 + x], pcd::DitherToPalette(bgr[2], bgr[1], bgr[0], x, y))
          << x << "," << y;
    }
  }
}

// The fixture decoded at Base in each output and rendering: the ramp keeps
// its properties, the patches their hue, grey is the ramp's grey, the
// palette dithers the rolled-off colour, and clip is unchanged.
TEST(Highlights, FixtureThroughTheDecoder) {
  std::unique_ptr<pcd::Decoder> rollDecoder =
      OpenFixture(OutputFormat::kRgb24, Highlights::kRolloff);
  std::unique_ptr<pcd::Decoder> clipDecoder = OpenFixture(OutputFormat::kRgb24, Highlights::kClip);
  ASSERT_NE(rollDecoder, nullptr);
  ASSERT_NE(clipDecoder, nullptr);
  const std::vector<uint8_t> roll = ReadBase(rollDecoder.get(), 3);
  const std::vector<uint8_t> clip = ReadBase(clipDecoder.get(), 3);
  ASSERT_FALSE(roll.empty());
  ASSERT_FALSE(clip.empty());
  uint8_t rampRoll[256], rampClip[256];
  for (int x = 0; x < 768; ++x) {
    const uint8_t* pixel = &roll[(100 * 768 + x) * 3];
    ASSERT_TRUE(pixel[0] == pixel[1] && pixel[1] == pixel[2]) << x;
    uint8_t bgr[3];
    pcd::YccToBgr(static_cast<uint8_t>(x / 3), 156, 137, bgr);
    ASSERT_EQ(memcmp(&clip[(100 * 768 + x) * 3], bgr, 3), 0) << "clip is today's output at " << x;
    rampRoll[x / 3] = pixel[0];
    rampClip[x / 3] = bgr[0];
  }
  EXPECT_EQ(pcd_test::RampProblems(rampRoll, rampClip), "");
  PatchesKeepTheirHue(roll);
  GreyAndPaletteFollowColour(Highlights::kRolloff, roll, rampRoll);
}

// Auto's curve for every peak above the clip point, in sixteenths (m is a
// pixel's largest channel): it starts at a knee no lower than 255 - (P -
// 255) / 3; its table is the curve of the header within the table's
// rounding (two steps of a factor) and never takes a channel past 255; on
// the neutral ramp of every sixteenth it never falls, rises
// at most one level over any one level of input (slope at most 1, no
// jump at the knee), equals clip below the knee, reaches 255 at P and
// gives 255 below P only where the exact curve is within half a level of
// it (nothing is clipped below P); grey is the neutral colour.
//
// The table is the one first made, factor by factor with a division each:
// round(2^15 f / m), raised near P where the largest channel would fall.
std::vector<uint16_t> FirstMadeScales(int32_t p) {
  const int32_t a = pcd::AutoKnee16(p);
  const uint64_t h = pcd::kWhite16 - a, span = p - a, hd = h * span;
  std::vector<uint16_t> scales(pcd::kMaxChannel16 - a + 2);
  for (int32_t m = a; m <= pcd::kMaxChannel16; ++m) {
    const uint64_t den = m < p ? hd + (span - h) * (m - a) : 1;
    const uint64_t num = m < p ? a * den + hd * (m - a) : pcd::kWhite16;
    scales[m - a] = static_cast<uint16_t>(((num << 16) + m * den) / (2 * m * den));
    if (m > a && m < p) {
      const uint32_t before = pcd::Shouldered(m - 1, scales[m - 1 - a]);
      if (pcd::Shouldered(m, scales[m - a]) < before) {
        scales[m - a] = static_cast<uint16_t>(((before << 19) - (1u << 18) + m - 1) / m);
      }
    }
  }
  return scales;
}

TEST(AutoCurve, EveryPeak) {
  for (int32_t p = pcd::kClipPoint16; p <= pcd::kNeutralTop16; ++p) {
    const std::unique_ptr<pcd::AutoShoulder> curve = pcd::AutoShoulder::Make(p);
    ASSERT_NE(curve, nullptr);
    const pcd::Shoulder& s = curve->Get();
    const std::vector<uint16_t> first = FirstMadeScales(p);
    ASSERT_EQ(std::vector<uint16_t>(s.scales, s.scales + first.size()), first) << "peak " << p;
    const double a = s.knee16, h = pcd::kWhite16 - a, d = p - a;
    ASSERT_GE(a, pcd::kWhite16 - (p - pcd::kWhite16) / 3.0) << "peak " << p;
    ASSERT_LT(a, pcd::kWhite16) << "peak " << p;
    ASSERT_EQ(s.clipAtMost, (s.knee16 - 8) / 16);
    int previous = 0;
    std::vector<int> level(pcd::kNeutralTop16 + 1);
    for (int32_t m = 0; m <= pcd::kMaxChannel16; ++m) {
      const double x = m - a;
      const double exact = m < a   ? m
                           : m < p ? a + h * d * x / (h * d + (d - h) * x)
                                   : pcd::kWhite16;
      if (m >= s.knee16) {
        const double table = m * static_cast<double>(s.scales[m - s.knee16]) / 32768;
        ASSERT_NEAR(table, exact, m / 16384.0) << "peak " << p << ", m " << m;
        // The largest channel never passes 255 (the kernels do not clip it).
        ASSERT_LE((static_cast<uint32_t>(m) * s.scales[m - s.knee16] + (1u << 18)) >> 19, 255u)
            << "peak " << p << ", m " << m;
      }
      if (m > pcd::kNeutralTop16) continue;
      const int out = m < s.knee16 ? (m + 8) >> 4 : pcd::Shouldered(m, s.scales[m - s.knee16]);
      level[m] = out;
      ASSERT_GE(out, previous) << "peak " << p << ", m " << m;
      previous = out;
      if (m >= 16) {
        ASSERT_LE(out - level[m - 16], 1) << "peak " << p << ", m " << m;
      }
      if (m >= p) {
        ASSERT_EQ(out, 255) << "peak " << p << ", m " << m;
      } else if (out == 255) {
        ASSERT_GE(exact, 16 * 254.5 - 0.5) << "peak " << p << ", m " << m;
      }
    }
    EXPECT_EQ(s.scales[pcd::kMaxChannel16 - s.knee16 + 1], 0);
    for (int y = 0; y < 256; ++y) {
      uint8_t bgr[3];
      pcd::YccToBgrShoulder(static_cast<uint8_t>(y), 156, 137, s, bgr);
      ASSERT_TRUE(bgr[0] == bgr[1] && bgr[1] == bgr[2]) << "peak " << p << ", Y " << y;
      ASSERT_EQ(s.grey[y], bgr[0]) << "peak " << p << ", Y " << y;
    }
  }
}

// The neutral ramp of a picture that uses the whole stored range (P = 346),
// and how the curve's knee and the levels it keeps move with the peak.
TEST(AutoCurve, AtTheNeutralTop) {
  const std::unique_ptr<pcd::AutoShoulder> curve = pcd::AutoShoulder::Make(pcd::kNeutralTop16);
  const pcd::Shoulder& s = curve->Get();
  EXPECT_EQ(s.knee16, pcd::kLowestAutoKnee16);
  EXPECT_EQ(s.knee16, 3593);  // 224.6
  uint8_t out[256], clip[256];
  for (int y = 0; y < 256; ++y) {
    out[y] = s.grey[y];
    clip[y] = pcd::LumaToGrey(static_cast<uint8_t>(y));
  }
  EXPECT_EQ(pcd_test::AutoRampProblems(out, clip, s.clipAtMost), "");
  EXPECT_NE(pcd_test::AutoRampProblems(clip, clip, s.clipAtMost), "") << "clip fails it";
  uint8_t roll[256];
  for (int y = 0; y < 256; ++y) roll[y] = pcd::LumaToGreyRolloff(static_cast<uint8_t>(y));
  EXPECT_NE(pcd_test::AutoRampProblems(roll, clip, s.clipAtMost), "") << "rolloff fails it";
  // A peak just past white barely bends: the knee lies within a level of
  // white and the ramp is clip's up to it.
  const std::unique_ptr<pcd::AutoShoulder> slight = pcd::AutoShoulder::Make(pcd::kClipPoint16 + 16);
  EXPECT_GE(slight->Get().knee16, pcd::kWhite16 - 8);
  for (int y = 0; y < 256; ++y) {
    if (clip[y] < 254) {
      EXPECT_EQ(slight->Get().grey[y], clip[y]) << "Y " << y;
    }
  }
}

// Random colours under auto's curve for a few peaks: a pixel whose largest
// channel is below the knee is clip's; a bright one keeps the hue and
// saturation of its unclipped colour (where the delivered colour spans 32
// levels or more), and its largest channel never passes 255.
TEST(AutoCurve, BrightColoursKeepTheirHue) {
  std::mt19937 rng(20);
  std::uniform_int_distribution<int> byte(0, 255), bright(150, 255);
  for (int32_t p : {pcd::kNeutralTop16, 4800, pcd::kClipPoint16 + 40}) {
    const std::unique_ptr<pcd::AutoShoulder> curve = pcd::AutoShoulder::Make(p);
    const pcd::Shoulder& s = curve->Get();
    double worstHue = 0, worstSaturation = 0;
    long changedBelowKnee = 0, bent = 0;
    for (int i = 0; i < 300000; ++i) {
      const pcd_test::Ycc ycc = {static_cast<uint8_t>(i % 2 ? bright(rng) : byte(rng)),
                                 static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng))};
      uint8_t clip[3], out[3];
      pcd::YccToBgr(ycc.y, ycc.c1, ycc.c2, clip);
      pcd::YccToBgrShoulder(ycc.y, ycc.c1, ycc.c2, s, out);
      double unclipped[3];
      pcd_test::UnclippedBgr(ycc.y, ycc.c1, ycc.c2, unclipped);
      const double most = std::max({unclipped[0], unclipped[1], unclipped[2]});
      if (16 * most < s.knee16 - 1) {
        if (memcmp(clip, out, 3) != 0) ++changedBelowKnee;
        continue;
      }
      if (memcmp(clip, out, 3) != 0) ++bent;
      const int hi = std::max({out[0], out[1], out[2]});
      const int lo = std::min({out[0], out[1], out[2]});
      if (hi - lo < 32) continue;
      double hue, saturation;
      pcd_test::ColourShift(out, ycc, &hue, &saturation);
      worstHue = std::max(worstHue, hue);
      worstSaturation = std::max(worstSaturation, saturation);
    }
    EXPECT_EQ(changedBelowKnee, 0) << "peak " << p;
    EXPECT_GT(bent, 10000) << "peak " << p;
    EXPECT_LE(worstHue, 2.0) << "peak " << p;
    EXPECT_LE(worstSaturation, 0.02) << "peak " << p;
  }
}

// A Base image that is all `luma` (neutral) but for `hot` pixels of Y 255
// in its first rows (`across` wide, `hot` / `across` rows of them, at the
// left), and `brightRows` rows at Y 200 from row 24.
std::vector<uint8_t> PeakPac(int luma, int hot, int across, int brightRows = 0) {
  return pcd_test::MakePac(
      0, [=](pcd::PlainLevel level, pcd_test::Plane plane, int x, int y) -> uint8_t {
        if (plane != pcd_test::kY) return plane == pcd_test::kC1 ? 156 : 137;
        if (level != pcd::kBase) return static_cast<uint8_t>(luma);
        if (x < across && y * across + x < hot) return 255;
        if (y >= 24 && y < 24 + brightRows) return 200;
        return static_cast<uint8_t>(luma);
      });
}

int32_t PeakOf(const std::vector<uint8_t>& pac) {
  pcd::Status status;
  std::unique_ptr<pcd::ImagePac> file = pcd::ImagePac::Open(
      std::unique_ptr<pcd::ByteSource>(new pcd::MemoryByteSource(pac.data(), pac.size())), &status);
  if (!file) return -2;
  std::unique_ptr<pcd::YccSource> base = file->OpenPlainLevel(pcd::kBase, &status);
  int32_t peak = -1;
  if (!base || !pcd::Ok(pcd::MeasurePeak(base.get(), pcd::DefaultKernels(), &peak))) return -2;
  return peak;
}

// The peak is the 99.9th percentile over the Base image's 2 x 2 blocks of
// each block's least largest channel, taken as the least over the 3 x 3
// blocks around it: a highlight counts by its area (a bright square of n x
// n blocks in a corner as (n - 1)^2 blocks), and up to 98 of the 98304
// blocks may lie above the peak.
TEST(AutoPeak, AFewHotPixelsDoNotDecideIt) {
  const int32_t grey120 = 13584 * 120 / 625, grey200 = 13584 * 200 / 625;
  EXPECT_EQ(PeakOf(PeakPac(120, 0, 1)), grey120);
  EXPECT_EQ(PeakOf(PeakPac(0, 0, 1)), 0);
  // Bright squares in the picture's corner: 22 x 22 pixels count 10 x 10 =
  // 100 blocks (too many to ignore), 21 x 21 (a block fewer each way) 81.
  EXPECT_EQ(PeakOf(PeakPac(120, 22 * 22, 22)), pcd::kNeutralTop16);
  EXPECT_EQ(PeakOf(PeakPac(120, 21 * 21, 21)), grey120);
  // Rows across the picture: four at the top count as a row of blocks,
  // three not at all; inside the picture it takes six, in step with the
  // blocks.
  EXPECT_EQ(PeakOf(PeakPac(120, 3 * 768, 768)), grey120);
  EXPECT_EQ(PeakOf(PeakPac(120, 4 * 768, 768)), pcd::kNeutralTop16);
  EXPECT_EQ(PeakOf(PeakPac(120, 0, 768, 5)), grey120);
  EXPECT_EQ(PeakOf(PeakPac(120, 21 * 21, 21, 6)), grey200);
  // A saturated colour beyond the neutral top counts as the top.
  EXPECT_EQ(PeakOf(pcd_test::MakeHighlightPac()), pcd::kNeutralTop16);
}

std::unique_ptr<pcd::Decoder> OpenBytes(const std::vector<uint8_t>& pac, OutputFormat format,
                                        Highlights highlights,
                                        const pcd::PixelKernels& kernels = pcd::DefaultKernels()) {
  Status status;
  return pcd::Decoder::Open(
      std::unique_ptr<pcd::ByteSource>(new pcd::MemoryByteSource(pac.data(), pac.size())), format,
      highlights, &status, nullptr, kernels);
}

// The whole picture of the rung in force, rows bottom first.
std::vector<uint8_t> ReadAll(pcd::Decoder* decoder) {
  std::vector<uint8_t> rows(static_cast<size_t>(decoder->RowBytes()) * decoder->Height());
  if (decoder->ReadBand(0, 0, decoder->Height(), decoder->Width(), rows.data(),
                        decoder->RowBytes()) != Status::kOk) {
    return {};
  }
  return rows;
}

// Auto measures once, on the Base image, whatever rung is read: rung 1
// of a file gets the curve rung 3 gets; the peak is known after the first
// read only.
TEST(AutoPeak, EveryRungGetsTheBaseCurve) {
  // Rows 0-7 at Y 255 decide the peak; Y 200 lies on its shoulder.
  const std::vector<uint8_t> pac = PeakPac(120, 8 * 768, 768, 100);
  std::unique_ptr<pcd::Decoder> decoder = OpenBytes(pac, OutputFormat::kRgb24, Highlights::kAuto);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->MeasuredPeak(), -1);
  ASSERT_EQ(decoder->SelectRung(1), Status::kOk);
  // Base/16 of this file holds only Y 120: its own peak would be clip's.
  ASSERT_FALSE(ReadAll(decoder.get()).empty());
  EXPECT_EQ(decoder->MeasuredPeak(), PeakOf(pac));
  std::unique_ptr<pcd::Decoder> clip = OpenBytes(pac, OutputFormat::kRgb24, Highlights::kClip);
  ASSERT_EQ(clip->SelectRung(1), Status::kOk);
  ASSERT_FALSE(ReadAll(clip.get()).empty());
  EXPECT_EQ(clip->MeasuredPeak(), -1);
  // At Base the bright rows are bent.
  ASSERT_EQ(decoder->SelectRung(3), Status::kOk);
  const std::vector<uint8_t> base = ReadAll(decoder.get());
  ASSERT_FALSE(base.empty());
  const uint8_t* bright = &base[(511 - 50) * 768 * 3];  // bottom-up rows: row 50
  EXPECT_LT(bright[0], 255) << "Y 200 is bent onto the shoulder, not clipped";
  EXPECT_GT(bright[0], 240);
}

// Files from our writer (their highlights stop at white) render exactly as
// clip under auto, at every kernel level; the same picture written with
// its white raised to the top of the stored range gets a shoulder.
TEST(AutoPeak, WriterFilesRenderAsClip) {
  for (const char* name : {"photo", "pattern"}) {
    pcd::WriterOptions options;
    options.topRung = 3;
    pcd::WrittenPac written;
    ASSERT_TRUE(pcd::WriteImagePac(pcd::SyntheticPicture(name, 768, 512), options, &written));
    EXPECT_LT(PeakOf(written.bytes), pcd::kClipPoint16) << name;
    std::unique_ptr<pcd::Decoder> clip =
        OpenBytes(written.bytes, OutputFormat::kRgb24, Highlights::kClip);
    const std::vector<uint8_t> want = ReadAll(clip.get());
    ASSERT_FALSE(want.empty());
    for (pcd::SimdLevel level :
         {pcd::SimdLevel::kScalar, pcd::SimdLevel::kSse2, pcd::SimdLevel::kAvx2}) {
      std::unique_ptr<pcd::Decoder> automatic =
          OpenBytes(written.bytes, OutputFormat::kRgb24, Highlights::kAuto, pcd::KernelsFor(level));
      EXPECT_EQ(ReadAll(automatic.get()), want) << name << " " << pcd::SimdLevelName(level);
    }
    if (strcmp(name, "photo") != 0) continue;
    options.gain = 1.3584f;
    ASSERT_TRUE(pcd::WriteImagePac(pcd::SyntheticPicture(name, 768, 512), options, &written));
    EXPECT_GE(PeakOf(written.bytes), pcd::kClipPoint16) << name;
    std::unique_ptr<pcd::Decoder> bright =
        OpenBytes(written.bytes, OutputFormat::kRgb24, Highlights::kAuto);
    std::unique_ptr<pcd::Decoder> brightClip =
        OpenBytes(written.bytes, OutputFormat::kRgb24, Highlights::kClip);
    EXPECT_NE(ReadAll(bright.get()), ReadAll(brightClip.get())) << name;
  }
}

// The measure as it was first written, kept as the reference the kernels'
// measure must equal: every block's value worked out, eroded, all of them
// counted.
int32_t ReferencePeak(pcd::YccSource* base) {
  const int width = base->Width(), blocks = width / 2, blockRows = base->Height() / 2;
  std::vector<uint32_t> counts(pcd::kNeutralTop16 + 1);
  std::vector<uint8_t> top(width), bottom(width), c1(blocks), c2(blocks);
  std::vector<std::vector<uint16_t>> values(blockRows, std::vector<uint16_t>(blocks));
  for (int p = 0; p < blockRows; ++p) {
    if (!pcd::Ok(base->ReadLuma(2 * p, top.data())) ||
        !pcd::Ok(base->ReadLuma(2 * p + 1, bottom.data())) ||
        !pcd::Ok(base->ReadChroma(p, c1.data(), c2.data()))) {
      return -2;
    }
    for (int j = 0; j < blocks; ++j) {
      const int32_t d1 = c1[j] - 156, d2 = c2[j] - 137;
      const int32_t red = 18215 * d2, blue = 22179 * d1;
      const int32_t green = -4302 * d1 - 9271 * d2 + (-726 * d1 - 435 * d2 + 124000) / 1000 - 124;
      const int32_t k = std::max(std::max(red, blue), green);
      const int y = std::min(std::min(top[2 * j], top[2 * j + 1]),
                             std::min(bottom[2 * j], bottom[2 * j + 1]));
      const int32_t t = 13584 * y + k;
      const int32_t v = t <= 0 ? 0 : t / 625;
      values[p][j] = static_cast<uint16_t>(std::min(v, pcd::kNeutralTop16));
    }
  }
  for (int p = 0; p < blockRows; ++p) {
    for (int j = 0; j < blocks; ++j) {
      uint16_t least = values[p][j];
      for (int q = std::max(p - 1, 0); q <= std::min(p + 1, blockRows - 1); ++q) {
        for (int i = std::max(j - 1, 0); i <= std::min(j + 1, blocks - 1); ++i) {
          least = std::min(least, values[q][i]);
        }
      }
      ++counts[least];
    }
  }
  const uint32_t allowed = static_cast<uint32_t>(blocks) * blockRows / 1000;
  uint32_t above = 0;
  int32_t v = pcd::kNeutralTop16;
  for (; v > 0; --v) {
    if (above + counts[v] > allowed) break;
    above += counts[v];
  }
  return v;
}

// Planes in memory as a source: luma w x h, chroma (w / 2) x (h / 2).
class PlanesSource : public pcd::YccSource {
 public:
  PlanesSource(int width, int height)
      : width_(width),
        height_(height),
        y_(static_cast<size_t>(width) * height),
        c1_(y_.size() / 4),
        c2_(y_.size() / 4) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  Status ReadLuma(int y, uint8_t* out) override {
    memcpy(out, &y_[static_cast<size_t>(y) * width_], width_);
    return Status::kOk;
  }
  Status ReadChroma(int p, uint8_t* c1, uint8_t* c2) override {
    const size_t at = static_cast<size_t>(p) * (width_ / 2);
    memcpy(c1, &c1_[at], width_ / 2);
    memcpy(c2, &c2_[at], width_ / 2);
    return Status::kOk;
  }
  uint8_t& Y(int x, int y) { return y_[static_cast<size_t>(y) * width_ + x]; }
  uint8_t& C1(int x, int p) { return c1_[static_cast<size_t>(p) * (width_ / 2) + x]; }
  uint8_t& C2(int x, int p) { return c2_[static_cast<size_t>(p) * (width_ / 2) + x]; }
  // Sets every sample from f(plane, x, y), plane 0 luma, 1 C1, 2 C2.
  template <typename F>
  void Fill(F f) {
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) Y(x, y) = static_cast<uint8_t>(f(0, x, y));
    }
    for (int p = 0; p < height_ / 2; ++p) {
      for (int x = 0; x < width_ / 2; ++x) {
        C1(x, p) = static_cast<uint8_t>(f(1, x, p));
        C2(x, p) = static_cast<uint8_t>(f(2, x, p));
      }
    }
  }

 private:
  int width_, height_;
  std::vector<uint8_t> y_, c1_, c2_;
};

// The peak of `base` at every kernel level the processor has, each the
// same as the reference's; the reference's peak.
int32_t CheckPeak(pcd::YccSource* base, const std::string& name) {
  const int32_t want = ReferencePeak(base);
  for (pcd::SimdLevel level :
       {pcd::SimdLevel::kScalar, pcd::SimdLevel::kSse2, pcd::SimdLevel::kAvx2}) {
    const pcd::PixelKernels& kernels = pcd::KernelsFor(level);
    if (kernels.level != level) continue;
    int32_t got = -1;
    EXPECT_EQ(pcd::MeasurePeak(base, kernels, &got), Status::kOk) << name;
    EXPECT_EQ(got, want) << name << ", " << pcd::SimdLevelName(level);
  }
  return want;
}

// The measure skips what cannot decide the peak (blocks surely below the
// value enough blocks already reach, counts below it): on every kind of
// picture it finds the very peak the plain measure does, at every kernel
// level. Random noise, gradients that brighten towards the bottom (each
// row raises the value to beat) or the top, flat pictures (every block on
// the peak), bright patches of every size around the thousandth, colours
// beyond the neutral top, stripes and checks at the blocks' scale and
// finer, and odd sizes (the kernels' rests).
TEST(AutoPeak, SameAsThePlainMeasure) {
  std::mt19937 rng(20);
  auto uniform = [&](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  int bent = 0;  // pictures whose peak passes white
  for (int round = 0; round < 6; ++round) {
    PlanesSource noise(768, 512);
    const int lo = 40 * round, spread = 25 * round + 3;
    noise.Fill([&](int plane, int, int) {
      return plane == 0 ? uniform(lo, 255) : uniform(128 - spread, std::min(255, 127 + spread));
    });
    bent += CheckPeak(&noise, "noise " + std::to_string(round)) >= pcd::kClipPoint16;
  }
  for (int direction = 0; direction < 4; ++direction) {
    PlanesSource ramp(768, 512);
    ramp.Fill([&](int plane, int x, int y) {
      if (plane != 0) return plane == 1 ? 156 + (x % 7) - 3 : 137 + (y % 5) - 2;
      const int at = direction == 0   ? y
                     : direction == 1 ? 511 - y
                     : direction == 2 ? x / 3
                                      : 255 - x / 3;
      return std::min(255, at / 2 + (x * 13 + y * 7) % 5);
    });
    bent += CheckPeak(&ramp, "ramp " + std::to_string(direction)) >= pcd::kClipPoint16;
  }
  for (int luma : {0, 1, 120, 187, 188, 189, 255}) {
    for (int chroma : {0, 1, 2}) {
      PlanesSource flat(768, 512);
      const int c1 = chroma == 0 ? 156 : chroma == 1 ? 255 : 0, c2 = chroma == 2 ? 255 : 137;
      flat.Fill([&](int plane, int, int) { return plane == 0 ? luma : plane == 1 ? c1 : c2; });
      CheckPeak(&flat, "flat " + std::to_string(luma) + "/" + std::to_string(chroma));
    }
  }
  // Square patches of n x n blocks at Y 250 (blue in one place) on Y 100:
  // the thousandth (98 blocks) is crossed between n = 10 and 11.
  for (int n = 8; n <= 13; ++n) {
    for (int where : {0, 1, 2}) {
      PlanesSource patch(768, 512);
      const int x0 = where == 0 ? 0 : where == 1 ? 300 : 768 - 2 * n;
      const int y0 = where == 0 ? 0 : where == 1 ? 200 : 512 - 2 * n;
      auto inside = [&](int x, int y) {
        return x >= x0 && x < x0 + 2 * n && y >= y0 && y < y0 + 2 * n;
      };
      patch.Fill([&](int plane, int x, int y) {
        if (plane == 0) return inside(x, y) ? 250 : 100;
        return plane == 1 && where == 2 && inside(2 * x, 2 * y) ? 230 : plane == 1 ? 156 : 137;
      });
      bent += CheckPeak(&patch, "patch " + std::to_string(n) + " at " + std::to_string(where)) >=
              pcd::kClipPoint16;
    }
  }
  for (int period : {1, 2, 3, 4, 6}) {
    PlanesSource checks(768, 512);
    checks.Fill([&](int plane, int x, int y) {
      const bool on = ((x / period) + (y / period)) % 2 == 0;
      if (plane == 0) return on ? 254 : 90 + period;
      return plane == 1 ? (on ? 200 : 120) : (on ? 60 : 200);
    });
    CheckPeak(&checks, "checks " + std::to_string(period));
    PlanesSource stripes(768, 512);
    stripes.Fill([&](int plane, int x, int y) {
      if (plane == 0) return (y / period) % 2 == 0 ? 255 : 30;
      return plane == 1 ? 156 + (x / period) % 2 * 99 : 137;
    });
    CheckPeak(&stripes, "stripes " + std::to_string(period));
  }
  for (const auto& size : {std::make_pair(2, 2), std::make_pair(2, 512), std::make_pair(768, 2),
                           std::make_pair(74, 30), std::make_pair(1026, 6)}) {
    PlanesSource odd(size.first, size.second);
    odd.Fill([&](int plane, int, int) { return plane == 0 ? uniform(150, 255) : uniform(0, 255); });
    CheckPeak(&odd, "size " + std::to_string(size.first) + " x " + std::to_string(size.second));
  }
  EXPECT_GE(bent, 10) << "many of the pictures pass white";
}

// The same on Image Pacs read as the library reads them: two of our
// writer's (a bright photo and the test pattern) and the sample.
TEST(AutoPeak, SameAsThePlainMeasureOnFiles) {
  for (const char* name : {"photo", "pattern"}) {
    pcd::WriterOptions options;
    options.topRung = 3;
    options.gain = strcmp(name, "photo") == 0 ? 1.3584f : 1.0f;
    pcd::WrittenPac written;
    ASSERT_TRUE(pcd::WriteImagePac(pcd::SyntheticPicture(name, 768, 512), options, &written));
    Status status;
    std::unique_ptr<pcd::ImagePac> file =
        pcd::ImagePac::Open(std::unique_ptr<pcd::ByteSource>(new pcd::MemoryByteSource(
                                written.bytes.data(), written.bytes.size())),
                            &status);
    ASSERT_NE(file, nullptr);
    std::unique_ptr<pcd::YccSource> base =
        file->OpenPlainLevel(pcd::kBase, &status, nullptr, true, pcd::ImagePac::Reading::kOnePass);
    ASSERT_NE(base, nullptr);
    const int32_t peak = CheckPeak(base.get(), name);
    EXPECT_EQ(peak >= pcd::kClipPoint16, options.gain > 1) << name;
  }
  Status status;
  std::unique_ptr<pcd::ImagePac> sample = pcd::ImagePac::Open(
      pcd::OpenFileSource(PCDFILTER_SHARED_DIR "/samples/hopper.pcd", &status), &status);
  if (!sample) GTEST_SKIP() << "samples/hopper.pcd not found (set PCDFILTER_SHARED_DIR)";
  for (pcd::ImagePac::Reading reading :
       {pcd::ImagePac::Reading::kRows, pcd::ImagePac::Reading::kOnePass}) {
    std::unique_ptr<pcd::YccSource> base =
        sample->OpenPlainLevel(pcd::kBase, &status, nullptr, true, reading);
    ASSERT_NE(base, nullptr);
    CheckPeak(base.get(), "hopper.pcd");
  }
}

// The highlight fixture (its peak is the neutral top) under auto, in each
// output: every kernel level gives the same bytes, the ramp has auto's
// properties, the patches keep their hue, grey is the ramp's grey and the
// palette dithers the shouldered colour.
TEST(Highlights, AutoFixtureThroughTheDecoder) {
  const std::vector<uint8_t> pac = pcd_test::MakeHighlightPac();
  std::unique_ptr<pcd::Decoder> scalar = OpenBytes(pac, OutputFormat::kRgb24, Highlights::kAuto,
                                                   pcd::KernelsFor(pcd::SimdLevel::kScalar));
  const std::vector<uint8_t> colour = ReadBase(scalar.get(), 3);
  ASSERT_FALSE(colour.empty());
  for (OutputFormat format :
       {OutputFormat::kRgb24, OutputFormat::kGrey8, OutputFormat::kPalette8}) {
    const int bpp = pcd::BytesPerPixel(format);
    std::unique_ptr<pcd::Decoder> reference =
        OpenBytes(pac, format, Highlights::kAuto, pcd::KernelsFor(pcd::SimdLevel::kScalar));
    const std::vector<uint8_t> want = ReadBase(reference.get(), bpp);
    for (pcd::SimdLevel level : {pcd::SimdLevel::kSse2, pcd::SimdLevel::kAvx2}) {
      std::unique_ptr<pcd::Decoder> vector =
          OpenBytes(pac, format, Highlights::kAuto, pcd::KernelsFor(level));
      EXPECT_EQ(ReadBase(vector.get(), bpp), want) << pcd::SimdLevelName(level);
    }
  }
  EXPECT_EQ(scalar->MeasuredPeak(), pcd::kNeutralTop16);
  uint8_t ramp[256], clip[256];
  for (int x = 0; x < 768; ++x) {
    const uint8_t* pixel = &colour[(100 * 768 + x) * 3];
    ASSERT_TRUE(pixel[0] == pixel[1] && pixel[1] == pixel[2]) << x;
    ramp[x / 3] = pixel[0];
    clip[x / 3] = pcd::LumaToGrey(static_cast<uint8_t>(x / 3));
  }
  EXPECT_EQ(pcd_test::AutoRampProblems(ramp, clip, (pcd::kLowestAutoKnee16 - 8) / 16), "");
  PatchesKeepTheirHue(colour);
  GreyAndPaletteFollowColour(Highlights::kAuto, colour, ramp);
}

}  // namespace
