// The AVX2 kernels: the SSE2 ones' arithmetic on 256-bit registers (eight
// 32-bit lanes per step of the conversion), and byte shuffles instead of
// shifts for laying out blue-green-red pixels.
#include "core/pixel_kernels.h"

#if defined(PCDLIB_HAS_X86_KERNELS)
#include <immintrin.h>

#include "core/highlights.h"
#include "core/output_stage.h"
#include "core/pixel_kernels_x86.h"
#include "core/upsample.h"

namespace pcd {
namespace {

// Turns rows of Y, C1 and C2 samples into blue-green-red, grey or palette bytes, and also
// upsamples, adds residuals, transposes bytes and measures highlight peaks, 16 or 32 samples a
// step. The colour paths widen 16 samples to int16, split them into two sets of eight 32-bit lanes
// and pack the results again. The 256-bit unpacks and packs work within 128-bit halves, so the two
// steps must stay a matched pair or pixels change places. Loops hand the end of a row to an SSE2
// or scalar kernel with the pointers moved on, so those kernels must agree with these or a seam
// shows.
PCDLIB_AVX2_INLINE __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
PCDLIB_AVX2_INLINE void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
PCDLIB_AVX2_INLINE __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
PCDLIB_AVX2_INLINE void Store16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Interleaves the 16-byte halves of `lo` and `hi` (each as unpacked within
// its 128-bit lanes) back into row order: the two 32-byte outputs.
PCDLIB_AVX2_INLINE void StoreUnpacked(uint8_t* out, __m256i lo, __m256i hi) {
  // Selector 0x20 joins the low halves of the two registers and 0x31 their high halves. For 32
  // input samples, `lo` holds the output of samples 0-7 and 16-23 and `hi` that of 8-15 and 24-31,
  // so the first store covers samples 0-15 and the second 16-31.
  Store32(out, _mm256_permute2x128_si256(lo, hi, 0x20));
  Store32(out + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
}

// Divides by multiplying with a float reciprocal and cutting off the fraction. The cut goes toward
// zero, so it is a true floor for t >= 0 alone: a quotient of -0.4 gives 0, not -1. Channel
// results can bear that because negative ones are later clipped to 0, where both answers meet.
PCDLIB_AVX2_INLINE __m256i FloorDiv(__m256i t, float reciprocal) {
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(t), _mm256_set1_ps(reciprocal)));
}

// x86::Convert4 on eight pixels.
struct Bgr32 {
  __m256i b, g, r;
};
// Each argument holds int16 pairs, and madd multiplies a pair by two constants and adds the
// products in one 32-bit lane. Y sits in the low word, so `yd2` with Pair(kLuma, kRedC2) gives Y *
// kLuma + d2 * kRedC2. The order of the operands in the callers' unpacks must therefore match the
// order in Pair.
PCDLIB_AVX2_INLINE Bgr32 Convert8(__m256i yd2, __m256i yd1, __m256i d2one, __m256i d1d2) {
  using namespace x86;
  // Half of 10000, so the division for red and blue rounds to nearest. Green has its rounding in
  // the constant paired with the lanes of 1 in `d2one`.
  const __m256i rounding = _mm256_set1_epi32(5000);
  Bgr32 out;
  out.r = FloorDiv(
      _mm256_add_epi32(_mm256_madd_epi16(yd2, _mm256_set1_epi32(Pair(kLuma, kRedC2))), rounding),
      kReciprocal4);
  out.b = FloorDiv(
      _mm256_add_epi32(_mm256_madd_epi16(yd1, _mm256_set1_epi32(Pair(kLuma, kBlueC1))), rounding),
      kReciprocal4);
  const __m256i a =
      _mm256_add_epi32(_mm256_madd_epi16(yd1, _mm256_set1_epi32(Pair(kLuma, kGreenC1))),
                       _mm256_madd_epi16(d2one, _mm256_set1_epi32(Pair(kGreenC2, kGreenRounding))));
  // The low part of green's factors is summed and divided by itself, and its fraction is dropped
  // before it joins `a`. Merging the two divisions into one would change some results by one. The
  // bias is added before the division because truncation and floor differ below zero.
  const __m256i low = FloorDiv(
      _mm256_add_epi32(_mm256_madd_epi16(d1d2, _mm256_set1_epi32(Pair(kGreenLowC1, kGreenLowC2))),
                       _mm256_set1_epi32(kGreenLowBias)),
      kReciprocal3);
  out.g = FloorDiv(_mm256_add_epi32(a, low), kReciprocal4);
  return out;
}

// Blue, green and red of 16 pixels as int16 in row order (unclipped), from
// 16 bytes each of Y, C1 and C2.
struct Bgr16 {
  __m256i b, g, r;
};
PCDLIB_AVX2_INLINE Bgr16 Convert16(const uint8_t* y, const uint8_t* c1, const uint8_t* c2) {
  const __m256i vy = _mm256_cvtepu8_epi16(Load16(y));
  // The offsets centre the chroma: d1 runs from -156 to 99 and d2 from -137 to 118, so both need
  // signed 16-bit lanes.
  const __m256i d1 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(c1)), _mm256_set1_epi16(156));
  const __m256i d2 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(c2)), _mm256_set1_epi16(137));
  const __m256i one = _mm256_set1_epi16(1);
  // unpacklo takes pixels 0-3 and 8-11, unpackhi 4-7 and 12-15; packs puts
  // them back in order.
  const Bgr32 lo = Convert8(_mm256_unpacklo_epi16(vy, d2), _mm256_unpacklo_epi16(vy, d1),
                            _mm256_unpacklo_epi16(d2, one), _mm256_unpacklo_epi16(d1, d2));
  const Bgr32 hi = Convert8(_mm256_unpackhi_epi16(vy, d2), _mm256_unpackhi_epi16(vy, d1),
                            _mm256_unpackhi_epi16(d2, one), _mm256_unpackhi_epi16(d1, d2));
  Bgr16 out;
  // packs saturates to int16 but does not clip to 0..255. Callers do that with PackBytes or Clip.
  out.b = _mm256_packs_epi32(lo.b, hi.b);
  out.g = _mm256_packs_epi32(lo.g, hi.g);
  out.r = _mm256_packs_epi32(lo.r, hi.r);
  return out;
}

