#include "core/highlights.h"

#include <string.h>

#include <new>

#include "core/pixel_kernels.h"

namespace pcd {
namespace {

// The conversion's luma term in units of 10^-4 of a level, and a channel's
// sixteenths from such a sum: v = floor(sum / 625).
constexpr int32_t kLuma4 = 13584;
constexpr int32_t kSixteenth4 = 625;

// The clip rendering's grey of Y: round(1.3584 Y), at most 255.
constexpr uint8_t ClipGrey(int y) {
  return static_cast<uint8_t>((kLuma4 * y + 5000) / 10000 > 255 ? 255
                                                                : (kLuma4 * y + 5000) / 10000);
}

// round(2^15 * f / m) for a curve value f = num / den sixteenths at m.
constexpr uint16_t Factor(uint64_t num, uint64_t den, uint64_t m) {
  return static_cast<uint16_t>(((num << 16) + m * den) / (2 * m * den));
}

// Grey is the neutral case of a shoulder: all three channels 1.3584 Y.
constexpr uint8_t ShoulderedGrey(int y, int32_t knee16, const uint16_t* scales) {
  const int32_t v = kLuma4 * y / kSixteenth4;
  return v < knee16 ? ClipGrey(y) : Shouldered(v, scales[v - knee16]);
}

constexpr int kRolloffEntries = kMaxChannel16 - kRolloffKnee16 + 1;

// S[m - a16] for m = a16 .. kMaxChannel16: with d = m - a16, f(m / 16) /
// (m / 16) = min(255 * 16 (c16 + d), a16 (c16 + d) + c16 d) / (m (c16 + d)).
struct RolloffTables {
  uint16_t scale[kRolloffEntries + 1];  // and the zero entry
  uint8_t grey[256];
};

constexpr RolloffTables MakeRolloff() {
  RolloffTables t{};
  for (int i = 0; i < kRolloffEntries; ++i) {
    const uint64_t d = static_cast<uint64_t>(i);
    const uint64_t curve = uint64_t{kRolloffKnee16} * (kRolloffC16 + d) + kRolloffC16 * d;
    const uint64_t white = uint64_t{kWhite16} * (kRolloffC16 + d);
    t.scale[i] = Factor(curve < white ? curve : white, kRolloffC16 + d, kRolloffKnee16 + d);
  }
  for (int y = 0; y < 256; ++y) t.grey[y] = ShoulderedGrey(y, kRolloffKnee16, t.scale);
  return t;
}

constexpr RolloffTables kRolloff = MakeRolloff();

// The factor is 1 at the knee and the largest channel never passes 255, so
// the shoulder needs no clip of its own.
constexpr bool StaysInRange(const uint16_t* scales, int32_t knee16) {
  if (scales[0] != 1u << 15) return false;
  for (int32_t m = knee16; m <= kMaxChannel16; ++m) {
    if ((static_cast<uint32_t>(m) * scales[m - knee16] + (1u << 18)) >> 19 > 255) return false;
  }
  return true;
}
static_assert(StaysInRange(kRolloff.scale, kRolloffKnee16), "rolloff leaves 0..255");

// Auto's factors from its peak up, where every channel is scaled so that
// the largest is 255: the same for every peak, so made once, here.
struct WhiteFactors {
  uint16_t scale[kMaxChannel16 - kClipPoint16 + 1];  // at m = kClipPoint16 ..
};

constexpr WhiteFactors MakeWhiteFactors() {
  WhiteFactors t{};
  for (int32_t m = kClipPoint16; m <= kMaxChannel16; ++m) {
    t.scale[m - kClipPoint16] = Factor(kWhite16, 1, static_cast<uint64_t>(m));
  }
  return t;
}

constexpr WhiteFactors kWhiteFactors = MakeWhiteFactors();

constexpr Shoulder kRolloffShoulder = {kRolloffKnee16, (kRolloffKnee16 - 8) / 16, kRolloff.scale,
                                       kRolloff.grey};
static_assert(kRolloffShoulder.clipAtMost == 200, "rolloff's quick test");

// The robust peak. Each 2 x 2 block of the Base image (the pixels that
// share one chroma sample) counts with its least largest channel, and then
// with the least of that over the 3 x 3 blocks around it (about 6 x 6
// pixels), so that a highlight counts by the area it covers, and neither a
// few hot pixels nor the overshoot and the colour fringes beside sharp
// edges, as on a page of text, decide the curve; one block in a thousand
// may lie above the peak.
constexpr int kPeakShare = 1000;

}  // namespace

const Shoulder& RolloffShoulder() { return kRolloffShoulder; }

std::unique_ptr<AutoShoulder> AutoShoulder::Make(int32_t peak16) {
  std::unique_ptr<AutoShoulder> curve(new (std::nothrow) AutoShoulder());
  if (!curve) return nullptr;
  const int32_t p = peak16 < kClipPoint16    ? kClipPoint16
                    : peak16 > kNeutralTop16 ? kNeutralTop16
                                             : peak16;
  const int32_t a = AutoKnee16(p);
  const uint64_t h = static_cast<uint64_t>(kWhite16 - a), span = static_cast<uint64_t>(p - a);
  const uint64_t hd = h * span;
  uint16_t* scales = curve->scales_;
  // Each factor is Factor()'s quotient n / d, n = 2^16 num + m den and d =
  // 2 m den, with num and den (and so n and d) taken from one m to the next
  // by sums, and the quotient found by whole steps from the one the two
  // before it foretell (it changes smoothly): only the first takes a
  // division.
  // Below 2^32: den <= h D + (D - h) D < 2^22, step m < 2^24, num's step.
  const uint32_t step = static_cast<uint32_t>(span - h);  // den's
  const uint32_t numStep = static_cast<uint32_t>(a) * step + static_cast<uint32_t>(hd);
  uint32_t den = static_cast<uint32_t>(hd), stepM = step * static_cast<uint32_t>(a);
  uint64_t num = uint64_t{static_cast<uint32_t>(a)} * hd, mden = num;  // a den, m den
  uint32_t quotient = 0, previous = 0, level = 0;                      // the level at m - 1
  for (int32_t m = a; m < p; ++m) {
    // f = a + h D x / (h D + (D - h) x) = num / den, x = m - a.
    const uint64_t dividend = (num << 16) + mden;
    const uint64_t divisor = 2 * mden;
    if (m == a) {
      previous = quotient = static_cast<uint32_t>(dividend / divisor);
    } else {
      uint32_t q = m - a >= 2 ? 2 * quotient - previous : quotient;
      int64_t rest = static_cast<int64_t>(dividend - q * divisor);
      for (; rest < 0; rest += static_cast<int64_t>(divisor)) --q;
      for (; rest >= static_cast<int64_t>(divisor); rest -= static_cast<int64_t>(divisor)) ++q;
      previous = quotient;
      quotient = q;
    }
    // (m + 1) (den + step) = m den + m step + den + step.
    mden += uint64_t{stepM} + den + step;
    stepM += step;
    num += numStep;
    den += step;
    // Near P the curve rises by a sixteenth of a sixteenth per step, less
    // than the factors' rounding: where the largest channel would come out
    // a level below the one m - 1 gives, the factor is raised just enough
    // to give that level, so that no ramp ever falls.
    uint32_t factor = quotient, here = Shouldered(m, factor);
    if (here < level) {
      factor =
          ((level << 19) - (1u << 18) + static_cast<uint32_t>(m) - 1) / static_cast<uint32_t>(m);
      here = Shouldered(m, factor);
    }
    scales[m - a] = static_cast<uint16_t>(factor);
    level = here;
  }
  memcpy(scales + (p - a), kWhiteFactors.scale + (p - kClipPoint16),
         sizeof(uint16_t) * static_cast<size_t>(kMaxChannel16 - p + 1));
  scales[kMaxChannel16 - a + 1] = 0;
  for (int y = 0; y < 256; ++y) curve->grey_[y] = ShoulderedGrey(y, a, scales);
  curve->shoulder_ = {a, (a - 8) / 16, scales, curve->grey_};
  return curve;
}

namespace {

// The measure's arithmetic in integers (the scalar kernels below; the
// vector kernels give the same values). Each channel of a pixel is v =
// floor((13584 Y + K) / 625) sixteenths with a chroma term K of its own:
//   red    18215 (C2 - 137)
//   blue   22179 (C1 - 156)
//   green  -4302 (C1 - 156) - 9271 (C2 - 137) + floor(Bg / 1000),
//          Bg = -726 (C1 - 156) - 435 (C2 - 137)
// (green's 10^-7 part Bg enters as in the conversion; folded into one
// quotient it is floor((-4302726 (C1 - 156) - 9271435 (C2 - 137)) / 1000)).
// So a 2 x 2 block, whose pixels share K, has its least largest channel at
// its least luma, with the largest K. The tables hold each term raised by
// kPeakBias = 625 * 5600, which lifts every sum above 0, so that unsigned
// arithmetic rounds down; green's two parts carry 1.6 * 10^9 (a multiple
// of 1000) for the same reason, and their sum wraps modulo 2^32 on the way.
// Without its quotient green is at most -4302 (C1 - 156) - 9271 (C2 -
// 137) + 172 (Bg + 124000 < 297000). So from the extremes of a row's
// chroma the largest K of its blocks is bounded, and with it the least
// luma a block needs to reach a given value: most blocks of a picture are
// told below the floor by their luma alone (PeakLeastLuma).
constexpr uint32_t kPeakBias = 625 * 5600;
constexpr uint32_t kGreenBias7 = 1600000000;

struct PeakTables {
  uint32_t luma[256];     // 13584 Y
  uint32_t red[256];      // per C2, raised by kPeakBias
  uint32_t blue[256];     // per C1, likewise
  uint32_t greenC1[256];  // -4302726 (C1 - 156) + kGreenBias7
  uint32_t greenC2[256];  // -9271435 (C2 - 137), two's complement
};

constexpr PeakTables MakePeakTables() {
  PeakTables t{};
  for (int v = 0; v < 256; ++v) {
    t.luma[v] = static_cast<uint32_t>(kLuma4 * v);
    t.red[v] = static_cast<uint32_t>(18215 * (v - 137) + static_cast<int32_t>(kPeakBias));
    t.blue[v] = static_cast<uint32_t>(22179 * (v - 156) + static_cast<int32_t>(kPeakBias));
    t.greenC1[v] = static_cast<uint32_t>(int64_t{-4302726} * (v - 156) + kGreenBias7);
    t.greenC2[v] = static_cast<uint32_t>(-9271435 * (v - 137));
  }
  return t;
}

constexpr PeakTables kPeak = MakePeakTables();
static_assert(kPeak.blue[0] > 0 && kPeak.red[0] > 0, "every term raised above 0");
static_assert(uint64_t{kPeak.greenC1[255]} > 9271435ull * 118 &&
                  uint64_t{kPeak.greenC1[0]} + 9271435ull * 137 < (1ull << 32),
              "green's sum stays in 0 .. 2^32");

// The least of three.
inline uint16_t Least(uint16_t a, uint16_t b, uint16_t c) {
  const uint16_t m = a < b ? a : b;
  return c < m ? c : m;
}

}  // namespace

int32_t PeakLeastLuma(int c1Least, int c1Most, int c2Least, int c2Most, int32_t floor) {
  // The largest K any block of the row can have: red's and blue's grow with
  // their chroma, green's bound falls with both.
  int32_t k = 18215 * (c2Most - 137);
  if (22179 * (c1Most - 156) > k) k = 22179 * (c1Most - 156);
  const int32_t green = -4302 * (c1Least - 156) - 9271 * (c2Least - 137) + 172;
  if (green > k) k = green;
  const int32_t need = 625 * floor - k;
  if (need <= 0) return 0;
  const int32_t luma = (need + kLuma4 - 1) / kLuma4;
  return luma < 256 ? luma : 256;
}

PeakSpan PeakBlocksScalar(const uint8_t* top, const uint8_t* bottom, const uint8_t* c1,
                          const uint8_t* c2, int blocks, int32_t floor, uint16_t* values) {
  constexpr uint32_t kGreenLift = kPeakBias - kGreenBias7 / 1000;
  PeakSpan span = {blocks, 0};
  if (blocks <= 0) return span;
  // Each plane's extremes, four samples a step: their own least and
  // largest first, so that the running ones wait for one step in four.
  int extremes[2][2];
  for (int plane = 0; plane < 2; ++plane) {
    const uint8_t* c = plane == 0 ? c1 : c2;
    int least = c[0], most = c[0];
    int j = 0;
    for (; j + 4 <= blocks; j += 4) {
      const int a = c[j], b = c[j + 1], d = c[j + 2], e = c[j + 3];
      const int low1 = a < b ? a : b, high1 = a < b ? b : a;
      const int low2 = d < e ? d : e, high2 = d < e ? e : d;
      const int low = low1 < low2 ? low1 : low2, high = high1 > high2 ? high1 : high2;
      least = low < least ? low : least;
      most = high > most ? high : most;
    }
    for (; j < blocks; ++j) {
      least = c[j] < least ? c[j] : least;
      most = c[j] > most ? c[j] : most;
    }
    extremes[plane][0] = least;
    extremes[plane][1] = most;
  }
  const int32_t leastLuma =
      PeakLeastLuma(extremes[0][0], extremes[0][1], extremes[1][0], extremes[1][1], floor);
  // A block below the floor has its biased sum below this.
  const uint32_t least = kPeakBias + 625u * static_cast<uint32_t>(floor);
  auto block = [&](int j) {
    int y = top[2 * j] < top[2 * j + 1] ? top[2 * j] : top[2 * j + 1];
    const int y2 = bottom[2 * j] < bottom[2 * j + 1] ? bottom[2 * j] : bottom[2 * j + 1];
    y = y2 < y ? y2 : y;
    if (y < leastLuma) {
      values[j] = 0;
      return;
    }
    const uint32_t red = kPeak.red[c2[j]], blue = kPeak.blue[c1[j]];
    const uint32_t green = (kPeak.greenC1[c1[j]] + kPeak.greenC2[c2[j]]) / 1000 + kGreenLift;
    uint32_t k = red > blue ? red : blue;
    if (green > k) k = green;
    const uint32_t t = kPeak.luma[y] + k;
    const uint32_t v = t < least ? 0 : t / 625 - kPeakBias / 625;
    values[j] = static_cast<uint16_t>(v < kNeutralTop16 ? v : kNeutralTop16);
    if (v != 0) {
      if (span.first > j) span.first = j;
      span.end = j + 1;
    }
  };
  // Four blocks a step where the eight top samples all lie below the least
  // luma: each byte in a 16-bit lane of its own, lifted by 256 less it,
  // reaches bit 8 only if it is at least that.
  const uint32_t lift = (256u - static_cast<uint32_t>(leastLuma)) * 0x00010001u;
  int j = 0;
  for (; j + 4 <= blocks; j += 4) {
    uint32_t w[2];
    memcpy(w, top + 2 * j, sizeof w);
    const uint32_t reach = (((w[0] & 0x00FF00FFu) + lift) | (((w[0] >> 8) & 0x00FF00FFu) + lift) |
                            ((w[1] & 0x00FF00FFu) + lift) | (((w[1] >> 8) & 0x00FF00FFu) + lift));
    if ((reach & 0x01000100u) == 0) {
      memset(values + j, 0, 4 * sizeof *values);
      continue;
    }
    for (int i = j; i < j + 4; ++i) block(i);
  }
  for (; j < blocks; ++j) block(j);
  return span;
}

int32_t PeakCountScalar(const uint16_t* above, const uint16_t* here, const uint16_t* below, int n,
                        int32_t floor, uint32_t* counts) {
  int32_t counted = 0;
  for (int j = 0; j < n; ++j) {
    // The least of the nine is at most the middle one.
    if (here[j + 1] < floor) continue;
    const uint16_t m =
        Least(Least(above[j], here[j], below[j]), Least(above[j + 1], here[j + 1], below[j + 1]),
              Least(above[j + 2], here[j + 2], below[j + 2]));
    if (m >= floor) {
      ++counts[m];
      ++counted;
    }
  }
  return counted;
}

Status MeasurePeak(YccSource* base, const PixelKernels& kernels, int32_t* peak16) {
  const int width = base->Width(), blocks = width / 2, blockRows = base->Height() / 2;
  if (blocks == 0 || blockRows == 0) {
    *peak16 = 0;
    return Status::kOk;
  }
  // The peak is the highest value that `wanted` blocks reach (up to
  // `wanted` - 1 may lie above it), and 0 where no higher one is. Going
  // down the picture, `floor` is the highest value that `wanted` of the
  // blocks measured so far reach: no block below it can be the peak, so
  // the kernels give such blocks (whose value they can mostly tell from
  // their luma alone) as 0, and the counts hold only values at the floor
  // or above, and above 0. A block given as 0 makes the least values around
  // it 0 as well, which are never counted, as they need not be: their true
  // values are no higher than its own.
  const uint32_t wanted = static_cast<uint32_t>(blocks) * blockRows / kPeakShare + 1;
  int32_t floor = 0;
  uint32_t counted = 0;  // values counted at the floor or above
  // One count per sixteenth up to the neutral top; the rows of one row
  // pair (for a source that holds no row pairs); three rows of block
  // values, each with its end values repeated one place further out, and
  // where each holds values other than 0.
  const size_t padded = static_cast<size_t>(blocks) + 2;
  std::unique_ptr<uint32_t[]> counts(new (std::nothrow) uint32_t[kNeutralTop16 + 1]());
  std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[3 * static_cast<size_t>(width)]);
  std::unique_ptr<uint16_t[]> values(new (std::nothrow) uint16_t[3 * padded]);
  if (!counts || !rows || !values) return Status::kNoMemory;
  PeakSpan spans[3];
  auto row = [&](int p) { return values.get() + (p % 3) * padded; };
  // Counts block row `p`'s least values over the 3 x 3 blocks around each
  // (where its own value is not 0), then raises the floor as far as the
  // counts allow.
  auto count = [&](int p) {
    const PeakSpan& span = spans[p % 3];
    if (span.first < span.end) {
      const int at = span.first;
      counted += static_cast<uint32_t>(kernels.peakCount(
          row(p > 0 ? p - 1 : p) + at, row(p) + at, row(p + 1 < blockRows ? p + 1 : p) + at,
          span.end - at, floor > 0 ? floor : 1, counts.get()));
    }
    while (floor < kNeutralTop16 && counted - counts[floor] >= wanted) counted -= counts[floor++];
  };
  for (int p = 0; p < blockRows; ++p) {
    // The rows as the source holds them, else copies.
    const uint8_t* pair = nullptr;
    Status status = base->StoredPair(p, &pair);
    if (Ok(status) && pair == nullptr) {
      uint8_t* copy = rows.get();
      status = base->ReadLuma(2 * p, copy);
      if (Ok(status)) status = base->ReadLuma(2 * p + 1, copy + width);
      if (Ok(status)) status = base->ReadChroma(p, copy + 2 * width, copy + 2 * width + blocks);
      pair = copy;
    }
    if (!Ok(status)) return status;
    uint16_t* out = row(p);
    spans[p % 3] = kernels.peakBlocks(pair, pair + width, pair + 2 * width,
                                      pair + 2 * width + blocks, blocks, floor, out + 1);
    out[0] = out[1];
    out[blocks + 1] = out[blocks];
    if (p > 0) count(p - 1);
  }
  count(blockRows - 1);
  // The peak: the highest value that `wanted` blocks reach.
  uint32_t reached = 0;
  int32_t v = kNeutralTop16;
  for (; v > floor; --v) {
    reached += counts[v];
    if (reached >= wanted) break;
  }
  *peak16 = v;
  return Status::kOk;
}

HighlightFacts FactsFor(Highlights rendering, int32_t peak16) {
  switch (rendering) {
    case Highlights::kRolloff: return {rendering, true, kRolloffKnee16, kNeutralTop16};
    case Highlights::kAuto:
      if (peak16 >= kClipPoint16) {
        const int32_t p = peak16 > kNeutralTop16 ? kNeutralTop16 : peak16;
        return {rendering, true, AutoKnee16(p), p};
      }
      break;
    case Highlights::kClip: break;
  }
  return {rendering, false, 0, kWhite16};
}

}  // namespace pcd
