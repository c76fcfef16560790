#include "core/highlights.h"

#include <new>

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
  for (int32_t m = a; m <= kMaxChannel16; ++m) {
    const uint64_t x = static_cast<uint64_t>(m - a);
    if (m < p) {
      // f = a + h D x / (h D + (D - h) x) = num / den.
      const uint64_t den = hd + (span - h) * x;
      scales[m - a] = Factor(static_cast<uint64_t>(a) * den + hd * x, den, m);
      // Near P the curve rises by a sixteenth of a sixteenth per step,
      // less than the factors' rounding: where the largest channel would
      // come out a level below the one m - 1 gives, the factor is raised
      // just enough to give that level, so that no ramp ever falls.
      if (m > a) {
        const uint32_t before = Shouldered(m - 1, scales[m - 1 - a]);
        if (Shouldered(m, scales[m - a]) < before) {
          const uint32_t least = (before << 19) - (1u << 18);
          scales[m - a] = static_cast<uint16_t>((least + static_cast<uint32_t>(m) - 1) / m);
        }
      }
    } else {
      scales[m - a] = Factor(kWhite16, 1, m);
    }
  }
  scales[kMaxChannel16 - a + 1] = 0;
  for (int y = 0; y < 256; ++y) curve->grey_[y] = ShoulderedGrey(y, a, scales);
  curve->shoulder_ = {a, (a - 8) / 16, scales, curve->grey_};
  return curve;
}

namespace {

// The least largest channel v of each 2 x 2 block of a row pair, from
// its luma rows and its chroma row. Each channel is v = floor((13584 Y + K)
// / 625) with a chroma term K of its own (green's is exact: the 10^-7 part
// of its coefficients enters as floor(Bg / 1000), as in the vector
// kernels), so a block's largest channel has the largest K, and its least
// is that of its least luma. At most the neutral top.
void BlockValues(const uint8_t* top, const uint8_t* bottom, const uint8_t* c1, const uint8_t* c2,
                 int blocks, uint16_t* out) {
  for (int j = 0; j < blocks; ++j) {
    const int32_t d1 = c1[j] - 156, d2 = c2[j] - 137;
    const int32_t red = 18215 * d2, blue = 22179 * d1;
    const int32_t green = -4302 * d1 - 9271 * d2 + (-726 * d1 - 435 * d2 + 124000) / 1000 - 124;
    int32_t k = red > blue ? red : blue;
    if (green > k) k = green;
    uint8_t y = top[2 * j] < top[2 * j + 1] ? top[2 * j] : top[2 * j + 1];
    y = bottom[2 * j] < y ? bottom[2 * j] : y;
    y = bottom[2 * j + 1] < y ? bottom[2 * j + 1] : y;
    const int32_t t = kLuma4 * y + k;
    const uint32_t v = t <= 0 ? 0 : static_cast<uint32_t>(t) / kSixteenth4;
    out[j] = static_cast<uint16_t>(v < kNeutralTop16 ? v : kNeutralTop16);
  }
}

}  // namespace

Status MeasurePeak(YccSource* base, int32_t* peak16) {
  const int width = base->Width(), blocks = width / 2, blockRows = base->Height() / 2;
  // One count per sixteenth up to the neutral top; the rows of one row
  // pair; one row of block values and the last three rows' horizontal
  // minima.
  std::unique_ptr<uint32_t[]> counts(new (std::nothrow) uint32_t[kNeutralTop16 + 1]());
  std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[3 * static_cast<size_t>(width)]);
  std::unique_ptr<uint16_t[]> values(new (std::nothrow) uint16_t[4 * static_cast<size_t>(blocks)]);
  if (!counts || !rows || !values) return Status::kNoMemory;
  uint8_t* top = rows.get();
  uint8_t* bottom = top + width;
  uint8_t* c1 = bottom + width;
  uint8_t* c2 = c1 + blocks;
  uint16_t* row = values.get();
  auto minima = [&](int p) { return row + (1 + p % 3) * static_cast<size_t>(blocks); };
  // Counts block row `p`'s least values over the rows above and below it.
  auto count = [&](int p) {
    const uint16_t* above = minima(p > 0 ? p - 1 : p);
    const uint16_t* here = minima(p);
    const uint16_t* below = minima(p + 1 < blockRows ? p + 1 : p);
    for (int j = 0; j < blocks; ++j) {
      uint16_t least = above[j] < here[j] ? above[j] : here[j];
      least = below[j] < least ? below[j] : least;
      ++counts[least];
    }
  };
  for (int p = 0; p < blockRows; ++p) {
    Status status = base->ReadLuma(2 * p, top);
    if (Ok(status)) status = base->ReadLuma(2 * p + 1, bottom);
    if (Ok(status)) status = base->ReadChroma(p, c1, c2);
    if (!Ok(status)) return status;
    BlockValues(top, bottom, c1, c2, blocks, row);
    uint16_t* out = minima(p);
    for (int j = 0; j < blocks; ++j) {
      uint16_t least = row[j];
      if (j > 0 && row[j - 1] < least) least = row[j - 1];
      if (j + 1 < blocks && row[j + 1] < least) least = row[j + 1];
      out[j] = least;
    }
    if (p > 0) count(p - 1);
  }
  if (blockRows > 0) count(blockRows - 1);
  const uint32_t allowed = static_cast<uint32_t>(blocks) * blockRows / kPeakShare;
  uint32_t above = 0;
  int32_t v = kNeutralTop16;
  for (; v > 0; --v) {
    if (above + counts[v] > allowed) break;
    above += counts[v];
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