// The shoulder's channel of v sixteenths under factor s (both int32):
// v <= 0 ? 0 : (v s + 2^18) >> 19.
PCDLIB_AVX2_INLINE __m256i ShoulderChannel(__m256i v, __m256i s) {
  // Negative channels must become 0 before the multiplication, since the shift below is a logical
  // one and would turn a negative product into a large value.
  const __m256i positive = _mm256_max_epi32(v, _mm256_setzero_si256());
  // A factor of 32768 stands for one: v = 3200 sixteenths (200) gives 3200 * 32768 + 2^18, and
  // shifted right by 19 that is 200 again. mullo keeps the low 32 bits, so the product plus 2^18
  // has to stay below 2^32.
  return _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(positive, s), _mm256_set1_epi32(1 << 18)), 19);
}

// x86::Shoulder8 on eight pixels in 32-bit lanes, the factors gathered:
// the pairs as Convert8 takes them; `above` set in the pixels at or past the
// knee.
PCDLIB_AVX2_INLINE Bgr32 Shoulder8(__m256i yd2, __m256i yd1, __m256i d2one, __m256i d1d2,
                                   const Shoulder& shoulder, __m256i* above) {
  using namespace x86;
  // Dividing by 625 where Convert8 divides by 10000 leaves the channel in sixteenths. No rounding
  // constant is added, as the rounding comes at the end, in ShoulderChannel.
  const __m256i vr =
      FloorDiv(_mm256_madd_epi16(yd2, _mm256_set1_epi32(Pair(kLuma, kRedC2))), kReciprocal625);
  const __m256i vb =
      FloorDiv(_mm256_madd_epi16(yd1, _mm256_set1_epi32(Pair(kLuma, kBlueC1))), kReciprocal625);
  // The bias that kept the sum up during the division is taken out again here, as kGreenLowBias /
  // 1000, so `low` can be negative. Green's rounding constant is likewise 0 in the pair below.
  const __m256i low = _mm256_sub_epi32(
      FloorDiv(_mm256_add_epi32(
                   _mm256_madd_epi16(d1d2, _mm256_set1_epi32(Pair(kGreenLowC1, kGreenLowC2))),
                   _mm256_set1_epi32(kGreenLowBias)),
               kReciprocal3),
      _mm256_set1_epi32(kGreenLowBias / 1000));
  const __m256i a =
      _mm256_add_epi32(_mm256_madd_epi16(yd1, _mm256_set1_epi32(Pair(kLuma, kGreenC1))),
                       _mm256_madd_epi16(d2one, _mm256_set1_epi32(Pair(kGreenC2, 0))));
  const __m256i vg = FloorDiv(_mm256_add_epi32(a, low), kReciprocal625);
  // One factor is picked by the largest of the three channels and applied to all of them, which
  // keeps their proportions apart from rounding.
  const __m256i m = _mm256_max_epi32(_mm256_max_epi32(vb, vg), vr);
  const __m256i knee = _mm256_set1_epi32(shoulder.knee16);
  *above = _mm256_cmpgt_epi32(m, _mm256_sub_epi32(knee, _mm256_set1_epi32(1)));
  // Lanes below the knee are gathered too, so their index is raised to 0 to keep the read from
  // starting before the table. Nothing limits the index from above: the table has to reach as far
  // as the largest channel sum can.
  const __m256i index = _mm256_max_epi32(_mm256_sub_epi32(m, knee), _mm256_setzero_si256());
  // Four bytes at each factor: the factor and the next one (or the zero
  // after the last).
  const __m256i s = _mm256_and_si256(
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(shoulder.scales), index, 2),
      _mm256_set1_epi32(0xFFFF));
  Bgr32 out;
  out.b = ShoulderChannel(vb, s);
  out.g = ShoulderChannel(vg, s);
  out.r = ShoulderChannel(vr, s);
  return out;
}

