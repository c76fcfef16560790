// The highlight renderings (the PCDLIB_HIGHLIGHTS setting) and the curves
// they bend the brightest channels onto. PhotoYCC keeps scene light above
// reference white: the plain conversion of core/output_stage.h reaches 255
// at Y of about 188 and would clip everything brighter flat. Three
// renderings:
//   clip     the conversion as it is (the library's default);
//   rolloff  the same wherever every channel is below 200.5 (so every pixel
//            whose clip rendering is at most 200 in all three channels comes
//            out identical); above that, a shoulder f on the pixel's
//            largest unclipped channel m, applied as one factor f(m) / m to
//            all three channels, so that hue and saturation are kept:
//              f(m) = min(255, a + c (m - a) / (c + m - a)),
//              a = 200.5, c = 87,
//            which leaves the slope 1 at the knee a and takes the top of the
//            neutral range, 1.3584 * 255 = 346.4, to 255 (brighter colour
//            channels, up to 566, are scaled so that the largest is 255);
//   auto     a curve of the same form chosen per file from the picture's own
//            highlights, measured once on its Base image (so that every
//            resolution gets the same curve): the robust peak P is the
//            99.9th percentile over the Base image's 2 x 2 blocks (the
//            pixels that share a chroma sample) of each block's least
//            brightest channel m, taken as the least over the 3 x 3 blocks
//            around it, so that a highlight counts by its area, not by a few
//            hot pixels or the overshoot beside sharp edges; at most the
//            neutral top 346.4. A picture whose P is at most 255 renders
//            exactly as clip; above, the knee is a = 255 - (P - 255) / 3,
//            so that a picture that barely passes white is barely bent, and
//              f(m) = a + h D x / (h D + (D - h) x),   x = m - a,
//              h = 255 - a, D = P - a,
//            which is the form above with c = h D / (D - h): slope 1 at the
//            knee and less above it, 255 at m = P and only there; channels
//            above P are scaled so that the largest is 255.
//
// In exact integers (what every kernel reproduces): v = floor(16 *
// channel) of each unclipped channel, from the conversion's own integer
// sums; m = max(v); a pixel with m below the knee (in sixteenths) keeps its
// clip rendering; every other channel becomes 0 if v <= 0, else (v * S[m] +
// 2^18) >> 19, where S[m] = round(2^15 * f(m / 16) / (m / 16)) is a table of
// 16-bit factors (made at compile time for rolloff, at the first read of a
// file for auto). Grey (grey8) uses the same shoulder on 1.3584 Y, so a grey
// pixel equals the neutral colour; the palette output dithers the shouldered
// colour.
#ifndef PCDLIB_CORE_HIGHLIGHTS_H_
#define PCDLIB_CORE_HIGHLIGHTS_H_

#include <stdint.h>

#include <memory>

#include "core/status.h"
#include "core/ycc_source.h"

