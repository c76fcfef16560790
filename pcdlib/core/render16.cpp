#include "core/render16.h"

namespace pcd {
namespace {

// The conversion's coefficients (core/output_stage.h), scaled by 10^4 (luma,
// red, blue) and 10^7 (green's two chroma terms).
constexpr int32_t kLuma4 = 13584;
constexpr int32_t kRedC2 = 18215;
constexpr int32_t kBlueC1 = 22179;
constexpr int64_t kGreenC1 = 4302726;
constexpr int64_t kGreenC2 = 9271435;
constexpr int kNeutralC1 = 156;
constexpr int kNeutralC2 = 137;
constexpr int32_t kSixteenth4 = 625;  // a sixteenth of a level in 10^-4
constexpr uint32_t kMaxSample = 65535;

// Green's chroma terms, -0.4302726 (C1 - 156) - 0.9271435 (C2 - 137) in
// 10^-7, each table offset so that their sum is never negative; the offsets
// add up to kGreenOffset7, a whole number of 10^-4, so that the sum divided
// by 1000 (rounding down) less kGreenOffset4 is the term in 10^-4 rounded
// down.
constexpr uint32_t kGreenOffset4 = 1942000;
constexpr uint32_t kGreenOffset7 = 1000 * kGreenOffset4;
constexpr uint32_t kGreenC1Offset7 = static_cast<uint32_t>(kGreenC1 * kNeutralC1);

struct Tables {
  int32_t red[256];      // 1.8215 (C2 - 137) in 10^-4
  int32_t blue[256];     // 2.2179 (C1 - 156) in 10^-4
  uint32_t green1[256];  // offset 10^-7 terms of C1 and of C2
  uint32_t green2[256];
};

constexpr Tables MakeTables() {
  Tables t{};
  for (int v = 0; v < 256; ++v) {
    t.red[v] = kRedC2 * (v - kNeutralC2);
    t.blue[v] = kBlueC1 * (v - kNeutralC1);
    t.green1[v] = static_cast<uint32_t>(-kGreenC1 * (v - kNeutralC1) + kGreenC1Offset7);
    t.green2[v] = static_cast<uint32_t>(-kGreenC2 * (v - kNeutralC2) +
                                        (int64_t{kGreenOffset7} - kGreenC1Offset7));
  }
  return t;
}

constexpr Tables kTables = MakeTables();

// The offsets keep every sum of the two green terms in 0 .. 2^32 - 1.
static_assert(-kGreenC1 * (255 - kNeutralC1) + kGreenC1Offset7 >= 0 &&
                  -kGreenC2 * (255 - kNeutralC2) + (int64_t{kGreenOffset7} - kGreenC1Offset7) >= 0,
              "green's terms stay positive");
static_assert(kGreenC1 * kNeutralC1 + kGreenC1Offset7 + kGreenC2 * kNeutralC2 +
                      (int64_t{kGreenOffset7} - kGreenC1Offset7) <=
                  int64_t{0xFFFFFFFF},
              "green's sum stays in 32 bits");

struct Channels {
  int32_t r, g, b;  // in 10^-4 of a level
};

inline Channels ChannelsOf(const uint8_t* ycc) {
  const int32_t luma = kLuma4 * ycc[0];
  const uint32_t green = kTables.green1[ycc[1]] + kTables.green2[ycc[2]];
  return {luma + kTables.red[ycc[2]],
          luma + static_cast<int32_t>(green / 1000) - static_cast<int32_t>(kGreenOffset4),
          luma + kTables.blue[ycc[1]]};
}

// Clip and whole: round(257 ch / scale), ch in 10^-4 and scale 10^4 or
// 13584, clipped to 0..65535. 257 times the largest channel, 566.0 levels,
// stays below 2^32.
template <uint32_t kScale>
inline uint16_t Linear(int32_t ch) {
  if (ch <= 0) return 0;
  const uint32_t s = (257u * static_cast<uint32_t>(ch) + kScale / 2) / kScale;
  return static_cast<uint16_t>(s > kMaxSample ? kMaxSample : s);
}
constexpr uint32_t kClipScale = 10000;
constexpr uint32_t kWholeScale = kLuma4;

// The shoulder's factor for a largest channel m (in 10^-4, at or above the
// knee): P = floor(2^17 * 257 * F / m), F = f(m) in 2^-20 of a level.
inline uint32_t ShoulderFactor(const Curve16& curve, int32_t m) {
  const uint64_t x = static_cast<uint64_t>(m - curve.knee16 * kSixteenth4);
  const uint64_t below = (uint64_t{curve.cNum} * x) << 16;
  const uint64_t over = uint64_t{kSixteenth4} * curve.cNum + uint64_t{curve.cDen} * x;
  uint64_t f = (static_cast<uint64_t>(curve.knee16) << 16) + below / over;
  if (f > uint64_t{kWhite16} << 16) f = uint64_t{kWhite16} << 16;
  return static_cast<uint32_t>((f * (257u << 17)) / static_cast<uint32_t>(m));
}

inline uint16_t Shouldered16(int32_t ch, uint32_t factor) {
  if (ch <= 0) return 0;
  const uint64_t s = (static_cast<uint64_t>(ch) * factor + (uint64_t{1} << 36)) >> 37;
  return static_cast<uint16_t>(s > kMaxSample ? kMaxSample : s);
}

template <typename Each>
void ForEachPixel(const uint8_t* ycc, int n, uint16_t* out, int samples, Each each) {
  for (int i = 0; i < n; ++i, ycc += 3, out += samples) each(ycc, out);
}

}  // namespace

Curve16 CurveOf(Highlights rendering, int32_t peak16) {
  Curve16 curve;
  if (rendering == Highlights::kRolloff) {
    curve.kind = Curve16::kShoulder;
    curve.knee16 = kRolloffKnee16;
    curve.cNum = kRolloffC16;
    curve.cDen = 1;
  } else {
    const HighlightFacts facts = FactsFor(rendering, peak16);
    if (facts.shoulder) ShoulderCurve16(facts.knee16, facts.top16, &curve);
  }
  return curve;
}

Curve16 WholeCurve16() {
  Curve16 curve;
  curve.kind = Curve16::kWhole;
  return curve;
}

bool ShoulderCurve16(int32_t knee16, int32_t top16, Curve16* curve) {
  if (knee16 < kMinKnee16 || knee16 > kMaxKnee16 || top16 <= kWhite16 || top16 > kNeutralTop16) {
    return false;
  }
  const uint32_t h = static_cast<uint32_t>(kWhite16 - knee16);
  const uint32_t d = static_cast<uint32_t>(top16 - knee16);
  curve->kind = Curve16::kShoulder;
  curve->knee16 = knee16;
  curve->cNum = h * d;
  curve->cDen = d - h;
  return true;
}

void YccToRgb16(const uint8_t* ycc, int n, const Curve16& curve, uint16_t* rgb) {
  switch (curve.kind) {
    case Curve16::kClip:
    case Curve16::kWhole:
      ForEachPixel(ycc, n, rgb, 3, [&curve](const uint8_t* in, uint16_t* out) {
        const Channels c = ChannelsOf(in);
        if (curve.kind == Curve16::kClip) {
          out[0] = Linear<kClipScale>(c.r);
          out[1] = Linear<kClipScale>(c.g);
          out[2] = Linear<kClipScale>(c.b);
        } else {
          out[0] = Linear<kWholeScale>(c.r);
          out[1] = Linear<kWholeScale>(c.g);
          out[2] = Linear<kWholeScale>(c.b);
        }
      });
      break;
    case Curve16::kShoulder: {
      const int32_t knee = curve.knee16 * kSixteenth4;
      ForEachPixel(ycc, n, rgb, 3, [&curve, knee](const uint8_t* in, uint16_t* out) {
        const Channels c = ChannelsOf(in);
        int32_t m = c.r > c.g ? c.r : c.g;
        if (c.b > m) m = c.b;
        if (m < knee) {
          out[0] = Linear<kClipScale>(c.r);
          out[1] = Linear<kClipScale>(c.g);
          out[2] = Linear<kClipScale>(c.b);
          return;
        }
        const uint32_t factor = ShoulderFactor(curve, m);
        out[0] = Shouldered16(c.r, factor);
        out[1] = Shouldered16(c.g, factor);
        out[2] = Shouldered16(c.b, factor);
      });
      break;
    }
  }
}

void YccToGrey16(const uint8_t* ycc, int n, const Curve16& curve, uint16_t* grey) {
  // One sample per stored luma level, made once per call.
  uint16_t levels[256];
  for (int y = 0; y < 256; ++y) {
    const int32_t ch = kLuma4 * y;
    switch (curve.kind) {
      case Curve16::kClip: levels[y] = Linear<kClipScale>(ch); break;
      case Curve16::kWhole: levels[y] = Linear<kWholeScale>(ch); break;
      case Curve16::kShoulder:
        levels[y] = ch < curve.knee16 * kSixteenth4 ? Linear<kClipScale>(ch)
                                                    : Shouldered16(ch, ShoulderFactor(curve, ch));
        break;
    }
  }
  for (int i = 0; i < n; ++i) grey[i] = levels[ycc[3 * i]];
}

}  // namespace pcd