// A highlight shoulder on 16 pixels at y, c1, c2 whose clip rendering is
// `clip` (int16 in row order): the pixels at or past the knee take it.
PCDLIB_AVX2_INLINE Bgr16 Shoulder16(const uint8_t* y, const uint8_t* c1, const uint8_t* c2,
                                    const Bgr16& clip, const Shoulder& shoulder) {
  const __m256i vy = _mm256_cvtepu8_epi16(Load16(y));
  const __m256i d1 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(c1)), _mm256_set1_epi16(156));
  const __m256i d2 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(c2)), _mm256_set1_epi16(137));
  const __m256i one = _mm256_set1_epi16(1);
  __m256i aboveLo, aboveHi;
  const Bgr32 lo =
      Shoulder8(_mm256_unpacklo_epi16(vy, d2), _mm256_unpacklo_epi16(vy, d1),
                _mm256_unpacklo_epi16(d2, one), _mm256_unpacklo_epi16(d1, d2), shoulder, &aboveLo);
  const Bgr32 hi =
      Shoulder8(_mm256_unpackhi_epi16(vy, d2), _mm256_unpackhi_epi16(vy, d1),
                _mm256_unpackhi_epi16(d2, one), _mm256_unpackhi_epi16(d1, d2), shoulder, &aboveHi);
  // The masks are -1 or 0 in 32 bits, and packs keeps them -1 or 0 in 16. Both bytes of a lane
  // then carry the same top bit, which is what the byte-wise blend looks at.
  const __m256i above = _mm256_packs_epi32(aboveLo, aboveHi);
  Bgr16 out;
  // Pixels under the knee keep `clip` as it was passed in, so a block with a single bright pixel
  // leaves its other pixels as the plain conversion made them.
  out.b = _mm256_blendv_epi8(clip.b, _mm256_packs_epi32(lo.b, hi.b), above);
  out.g = _mm256_blendv_epi8(clip.g, _mm256_packs_epi32(lo.g, hi.g), above);
  out.r = _mm256_blendv_epi8(clip.r, _mm256_packs_epi32(lo.r, hi.r), above);
  return out;
}

// x86::PeakSums4, PeakBelow4 and PeakValue4 on eight blocks.
struct PeakSums {
  __m256i red, blue, green;
};
// The sums stay undivided, 625 to a sixteenth, so a block can be tested against 625 * floor
// without a division. Green still lacks its low part, which PeakBelow8 bounds and PeakValue8 works
// out.
PCDLIB_AVX2_INLINE PeakSums PeakSums8(__m256i yd2, __m256i yd1, __m256i d2one) {
  using namespace x86;
  PeakSums s;
  s.red = _mm256_madd_epi16(yd2, _mm256_set1_epi32(Pair(kLuma, kRedC2)));
  s.blue = _mm256_madd_epi16(yd1, _mm256_set1_epi32(Pair(kLuma, kBlueC1)));
  s.green = _mm256_add_epi32(
      _mm256_madd_epi16(yd1, _mm256_set1_epi32(Pair(kLuma, kGreenC1))),
      _mm256_madd_epi16(d2one, _mm256_set1_epi32(Pair(kGreenC2, -kGreenLowBias / 1000))));
  return s;
}
// Sets a lane when all three channels are sure to lie under `least`. Green is tested as if its low
// part had its largest value, kGreenLowMost, so the test may miss a block that is under the floor
// but does not give up one that reaches it.
PCDLIB_AVX2_INLINE __m256i PeakBelow8(const PeakSums& s, __m256i least) {
  const __m256i leastGreen = _mm256_sub_epi32(least, _mm256_set1_epi32(x86::kGreenLowMost));
  return _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpgt_epi32(least, s.red), _mm256_cmpgt_epi32(least, s.blue)),
      _mm256_cmpgt_epi32(leastGreen, s.green));
}
PCDLIB_AVX2_INLINE __m256i PeakValue8(const PeakSums& s, __m256i d1d2) {
  using namespace x86;
  const __m256i low = FloorDiv(
      _mm256_add_epi32(_mm256_madd_epi16(d1d2, _mm256_set1_epi32(Pair(kGreenLowC1, kGreenLowC2))),
                       _mm256_set1_epi32(kGreenLowBias)),
      kReciprocal3);
  // Taking the largest sum before dividing costs one multiplication instead of three, and the
  // greatest sum also has the greatest quotient. A negative result is left for the caller to clip.
  const __m256 most =
      _mm256_max_ps(_mm256_max_ps(_mm256_cvtepi32_ps(s.red), _mm256_cvtepi32_ps(s.blue)),
                    _mm256_cvtepi32_ps(_mm256_add_epi32(s.green, low)));
  return _mm256_cvttps_epi32(_mm256_mul_ps(most, _mm256_set1_ps(kReciprocal625)));
}

