// Tests of the two highlight renderings (PCDLIB_HIGHLIGHTS): the rolloff's
// required properties over every (Y, C1, C2) triple and on the neutral
// ramp, and both renderings through the decoder on the highlight fixture.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/byte_sources.h"
#include "core/output_stage.h"
#include "decoder/decoder.h"
#include "gtest/gtest.h"
#include "highlight_fixture.h"

namespace {

using pcd::Highlights;
using pcd::OutputFormat;
using pcd::Status;

TEST(Highlights, Setting) {
  const struct {
    const char* value;
    Highlights highlights;
    bool known;
  } cases[] = {{nullptr, Highlights::kClip, true},    {"", Highlights::kClip, true},
               {"clip", Highlights::kClip, true},     {"rolloff", Highlights::kRolloff, true},
               {"ROLLOFF", Highlights::kClip, false}, {"roll", Highlights::kClip, false}};
  for (const auto& c : cases) {
    bool known = !c.known;
    EXPECT_EQ(pcd::ParseHighlights(c.value, &known), c.highlights) << (c.value ? c.value : "null");
    EXPECT_EQ(known, c.known) << (c.value ? c.value : "null");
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
  for (int side = 0; side < 2; ++side) {
    const pcd_test::Ycc& patch = side == 0 ? pcd_test::kRedPatch : pcd_test::kYellowPatch;
    for (int y = pcd_test::kPatchRows[0]; y < pcd_test::kPatchRows[1]; y += 37) {
      for (int x = pcd_test::kPatchColumns[side][0]; x < pcd_test::kPatchColumns[side][1];
           x += 41) {
        double hue, saturation;
        pcd_test::ColourShift(&roll[(y * 768 + x) * 3], patch, &hue, &saturation);
        EXPECT_LE(hue, 1.0) << side << " at " << x << "," << y;
        EXPECT_LE(saturation, 0.01) << side << " at " << x << "," << y;
      }
    }
  }

  std::unique_ptr<pcd::Decoder> grey = OpenFixture(OutputFormat::kGrey8, Highlights::kRolloff);
  std::unique_ptr<pcd::Decoder> palette =
      OpenFixture(OutputFormat::kPalette8, Highlights::kRolloff);
  const std::vector<uint8_t> greyRows = ReadBase(grey.get(), 1);
  const std::vector<uint8_t> paletteRows = ReadBase(palette.get(), 1);
  ASSERT_FALSE(greyRows.empty());
  ASSERT_FALSE(paletteRows.empty());
  for (int y = 0; y < 512; y += 3) {
    for (int x = 0; x < 768; ++x) {
      const uint8_t* bgr = &roll[(y * 768 + x) * 3];
      if (y < pcd_test::kRampRows) {
        ASSERT_EQ(greyRows[y * 768 + x], rampRoll[x / 3]) << x;
      }
      ASSERT_EQ(paletteRows[y * 768 + x], pcd::DitherToPalette(bgr[2], bgr[1], bgr[0], x, y))
          << x << "," << y;
    }
  }
}

}  // namespace
