// Tests of the 16-bit rendering of ycc24 rows (core/render16.h): against the
// 8-bit renderings over every (Y, C1, C2) triple, the stored levels kept
// apart, the whole range's neutral 257 Y, grey as the neutral colour, and
// the shoulders' parameters.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "core/highlights.h"
#include "core/output_stage.h"
#include "core/render16.h"
#include "gtest/gtest.h"

namespace {

using pcd::Curve16;
using pcd::Highlights;

const Curve16 kClip = pcd::CurveOf(Highlights::kClip, -1);
const Curve16 kRolloff = pcd::CurveOf(Highlights::kRolloff, -1);

// Renders (y, c1, c2) as 16-bit red, green, blue.
void Rgb16(int y, int c1, int c2, const Curve16& curve, uint16_t rgb[3]) {
  const uint8_t ycc[3] = {static_cast<uint8_t>(y), static_cast<uint8_t>(c1),
                          static_cast<uint8_t>(c2)};
  pcd::YccToRgb16(ycc, 1, curve, rgb);
}

int Reduced(uint16_t sample) { return (sample + 128) / 257; }

// Every triple: reduced to 8 bits, each rendering is its 8-bit form within
// one level, and all but a few samples are exact (a sample scaled by 256
// instead of 257, or rounded the wrong way, would not be). Auto is taken at
// the most bent curve, a file that reaches the top of the stored range.
TEST(Render16, ReducedIsThe8BitRenderingForEveryTriple) {
  const std::unique_ptr<pcd::AutoShoulder> autoTop = pcd::AutoShoulder::Make(pcd::kNeutralTop16);
  ASSERT_TRUE(autoTop);
  const struct {
    const char* name;
    Curve16 curve;
    const pcd::Shoulder* shoulder;  // of the 8-bit rendering; null: clip
    double mostInexact;             // share of samples not exactly the 8-bit level
  } cases[] = {
      {"clip", kClip, nullptr, 0},
      {"rolloff", kRolloff, &pcd::RolloffShoulder(), 0.015},
      {"auto", pcd::CurveOf(Highlights::kAuto, pcd::kNeutralTop16), &autoTop->Get(), 0.015}};
  for (const auto& c : cases) {
    long inexact = 0;
    int worst = 0;
    std::vector<uint8_t> row(3 * 256);
    std::vector<uint16_t> out(3 * 256);
    for (int y = 0; y < 256; ++y) {
      for (int c1 = 0; c1 < 256; ++c1) {
        for (int c2 = 0; c2 < 256; ++c2) {
          row[3 * c2] = static_cast<uint8_t>(y);
          row[3 * c2 + 1] = static_cast<uint8_t>(c1);
          row[3 * c2 + 2] = static_cast<uint8_t>(c2);
        }
        pcd::YccToRgb16(row.data(), 256, c.curve, out.data());
        for (int c2 = 0; c2 < 256; ++c2) {
          uint8_t bgr[3];
          const uint8_t* p = &row[3 * c2];
          if (c.shoulder == nullptr) {
            pcd::YccToBgr(p[0], p[1], p[2], bgr);
          } else {
            pcd::YccToBgrShoulder(p[0], p[1], p[2], *c.shoulder, bgr);
          }
          for (int k = 0; k < 3; ++k) {
            const int d = abs(Reduced(out[3 * c2 + k]) - bgr[2 - k]);
            if (d > worst) worst = d;
            if (d != 0) ++inexact;
          }
        }
      }
    }
    EXPECT_LE(worst, 1) << c.name;
    EXPECT_LE(inexact, c.mostInexact * 3 * 256 * 256 * 256) << c.name << ": " << inexact;
    printf("%s: %ld of %d samples a level off\n", c.name, inexact, 3 << 24);
  }
}

// Auto at every peak from the clip point to the top: the neutral ramp
// reduced to 8 bits is the 8-bit ramp within a level, and a peak at or
// below the clip point renders as clip.
TEST(Render16, AutoAtEveryPeak) {
  for (int32_t peak = pcd::kClipPoint16 - 4; peak <= pcd::kNeutralTop16; peak += 7) {
    SCOPED_TRACE(peak);
    const std::unique_ptr<pcd::AutoShoulder> shoulder = pcd::AutoShoulder::Make(peak);
    ASSERT_TRUE(shoulder);
    const Curve16 curve = pcd::CurveOf(Highlights::kAuto, peak);
    EXPECT_EQ(curve.kind, peak < pcd::kClipPoint16 ? Curve16::kClip : Curve16::kShoulder);
    int worst = 0;
    for (int y = 0; y < 256; ++y) {
      uint16_t rgb[3];
      Rgb16(y, 156, 137, curve, rgb);
      uint8_t bgr[3];
      if (peak < pcd::kClipPoint16) {
        pcd::YccToBgr(static_cast<uint8_t>(y), 156, 137, bgr);
      } else {
        pcd::YccToBgrShoulder(static_cast<uint8_t>(y), 156, 137, shoulder->Get(), bgr);
      }
      worst = std::max(worst, abs(Reduced(rgb[0]) - bgr[0]));
    }
    EXPECT_LE(worst, 1);
  }
}

// The neutral ramp and the chroma sweeps: each stored level its own sample
// wherever the curve has not reached white (clip from Y 188 on), rising;
// the 8-bit rolloff folds Y 147-255 into 54 levels, 16 bits keep all 109.
TEST(Render16, DistinctStoredLevelsStayDistinct) {
  const struct {
    const char* name;
    Curve16 curve;
    int firstWhite;  // the first Y of the neutral ramp at 65535 (256: none)
  } cases[] = {{"clip", kClip, 188},
               {"rolloff", kRolloff, 255},
               {"auto", pcd::CurveOf(Highlights::kAuto, 4900), 226},
               {"whole", pcd::WholeCurve16(), 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t last[3] = {0, 0, 0};
    for (int y = 0; y < 256; ++y) {
      uint16_t rgb[3];
      Rgb16(y, 156, 137, c.curve, rgb);
      EXPECT_TRUE(rgb[0] == rgb[1] && rgb[1] == rgb[2]) << "Y " << y << " neutral";
      if (y >= c.firstWhite) {
        EXPECT_EQ(rgb[0], 65535) << "Y " << y;
      } else if (y > 0) {
        EXPECT_GT(rgb[0], last[0]) << "Y " << y;
      }
      last[0] = rgb[0];
    }
    // Blue along C1 and red along C2 at a bright luma, where rolloff bends
    // every pixel: rising until white.
    for (int axis = 0; axis < 2; ++axis) {
      int previous = -1;
      for (int v = 0; v < 256; ++v) {
        uint16_t rgb[3];
        Rgb16(150, axis == 0 ? v : 156, axis == 0 ? 137 : v, c.curve, rgb);
        const int s = axis == 0 ? rgb[2] : rgb[0];
        if (s == 0 || previous == 65535) continue;
        EXPECT_GT(s, previous) << (axis == 0 ? "C1 " : "C2 ") << v;
        previous = s;
      }
    }
  }
  std::set<int> eight, sixteen;
  for (int y = 147; y <= 255; ++y) {
    uint8_t bgr[3];
    pcd::YccToBgrRolloff(static_cast<uint8_t>(y), 156, 137, bgr);
    eight.insert(bgr[0]);
    uint16_t rgb[3];
    Rgb16(y, 156, 137, kRolloff, rgb);
    sixteen.insert(rgb[0]);
  }
  EXPECT_EQ(eight.size(), 54u);
  EXPECT_EQ(sixteen.size(), 109u);
}

// The whole range: neutral Y is exactly 257 Y; colours are the unclipped
// channels scaled by 65535 / (1.3584 * 255), clipped only outside 0..65535.
TEST(Render16, WholeRangeIsLinear) {
  for (int y = 0; y < 256; ++y) {
    uint16_t rgb[3];
    Rgb16(y, 156, 137, pcd::WholeCurve16(), rgb);
    EXPECT_EQ(rgb[0], 257 * y);
    EXPECT_EQ(rgb[1], 257 * y);
    EXPECT_EQ(rgb[2], 257 * y);
  }
  const int triples[][3] = {{220, 156, 230}, {230, 60, 160}, {100, 200, 90}, {255, 0, 255}};
  for (const auto& t : triples) {
    uint16_t rgb[3];
    Rgb16(t[0], t[1], t[2], pcd::WholeCurve16(), rgb);
    const double channel[3] = {1.3584 * t[0] + 1.8215 * (t[2] - 137),
                               1.3584 * t[0] - 0.4302726 * (t[1] - 156) - 0.9271435 * (t[2] - 137),
                               1.3584 * t[0] + 2.2179 * (t[1] - 156)};
    for (int k = 0; k < 3; ++k) {
      const double want = fmin(65535, fmax(0, channel[k] * 65535 / (1.3584 * 255)));
      EXPECT_LE(fabs(rgb[k] - want), 0.52)
          << t[0] << " " << t[1] << " " << t[2] << " channel " << k;
    }
  }
}

// Under a shoulder, a bright colour keeps the ratios of its channels (its
// hue and saturation) to within the samples' rounding, and grey is the
// neutral colour's channel under every curve.
TEST(Render16, ShoulderKeepsRatiosAndGreyIsNeutral) {
  Curve16 lateKnee;
  ASSERT_TRUE(pcd::ShoulderCurve16(3600, 5542, &lateKnee));
  const Curve16 curves[] = {kClip, pcd::WholeCurve16(), kRolloff, lateKnee};
  for (const Curve16& curve : curves) {
    uint8_t ycc[3 * 256];
    for (int y = 0; y < 256; ++y) {
      ycc[3 * y] = static_cast<uint8_t>(y);
      ycc[3 * y + 1] = 156;
      ycc[3 * y + 2] = 137;
    }
    uint16_t grey[256], rgb[3 * 256];
    pcd::YccToGrey16(ycc, 256, curve, grey);
    pcd::YccToRgb16(ycc, 256, curve, rgb);
    for (int y = 0; y < 256; ++y) EXPECT_EQ(grey[y], rgb[3 * y + 1]) << "kind " << curve.kind;
  }
  for (const Curve16& curve : {kRolloff, lateKnee}) {
    const int triples[][3] = {{220, 156, 230}, {230, 60, 160}, {250, 200, 150}};
    for (const auto& t : triples) {
      uint16_t rgb[3];
      Rgb16(t[0], t[1], t[2], curve, rgb);
      const double r = 1.3584 * t[0] + 1.8215 * (t[2] - 137);
      const double g = 1.3584 * t[0] - 0.4302726 * (t[1] - 156) - 0.9271435 * (t[2] - 137);
      const double b = 1.3584 * t[0] + 2.2179 * (t[1] - 156);
      EXPECT_NEAR(rgb[1] / static_cast<double>(rgb[0]), g / r, 1e-3);
      EXPECT_NEAR(rgb[2] / static_cast<double>(rgb[0]), b / r, 1e-3);
    }
  }
}

// A shoulder of the auto form: slope 1 at its knee, 65535 first at its
// top and not before, and parameters outside the range refused.
TEST(Render16, ShoulderReachesWhiteAtItsTop) {
  Curve16 curve;
  ASSERT_TRUE(pcd::ShoulderCurve16(3700, 4900, &curve));
  // Neutral channels m = 1.3584 Y; top 4900 sixteenths = 306.25, Y 225.45.
  uint16_t below[3], above[3], knee[3];
  Rgb16(225, 156, 137, curve, below);
  Rgb16(226, 156, 137, curve, above);
  EXPECT_LT(below[0], 65535);
  EXPECT_GT(below[0], 65535 - 257);
  EXPECT_EQ(above[0], 65535);
  // Y 170 (230.9) lies below the knee (231.25): clip's sample.
  uint16_t clip[3];
  Rgb16(170, 156, 137, curve, knee);
  Rgb16(170, 156, 137, kClip, clip);
  EXPECT_EQ(knee[0], clip[0]);
  Curve16 untouched = curve;
  const int bad[][2] = {{2000, 5000}, {4080, 5000}, {3700, 4080}, {3700, 5543}};
  for (const auto& b : bad) {
    EXPECT_FALSE(pcd::ShoulderCurve16(b[0], b[1], &untouched)) << b[0] << " " << b[1];
    EXPECT_EQ(untouched.knee16, 3700);
  }
}

}  // namespace