PCDLIB_AVX2_INLINE __m256i Load32(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The least and the largest byte of 32.
PCDLIB_AVX2_INLINE int LeastByte(__m256i v) {
  return x86::LeastByte(_mm_min_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
PCDLIB_AVX2_INLINE int MostByte(__m256i v) {
  return x86::MostByte(_mm_max_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// 16 int16 lanes to 16 bytes, clipped to 0..255, in order.
PCDLIB_AVX2_INLINE __m128i PackBytes(__m256i v) {
  // The halves are packed by the 128-bit instruction, low half first, which keeps the lanes in row
  // order. The 256-bit form would need a permute afterwards.
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Byte shuffles from planar blue, green, red to 48 bytes of pixels: output
// byte i is channel i % 3 of pixel i / 3.
struct BgrMasks {
  int8_t m[3][3][16];  // [16-byte output block][channel][byte]
  constexpr BgrMasks() : m() {
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 16; ++i) {
          const int at = 16 * k + i;
          // Output byte 16 (k = 1, i = 0) is 16 % 3 = 1, green, of pixel 16 / 3 = 5, so m[1][1][0]
          // is 5 and the other two channels have -128 there. The top bit of -128 makes the shuffle
          // write 0, which lets StoreBgr16 join the channels with OR.
          m[k][c][i] = static_cast<int8_t>(at % 3 == c ? at / 3 : -128);
        }
      }
    }
  }
};
// The alignment is needed by the aligned loads in StoreBgr16. Each mask is 16 bytes long, so every
// one of them starts on a 16-byte boundary.
alignas(16) constexpr BgrMasks kMasks;

// 16 pixels of planar blue, green, red bytes to 48 bytes at `out`.
PCDLIB_AVX2_INLINE void StoreBgr16(__m128i b, __m128i g, __m128i r, uint8_t* out) {
  // Three stores of 16 bytes fill just the 48 bytes of these pixels, so nothing past the end of a
  // row is touched.
  for (int k = 0; k < 3; ++k) {
    const __m128i* m = reinterpret_cast<const __m128i*>(kMasks.m[k]);
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, _mm_load_si128(m)),
                                                _mm_shuffle_epi8(g, _mm_load_si128(m + 1))),
                                   _mm_shuffle_epi8(r, _mm_load_si128(m + 2)));
    Store16(out + 16 * k, v);
  }
}

// Computes floor(v (levels - 1) / 255 + (2k + 1) / 32) in 16-bit lanes, k being the pixel's
// threshold. For v = 128 and 8 levels, k = 3 gives 30457, then 951 after the shift, and level 3.
// With k = 15 it is 36577, then 1143, and level 4.
PCDLIB_AVX2_INLINE __m256i DitherChannel(__m256i v, int levels, __m256i bias) {
  // The sum is an unsigned 16-bit number: 255 * 224 = 57120 leaves 8415 for the bias before it
  // wraps. It can exceed 32767, hence the logical shift next.
  const __m256i n =
      _mm256_add_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(32 * (levels - 1))), bias);
  const __m256i m = _mm256_add_epi16(_mm256_srli_epi16(n, 5), _mm256_set1_epi16(1));
  // Adding 1, multiplying by 257 and keeping the high 16 bits divides by 255 exactly in this
  // range: 951 becomes 952 * 257 = 244664, whose high half is 3, as is 951 / 255 rounded down.
  const __m256i level = _mm256_mulhi_epu16(m, _mm256_set1_epi16(257));
  return _mm256_min_epi16(level, _mm256_set1_epi16(static_cast<int16_t>(levels - 1)));
}

// DitherChannel needs this range, because its 16-bit product would wrap for a negative or much
// larger channel.
PCDLIB_AVX2_INLINE __m256i Clip(__m256i v) {
  return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

}  // namespace

PCDLIB_AVX2 void UpsampleRowsAvx2(const uint8_t* row, const uint8_t* below, int w, uint8_t* even,
                                  uint8_t* odd) {
  const __m256i one = _mm256_set1_epi8(1);
  int j = 0;
  // A step reads 33 samples, the last as the right neighbour of sample 31. The bound leaves at
  // least one sample of a non-empty row to the SSE2 kernel, so the row's last sample, which has no
  // right neighbour, is not handled here.
  for (; j + 33 <= w; j += 32) {
    const __m256i a = Load32(row + j), b = Load32(row + j + 1);
    const __m256i ab = _mm256_avg_epu8(a, b);
    // Either output may be null and is then skipped. `row` is needed for both, while this loop
    // reads `below` for the odd row alone.
    if (even) StoreUnpacked(even + 2 * j, _mm256_unpacklo_epi8(a, ab), _mm256_unpackhi_epi8(a, ab));
    if (odd) {
      const __m256i c = Load32(below + j), d = Load32(below + j + 1);
      const __m256i cd = _mm256_avg_epu8(c, d);
      // Corrects the mean of two means, each rounded up. For a = 0, b = 1, c = d = 0 the means are
      // 1 and 0 and their mean is 1, but (1 + 2) >> 2 is 0; here `fix` is 1 and brings it down.
      const __m256i fix = _mm256_and_si256(
          _mm256_and_si256(_mm256_xor_si256(ab, cd),
                           _mm256_or_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d))),
          one);
      const __m256i abcd = _mm256_sub_epi8(_mm256_avg_epu8(ab, cd), fix);
      const __m256i ac = _mm256_avg_epu8(a, c);
      StoreUnpacked(odd + 2 * j, _mm256_unpacklo_epi8(ac, abcd), _mm256_unpackhi_epi8(ac, abcd));
    }
  }
  // A null output must stay null for the next kernel, so the offset is added just to real
  // pointers. Outputs advance by two samples for each input sample.
  UpsampleRowsSse2(row + j, below + j, w - j, even ? even + 2 * j : nullptr,
                   odd ? odd + 2 * j : nullptr);
}