namespace pcd {

struct PixelKernels;  // core/pixel_kernels.h

// The renderings: the one list of them. Below, in the same order, the
// names the PCDLIB_HIGHLIGHTS setting gives them; the first is the default.
// A host's PcdOptions.highlights (pcdlib.h) is a rendering's place in this
// list plus one, so a rendering added at the end of both is taken from the
// setting and from hosts alike.
enum class Highlights {
  kClip,     // the plain conversion, clipped at 255
  kRolloff,  // the fixed highlight shoulder above 200.5
  kAuto,     // a shoulder chosen per file from its highlights, or clip
};
constexpr const char* kHighlightsNames[] = {"clip", "rolloff", "auto"};
constexpr int kHighlightsCount = sizeof kHighlightsNames / sizeof kHighlightsNames[0];
static_assert(static_cast<int>(Highlights::kAuto) == kHighlightsCount - 1,
              "a name for every rendering");

// Parses the value of the PCDLIB_HIGHLIGHTS setting: one of
// kHighlightsNames. Null, empty or anything else gives kClip; `*known`
// (when given) is false for anything else (core/output_stage.cpp).
Highlights ParseHighlights(const char* value, bool* known = nullptr);
// The rendering's name in the list.
inline const char* HighlightsName(Highlights highlights) {
  return kHighlightsNames[static_cast<int>(highlights)];
}

// Channel levels in sixteenths of an output level, v = floor(16 * channel).
constexpr int32_t kWhite16 = 16 * 255;          // 255
constexpr int32_t kClipPoint16 = kWhite16 + 8;  // the first v that clip cuts (255.5)
constexpr int32_t kNeutralTop16 = 5542;         // floor(16 * 1.3584 * 255), Y 255 neutral
constexpr int32_t kMaxChannel16 = 9055;         // blue at Y 255, C1 255
// Rolloff's knee a = 200.5 and constant c = 87.
constexpr int32_t kRolloffKnee16 = 3208;
constexpr int32_t kRolloffC16 = 16 * 87;
// Auto's lowest knee, for the peak at the neutral top.
constexpr int32_t AutoKnee16(int32_t peak16) { return kWhite16 - (peak16 - kWhite16) / 3; }
constexpr int32_t kLowestAutoKnee16 = AutoKnee16(kNeutralTop16);

// A shoulder as the output kernels apply it.
struct Shoulder {
  // The factors start at m = knee16; a pixel whose largest channel is
  // below it keeps its clip rendering.
  int32_t knee16;
  // A pixel whose clip rendering is at most this in every channel lies
  // below the knee (the kernels' quick test): floor((knee16 - 8) / 16).
  int32_t clipAtMost;
  // S[m - knee16] for knee16 <= m <= kMaxChannel16, then one zero entry (so
  // that a 4-byte read at any factor stays in the table).
  const uint16_t* scales;
  // The grey level of each Y (grey8 output).
  const uint8_t* grey;
};

// A channel of v sixteenths (v <= m) under the factor `scale` for the
// pixel's largest channel m.
constexpr uint8_t Shouldered(int32_t v, uint32_t scale) {
  return v <= 0 ? 0 : static_cast<uint8_t>((static_cast<uint32_t>(v) * scale + (1u << 18)) >> 19);
}

// Rolloff's shoulder (its tables are made at compile time).
const Shoulder& RolloffShoulder();

// The shoulder auto uses for a file whose robust peak is `peak16`, which
// must lie above the clip point (kClipPoint16 <= peak16; values above the
// neutral top are taken as it). Made once per file; about 11 KB.
class AutoShoulder {
 public:
  // Null when out of memory.
  static std::unique_ptr<AutoShoulder> Make(int32_t peak16);
  const Shoulder& Get() const { return shoulder_; }
  AutoShoulder(const AutoShoulder&) = delete;
  AutoShoulder& operator=(const AutoShoulder&) = delete;

 private:
  AutoShoulder() = default;
  Shoulder shoulder_;
  uint16_t scales_[kMaxChannel16 - kLowestAutoKnee16 + 2];
  uint8_t grey_[256];
};

// The robust peak of a Base image source (768 x 512, half-size chroma),
// read top to bottom from its first row, in sixteenths (as auto above): at
// most kNeutralTop16, 0 for a picture that is all black. Every kernel table
// gives the same peak. The source's read status on failure.
Status MeasurePeak(YccSource* base, const PixelKernels& kernels, int32_t* peak16);

// What a rendering does to a file whose robust peak is `peak16`.
struct HighlightFacts {
  Highlights rendering;
  bool shoulder;   // bent onto a shoulder (else clipped flat at 255)
  int32_t knee16;  // where the shoulder starts (0 without one)
  int32_t top16;   // the channel level brought to 255: above it all is white
};
HighlightFacts FactsFor(Highlights rendering, int32_t peak16);

}  // namespace pcd

#endif  // PCDLIB_CORE_HIGHLIGHTS_H_
