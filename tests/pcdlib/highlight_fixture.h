// A fixture for the highlight renderings and the checks made on it, shared
// by the decoder tests (natively) and the library's tests (natively and
// through PCDLIB32.dll under wine).
//
// Its Base image (768 x 512): rows 0-255 a neutral luma ramp, Y = x / 3
// (0 to 255, each value three columns wide), C1 = 156, C2 = 137; rows
// 256-511 two bright saturated patches, a pink-red one on the left and an
// orange-yellow one on the right. Base/16 and Base/4 hold the same picture.
#ifndef PCDFILTER_TESTS_PCDLIB_HIGHLIGHT_FIXTURE_H_
#define PCDFILTER_TESTS_PCDLIB_HIGHLIGHT_FIXTURE_H_

#include <math.h>
#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "pac_fixture.h"

namespace pcd_test {

struct Ycc {
  uint8_t y, c1, c2;
};
constexpr Ycc kRedPatch = {220, 156, 230};                    // R 468, G 213, B 299 unclipped
constexpr Ycc kYellowPatch = {230, 60, 160};                  // R 354, G 332, B 100 unclipped
constexpr int kRampRows = 256;                                // of the Base image
constexpr int kPatchColumns[2][2] = {{16, 368}, {400, 752}};  // away from the seam
constexpr int kPatchRows[2] = {272, 496};

inline std::vector<uint8_t> MakeHighlightPac() {
  return MakePac(0, [](pcd::PlainLevel level, Plane plane, int x, int y) -> uint8_t {
    const int scale = 4 >> level;  // Base/16 1/4 of Base, Base/4 1/2, Base 1
    const bool chroma = plane != kY;
    const int bx = (chroma ? 2 * x : x) * scale, by = (chroma ? 2 * y : y) * scale;
    if (by < kRampRows)
      return plane == kY ? static_cast<uint8_t>(bx / 3) : plane == kC1 ? 156 : 137;
    const Ycc& patch = bx < 384 ? kRedPatch : kYellowPatch;
    return plane == kY ? patch.y : plane == kC1 ? patch.c1 : patch.c2;
  });
}

// The unclipped channels of the library's conversion, blue-green-red.
inline void UnclippedBgr(int y, int c1, int c2, double bgr[3]) {
  bgr[0] = 1.3584 * y + 2.2179 * (c1 - 156);
  bgr[1] = 1.3584 * y - 0.4302726 * (c1 - 156) - 0.9271435 * (c2 - 137);
  bgr[2] = 1.3584 * y + 1.8215 * (c2 - 137);
}

// Hue in degrees (0-360) and saturation (max - min) / max of a colour given
// blue-green-red, negative channels taken as 0.
inline void HueAndSaturation(const double bgr[3], double* hue, double* saturation) {
  const double b = fmax(bgr[0], 0), g = fmax(bgr[1], 0), r = fmax(bgr[2], 0);
  const double hi = fmax(r, fmax(g, b)), lo = fmin(r, fmin(g, b)), range = hi - lo;
  *saturation = hi > 0 ? range / hi : 0;
  double h = 0;
  if (range > 0) {
    if (hi == r) {
      h = 60 * (g - b) / range;
    } else if (hi == g) {
      h = 60 * (2 + (b - r) / range);
    } else {
      h = 60 * (4 + (r - g) / range);
    }
  }
  *hue = h < 0 ? h + 360 : h;
}

inline double HueDistance(double a, double b) {
  const double d = fabs(a - b);
  return d > 180 ? 360 - d : d;
}

// What is wrong with the rolled-off neutral ramp `out` (out[Y] for Y =
// 0..255, one channel; the clip rendering of the same ramp in `clip`), or
// "" when nothing: it never falls, Y = 188 gives at most 242, only Y >= 250
// gives 255, Y = 147..255 spans at least 45 levels, and it equals clip up
// to 200.
inline std::string RampProblems(const uint8_t out[256], const uint8_t clip[256]) {
  std::set<int> levels;
  for (int y = 0; y < 256; ++y) {
    if (y > 0 && out[y] < out[y - 1]) return "falls at Y " + std::to_string(y);
    if (out[y] == 255 && y < 250) return "255 already at Y " + std::to_string(y);
    if (clip[y] <= 200 && out[y] != clip[y]) return "differs from clip at Y " + std::to_string(y);
    if (y >= 147) levels.insert(out[y]);
  }
  if (out[188] > 242) return "Y 188 gives " + std::to_string(out[188]);
  if (levels.size() < 45) return "only " + std::to_string(levels.size()) + " levels";
  return "";
}

// What is wrong with the neutral ramp `out` under auto's curve for a
// picture that uses the whole stored range (its peak at the neutral top),
// or "": it never falls, Y 182 (reference white) gives 238 or more, Y 188
// 242 or more, Y = 147..255 spans at least 45 levels, Y 255 is white, and
// it equals clip up to `clipUpTo` (the knee's quick test).
inline std::string AutoRampProblems(const uint8_t out[256], const uint8_t clip[256], int clipUpTo) {
  std::set<int> levels;
  for (int y = 0; y < 256; ++y) {
    if (y > 0 && out[y] < out[y - 1]) return "falls at Y " + std::to_string(y);
    if (clip[y] <= clipUpTo && out[y] != clip[y])
      return "differs from clip at Y " + std::to_string(y);
    if (y >= 147) levels.insert(out[y]);
  }
  if (out[182] < 238) return "Y 182 gives " + std::to_string(out[182]);
  if (out[188] < 242) return "Y 188 gives " + std::to_string(out[188]);
  if (out[255] != 255) return "Y 255 gives " + std::to_string(out[255]);
  if (levels.size() < 45) return "only " + std::to_string(levels.size()) + " levels";
  return "";
}

// Largest hue difference (degrees) and saturation difference between the
// delivered bright colour `bgr` and the unclipped colour of (y, c1, c2).
inline void ColourShift(const uint8_t bgr[3], const Ycc& ycc, double* hueShift,
                        double* saturationShift) {
  double want[3], got[3] = {double(bgr[0]), double(bgr[1]), double(bgr[2])};
  UnclippedBgr(ycc.y, ycc.c1, ycc.c2, want);
  double wantHue, wantSat, gotHue, gotSat;
  HueAndSaturation(want, &wantHue, &wantSat);
  HueAndSaturation(got, &gotHue, &gotSat);
  *hueShift = HueDistance(wantHue, gotHue);
  *saturationShift = fabs(wantSat - gotSat);
}

}  // namespace pcd_test

#endif  // PCDFILTER_TESTS_PCDLIB_HIGHLIGHT_FIXTURE_H_