PCDLIB_AVX2 void AddResidualAvx2(const uint8_t* residual, int n, uint8_t* out) {
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  int j = 0;
  for (; j + 32 <= n; j += 32) {
    // Flipping the top bit maps 0..255 to -128..127. With out = 250 and residual 10, 122 + 10
    // saturates at 127, which flips back to 255; with out = 5 and residual -10, -123 - 10 stops at
    // -128, which gives 0.
    const __m256i v = _mm256_xor_si256(Load32(out + j), flip);
    Store32(out + j, _mm256_xor_si256(_mm256_adds_epi8(v, Load32(residual + j)), flip));
  }
  AddResidualSse2(residual + j, n - j, out + j);
}

namespace {

// The colour rows, with a highlight shoulder (non-null `shoulder`) or
// without: a block of 16 pixels takes the shoulder's steps only when one of
// its channels is above the knee (x86::AboveKnee).
template <bool kShoulder>
PCDLIB_AVX2_INLINE void BgrRowAvx2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                                   const Shoulder* shoulder, uint8_t* bgr) {
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const Bgr16 c = Convert16(y + x, c1 + x, c2 + x);
    __m128i blue = PackBytes(c.b), green = PackBytes(c.g), red = PackBytes(c.r);
    // kShoulder comes first so that the version without a shoulder, which is passed a null
    // pointer, does not read through it.
    if (kShoulder &&
        x86::AboveKnee(_mm_max_epu8(_mm_max_epu8(blue, green), red), shoulder->clipAtMost)) {
      // The unclipped int16 result goes in as the fallback, and PackBytes clips whatever the blend
      // chooses. The block is converted again from its samples because the shoulder needs
      // sixteenths.
      const Bgr16 s = Shoulder16(y + x, c1 + x, c2 + x, c, *shoulder);
      blue = PackBytes(s.b);
      green = PackBytes(s.g);
      red = PackBytes(s.r);
    }
    StoreBgr16(blue, green, red, bgr + 3 * x);
  }
  // The 0 to 15 pixels that remain go to the scalar kernel of the same kind, so the shoulder does
  // not stop short of the row's end.
  if (kShoulder) {
    YccToBgrShoulderScalar(y + x, c1 + x, c2 + x, n - x, *shoulder, bgr + 3 * x);
  } else {
    YccToBgrScalar(y + x, c1 + x, c2 + x, n - x, bgr + 3 * x);
  }
}

// Grey is (1391 Y + 510) >> 10, clipped by PackBytes. Y = 100 gives 139610 >> 10 = 136, Y = 188
// gives 255, and Y = 189 gives 257, which is stored as 255.
template <bool kShoulder>
PCDLIB_AVX2_INLINE void GreyRowAvx2(const uint8_t* y, int n, const Shoulder* shoulder,
                                    uint8_t* grey) {
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i k = _mm256_set1_epi32(x86::Pair(1391, 510));
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m256i v = _mm256_cvtepu8_epi16(Load16(y + x));
    const __m256i lo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(v, one), k), 10);
    const __m256i hi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(v, one), k), 10);
    const __m128i g = PackBytes(_mm256_packs_epi32(lo, hi));
    // Grey depends on Y alone, so a block over the knee is redone by the scalar kernel, which
    // writes its 16 outputs itself. The vector result is dropped, hence the `continue`.
    if (kShoulder && x86::AboveKnee(g, shoulder->clipAtMost)) {
      LumaToGreyShoulderScalar(y + x, 16, *shoulder, grey + x);
      continue;
    }
    Store16(grey + x, g);
  }
  if (kShoulder) {
    LumaToGreyShoulderScalar(y + x, n - x, *shoulder, grey + x);
  } else {
    LumaToGreyScalar(y + x, n - x, grey + x);
  }
}

