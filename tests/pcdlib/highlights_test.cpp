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
TEST(AutoCurve, EveryPeak) {
  for (int32_t p = pcd::kClipPoint16; p <= pcd::kNeutralTop16; ++p) {
    const std::unique_ptr<pcd::AutoShoulder> curve = pcd::AutoShoulder::Make(p);
    ASSERT_NE(curve, nullptr);
    const pcd::Shoulder& s = curve->Get();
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
  if (!base || !pcd::Ok(pcd::MeasurePeak(base.get(), &peak))) return -2;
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
