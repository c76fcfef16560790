// 16-bit samples from PhotoYCC: the conversion of core/output_stage.h
// carried out at 16-bit precision, for hosts that write 16 bits per
// channel. The input is the library's ycc24 output (Y, C1, C2 per pixel,
// chroma already at full size), so the rows come through the module as
// 24-bit rows like any other, and the matrix and the highlight curves stay
// here, beside their 8-bit forms.
//
// Each channel ch is the exact display-RGB value of the output stage (R, G
// and B from 1.3584 Y and the centred chroma; green taken to 1/10000 of a
// level, rounded down, the others exact), before any rounding or clip. A
// curve brings it into 0..65535, where 65535 stands for 255 (or for the top
// of the stored range, `whole`):
//   clip      round(257 ch), clipped: the 8-bit clip scaled by 257;
//   whole     round(257 ch / 1.3584), clipped: the whole stored range, linear;
//             a neutral pixel of luma Y comes out as exactly 257 Y, so the
//             256 stored luma levels stay distinct and none is bent or cut
//             off (colours that the matrix takes past the neutral top, or
//             below zero, are clipped per channel, as at 8 bits);
//   shoulder  a highlight shoulder of core/highlights.h (rolloff's, or the
//             one auto chooses for a file's peak): a pixel whose largest
//             channel m is below the knee comes out as under clip; above it
//             every channel becomes round(257 ch f(m) / m), with
//               f(m) = min(255, a + c x / (c + x)),   x = m - a,
//             evaluated at the exact m, not at sixteenths of a level as the
//             8-bit factor table does. So a ramp keeps every step the 8-bit
//             output folds together (rolloff takes Y 147-255 to 54 levels;
//             here each of those 109 stored levels is its own), and reduced
//             to 8 bits (round(s / 257)) it is the 8-bit output within one
//             level.
// Grey is the same on 1.3584 Y alone (grey8's channel).
//
// In integers: channels in 1/10000 of a level (t); below the knee and for
// clip and whole, one division by a constant per channel. Above the knee,
// per pixel, with a, c and x in sixteenths: g = floor(2^16 c x / (c + x)),
// F = min(2^16 * 16 * 255, 2^16 a + g) (f in 2^-20 of a level), the factor
// P = floor(2^17 * 257 * F / m_t), and each channel (ch_t * P + 2^36) >>
// 37 (the factor's own rounding moves a sample by less than a thousandth of
// a step). Scalar code only; it is the same bytes in every build.
#ifndef PCDLIB_CORE_RENDER16_H_
#define PCDLIB_CORE_RENDER16_H_

#include <stdint.h>

#include "core/highlights.h"

namespace pcd {

// How channels become 16-bit samples.
struct Curve16 {
  enum Kind { kClip, kWhole, kShoulder };
  Kind kind = kClip;
  // kShoulder: the knee a in sixteenths of a level, and c = cNum / cDen
  // sixteenths (both at least 1).
  int32_t knee16 = 0;
  uint32_t cNum = 1;
  uint32_t cDen = 1;
};

// The curve of a rendering: rolloff's shoulder, auto's for a file whose
// robust peak is `peak16` (core/highlights.h; clip for a peak at or below
// the clip point), clip's; and the whole range, linear.
Curve16 CurveOf(Highlights rendering, int32_t peak16);
Curve16 WholeCurve16();
// A shoulder with its knee at `knee16` (kMinKnee16 .. kMaxKnee16) that
// reaches 255 at `top16` (kWhite16 < top16 <= kNeutralTop16): the form of
// core/highlights.h with c = h D / (D - h), h = 255 - a, D = top - a, so
// that its slope is 1 at the knee and 255 is reached at the top and only
// there (auto's form). False, with `*curve` untouched, for parameters
// outside those.
bool ShoulderCurve16(int32_t knee16, int32_t top16, Curve16* curve);
constexpr int32_t kMinKnee16 = 16 * 160;
constexpr int32_t kMaxKnee16 = kWhite16 - 1;

// `n` pixels of ycc24 (3 bytes each: Y, C1, C2) into `rgb` (3 samples each:
// red, green, blue) or `grey` (1 sample each, of Y alone).
void YccToRgb16(const uint8_t* ycc, int n, const Curve16& curve, uint16_t* rgb);
void YccToGrey16(const uint8_t* ycc, int n, const Curve16& curve, uint16_t* grey);

}  // namespace pcd

#endif  // PCDLIB_CORE_RENDER16_H_