// Converts as the colour rows do, then dithers each channel to a few levels and packs the levels
// into one byte a pixel. The row number matters only through the dither thresholds.
template <bool kShoulder>
PCDLIB_AVX2_INLINE void PaletteRowAvx2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2,
                                       int n, int row, const Shoulder* shoulder, uint8_t* index) {
  int16_t pattern[16];
  // One set of 16 thresholds serves the whole row: the pattern repeats every four pixels and the
  // loop moves by 16. For the same reason the scalar rest may count its pixels from 0 again.
  for (int x = 0; x < 16; ++x) {
    pattern[x] = static_cast<int16_t>((2 * DitherThreshold(x, row) + 1) * 255);
  }
  const __m256i bias = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern));
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const Bgr16 c = Convert16(y + x, c1 + x, c2 + x);
    __m256i r = Clip(c.r), g = Clip(c.g), b = Clip(c.b);
    if (kShoulder && x86::AboveKnee(PackBytes(_mm256_max_epi16(_mm256_max_epi16(r, g), b)),
                                    shoulder->clipAtMost)) {
      // The clipped channels are the fallback here, so pixels under the knee stay within 0..255.
      // The shoulder's own channels cannot be negative and go to the dither without another Clip.
      const Bgr16 s = Shoulder16(y + x, c1 + x, c2 + x, {b, g, r}, *shoulder);
      b = s.b;
      g = s.g;
      r = s.r;
    }
    const __m256i rl = DitherChannel(r, 8, bias);
    const __m256i gl = DitherChannel(g, 8, bias);
    const __m256i bl = DitherChannel(b, 4, bias);
    // Red takes bits 5-7, green 2-4 and blue 0-1, so 8 * 8 * 4 levels fill the byte. Levels 7, 3
    // and 1 make 224 + 12 + 1 = 237, and as the sum is at most 255 the packing clips nothing.
    const __m256i i =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(rl, 5), _mm256_slli_epi16(gl, 2)), bl);
    Store16(index + x, PackBytes(i));
  }
  if (kShoulder) {
    YccToPaletteShoulderScalar(y + x, c1 + x, c2 + x, n - x, row, *shoulder, index + x);
  } else {
    YccToPaletteScalar(y + x, c1 + x, c2 + x, n - x, row, index + x);
  }
}

}  // namespace

PCDLIB_AVX2 void YccToBgrAvx2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                              uint8_t* bgr) {
  BgrRowAvx2<false>(y, c1, c2, n, nullptr, bgr);
}

PCDLIB_AVX2 void YccToBgrShoulderAvx2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                                      const Shoulder& shoulder, uint8_t* bgr) {
  BgrRowAvx2<true>(y, c1, c2, n, &shoulder, bgr);
}

// The row loop inside the kernel, so that its constants are set up once
// for all the rows.
PCDLIB_AVX2 void YccToBgrRowsAvx2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2,
                                  ptrdiff_t inStride, int n, int rows, const Shoulder* shoulder,
                                  uint8_t* bgr, ptrdiff_t outStride) {
  // The three planes share one stride, and strides are signed, so rows can be walked upward. A
  // null `shoulder` selects the plain conversion for the whole call.
  for (int r = 0; r < rows; ++r, y += inStride, c1 += inStride, c2 += inStride, bgr += outStride) {
    if (shoulder != nullptr) {
      BgrRowAvx2<true>(y, c1, c2, n, shoulder, bgr);
    } else {
      BgrRowAvx2<false>(y, c1, c2, n, nullptr, bgr);
    }
  }
}

PCDLIB_AVX2 void LumaToGreyAvx2(const uint8_t* y, int n, uint8_t* grey) {
  GreyRowAvx2<false>(y, n, nullptr, grey);
}

PCDLIB_AVX2 void LumaToGreyShoulderAvx2(const uint8_t* y, int n, const Shoulder& shoulder,
                                        uint8_t* grey) {
  GreyRowAvx2<true>(y, n, &shoulder, grey);
}

PCDLIB_AVX2 void YccToPaletteAvx2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                                  int row, uint8_t* index) {
  PaletteRowAvx2<false>(y, c1, c2, n, row, nullptr, index);
}

PCDLIB_AVX2 void YccToPaletteShoulderAvx2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2,
                                          int n, int row, const Shoulder& shoulder,
                                          uint8_t* index) {
  PaletteRowAvx2<true>(y, c1, c2, n, row, &shoulder, index);
}

namespace {

// The SSE2 kernel's gathering of eight rows (pixel_kernels_sse2.cpp) on
// rows of 32 bytes: both 128-bit halves at once, so register j ends as
// columns 2j, 2j + 1 (low half) and 16 + 2j, 17 + 2j (high half).
PCDLIB_AVX2_INLINE void Gather8(const uint8_t* src, ptrdiff_t srcStride, __m256i g[8]) {
  __m256i a[8];
  for (int k = 0; k < 4; ++k) {
    const __m256i top = Load32(src + 2 * k * srcStride);
    const __m256i next = Load32(src + (2 * k + 1) * srcStride);
    a[k] = _mm256_unpacklo_epi8(top, next);
    a[k + 4] = _mm256_unpackhi_epi8(top, next);
  }
  // Pass h = 0 finishes columns 0-7 and 16-23, h = 1 columns 8-15 and 24-31. p[0] to p[3] hold
  // rows 0-1, 2-3, 4-5 and 6-7, so joining 01 with 23 last puts the eight rows of a column in
  // order.
  for (int h = 0; h < 2; ++h) {
    const __m256i* p = a + 4 * h;
    const __m256i lo01 = _mm256_unpacklo_epi16(p[0], p[1]);
    const __m256i hi01 = _mm256_unpackhi_epi16(p[0], p[1]);
    const __m256i lo23 = _mm256_unpacklo_epi16(p[2], p[3]);
    const __m256i hi23 = _mm256_unpackhi_epi16(p[2], p[3]);
    g[4 * h] = _mm256_unpacklo_epi32(lo01, lo23);
    g[4 * h + 1] = _mm256_unpackhi_epi32(lo01, lo23);
    g[4 * h + 2] = _mm256_unpacklo_epi32(hi01, hi23);
    g[4 * h + 3] = _mm256_unpackhi_epi32(hi01, hi23);
  }
}

}  // namespace

// Blocks of 16 rows of 32 bytes, each half of the rows gathered, then the
// halves' eight-byte columns put side by side. What is left on the right
// goes to the SSE2 kernel, at the bottom to the scalar one.
PCDLIB_AVX2 void TransposeBytesAvx2(const uint8_t* src, ptrdiff_t srcStride, int rows, int cols,
                                    uint8_t* dst, ptrdiff_t dstStride) {
  // Rows past the last full 16 are transposed by the scalar call after each group of 32 columns.
  // Source and destination must not overlap, as output is written before the later input has been
  // read.
  const int blockRows = rows - rows % 16;
  int c = 0;
  for (; c + 32 <= cols; c += 32) {
    for (int r = 0; r < blockRows; r += 16) {
      const uint8_t* from = src + r * srcStride + c;
      uint8_t* to = dst + c * dstStride + r;
      __m256i top[8], bottom[8];
      Gather8(from, srcStride, top);
      Gather8(from + 8 * srcStride, srcStride, bottom);
      for (int j = 0; j < 8; ++j) {
        // `even` holds column 2j in its low half and 16 + 2j in its high half, `odd` the columns
        // after them, with rows 0-7 from `top` ahead of 8-15 from `bottom`. For j = 3 the four
        // stores fill output rows 6, 7, 22 and 23.
        const __m256i even = _mm256_unpacklo_epi64(top[j], bottom[j]);
        const __m256i odd = _mm256_unpackhi_epi64(top[j], bottom[j]);
        Store16(to + 2 * j * dstStride, _mm256_castsi256_si128(even));
        Store16(to + (2 * j + 1) * dstStride, _mm256_castsi256_si128(odd));
        Store16(to + (16 + 2 * j) * dstStride, _mm256_extracti128_si256(even, 1));
        Store16(to + (17 + 2 * j) * dstStride, _mm256_extracti128_si256(odd, 1));
      }
    }
    TransposeBytesScalar(src + blockRows * srcStride + c, srcStride, rows - blockRows, 32,
                         dst + c * dstStride + blockRows, dstStride);
  }
  TransposeBytesSse2(src + c, srcStride, rows, cols - c, dst + c * dstStride, dstStride);
}

// Sixteen blocks a step, as the SSE2 kernel takes eight.
PCDLIB_AVX2 PeakSpan PeakBlocksAvx2(const uint8_t* top, const uint8_t* bottom, const uint8_t* c1,
                                    const uint8_t* c2, int blocks, int32_t floor,
                                    uint16_t* values) {
  // A multiple of 32 because the chroma pass loads 32 bytes a step, though the main loop takes 16
  // blocks. With no full group the scalar kernel does it all; otherwise the extremes below would
  // keep their starting values of 255 and 0 and mean nothing.
  const int whole = blocks - blocks % 32;
  if (whole == 0) return PeakBlocksScalar(top, bottom, c1, c2, blocks, floor, values);
  PeakSpan span = {blocks, 0};
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
  __m256i least1 = _mm256_set1_epi8(-1), most1 = zero, least2 = least1, most2 = zero;
  // The range of both chroma planes has to be known before the main loop, as PeakLeastLuma turns
  // it into one luma limit for all the blocks taken here.
  for (int j = 0; j < whole; j += 32) {
    const __m256i v1 = Load32(c1 + j), v2 = Load32(c2 + j);
    least1 = _mm256_min_epu8(least1, v1);
    most1 = _mm256_max_epu8(most1, v1);
    least2 = _mm256_min_epu8(least2, v2);
    most2 = _mm256_max_epu8(most2, v2);
  }
  const int32_t leastLuma =
      PeakLeastLuma(LeastByte(least1), MostByte(most1), LeastByte(least2), MostByte(most2), floor);
  const __m256i lumaUnder = _mm256_set1_epi16(static_cast<int16_t>(leastLuma - 1));
  const __m256i least = _mm256_set1_epi32(625 * floor);
  const __m256i under = _mm256_set1_epi16(static_cast<int16_t>(floor - 1));
  for (int j = 0; j < whole; j += 16) {
    // Each 16-bit lane ends up with the least of a block's four luma samples. Top 200, 180 and
    // bottom 190, 210 give the byte pair 190, 180 and then 180.
    const __m256i pairs = _mm256_min_epu8(Load32(top + 2 * j), Load32(bottom + 2 * j));
    const __m256i y = _mm256_min_epi16(_mm256_and_si256(pairs, _mm256_set1_epi16(0xFF)),
                                       _mm256_srli_epi16(pairs, 8));
    // The cheapest way out: no luma in the group reaches the limit. Zeros are still stored, so
    // that `values` is filled for each block, and the span is left as it was.
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi16(y, lumaUnder)) == 0) {
      Store32(reinterpret_cast<uint8_t*>(values + j), zero);
      continue;
    }
    const __m256i d1 =
        _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(c1 + j)), _mm256_set1_epi16(156));
    const __m256i d2 =
        _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(c2 + j)), _mm256_set1_epi16(137));
    // unpacklo takes blocks 0-3 and 8-11, unpackhi 4-7 and 12-15; packs
    // puts them back in order.
    const PeakSums lo = PeakSums8(_mm256_unpacklo_epi16(y, d2), _mm256_unpacklo_epi16(y, d1),
                                  _mm256_unpacklo_epi16(d2, one));
    const PeakSums hi = PeakSums8(_mm256_unpackhi_epi16(y, d2), _mm256_unpackhi_epi16(y, d1),
                                  _mm256_unpackhi_epi16(d2, one));
    const __m256i below = _mm256_packs_epi32(PeakBelow8(lo, least), PeakBelow8(hi, least));
    // All 32 mask bits set means that all 16 blocks are surely under the floor, so the division
    // for the exact values can be skipped.
    if (_mm256_movemask_epi8(below) == -1) {
      Store32(reinterpret_cast<uint8_t*>(values + j), zero);
      continue;
    }
    const __m256i v = _mm256_packs_epi32(PeakValue8(lo, _mm256_unpacklo_epi16(d1, d2)),
                                         PeakValue8(hi, _mm256_unpackhi_epi16(d1, d2)));
    const __m256i clipped = _mm256_min_epi16(
        _mm256_max_epi16(v, zero), _mm256_set1_epi16(static_cast<int16_t>(kNeutralTop16)));
    // PeakBelow8 is a cautious test and a group goes on if a single block passes, so blocks under
    // the floor do arrive here. This comparison sets them to 0 one by one.
    const __m256i kept = _mm256_and_si256(clipped, _mm256_cmpgt_epi16(clipped, under));
    Store32(reinterpret_cast<uint8_t*>(values + j), kept);
    // The byte mask has two bits for each 16-bit block, and AddToSpan gets it with the group's
    // first block j.
    const unsigned nonzero =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(kept, zero)));
    x86::AddToSpan(j, nonzero, &span);
  }
  // The scalar kernel counts its blocks from 0, so JoinSpans is given `whole` as the offset of
  // that second part.
  return x86::JoinSpans(span,
                        PeakBlocksScalar(top + 2 * whole, bottom + 2 * whole, c1 + whole,
                                         c2 + whole, blocks - whole, floor, values + whole),
                        whole);
}

// For each of n places, takes the least of the 3 x 3 values that start at that column in the three
// rows, and counts the places where it reaches the floor. Each row therefore needs n + 2 readable
// values. The comparisons are signed, so values must stay below 32768.
PCDLIB_AVX2 int32_t PeakCountAvx2(const uint16_t* above, const uint16_t* here,
                                  const uint16_t* below, int n, int32_t floor, uint32_t* counts) {
  const __m256i under = _mm256_set1_epi16(static_cast<int16_t>(floor - 1));
  int32_t counted = 0;
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    // here + j + 1 is the centre of each 3 x 3 square. If no centre reaches the floor, no least of
    // nine can, and the other loads are saved.
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi16(Load32(here + j + 1), under)) == 0) continue;
    __m256i m = _mm256_min_epi16(Load32(above + j), Load32(here + j));
    m = _mm256_min_epi16(m, Load32(below + j));
    for (int k = 1; k <= 2; ++k) {
      m = _mm256_min_epi16(m, _mm256_min_epi16(Load32(above + j + k), Load32(here + j + k)));
      m = _mm256_min_epi16(m, Load32(below + j + k));
    }
    // Two bits stand for each place, so place 15 uses the top bit of the word, which is why the
    // mask is held unsigned.
    const uint32_t reached =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(m, under)));
    if (reached == 0) continue;
    uint16_t least[16];
    Store32(reinterpret_cast<uint8_t*>(least), m);
    counted += x86::CountLanes(least, 16, static_cast<uint32_t>(reached), counts);
  }
  // The scalar kernel adds to the same `counts`, so the tables need no merging and just the two
  // totals are summed.
  return counted + PeakCountScalar(above + j, here + j, below + j, n - j, floor, counts);
}

}  // namespace pcd

#endif  // PCDLIB_HAS_X86_KERNELS
