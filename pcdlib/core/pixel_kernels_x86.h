// Pieces shared by the SSE2 and the AVX2 kernels (x86 only). Every function
// carries its instruction set as a target attribute and internal linkage,
// so each kernel file gets its own copy and no other code is compiled for
// a vector unit.
//
// The colour conversion is the scalar one's integer arithmetic, exactly:
//   R = floor((13584 Y + 18215 (C2 - 137) + 5000) / 10^4)
//   B = floor((13584 Y + 22179 (C1 - 156) + 5000) / 10^4)
//   G = floor(T / 10^7), T = 13584000 Y - 4302726 (C1 - 156)
//                            - 9271435 (C2 - 137) + 5000000
// each clipped to 0..255. The sums come exact from 16-bit multiply-adds;
// only the divisions use single-precision floats, as a multiplication by a
// reciprocal made slightly too large. For an integer t, the product then
// lies in [t / d, (t + 1) / d) whenever t / d < 257 (the relative error is
// at least 0 and below 1 / t), so truncating it gives floor(t / d); above
// that the result is clipped anyway, and below 0 truncation gives 0 or
// less, which clips to 0 as floor does.
//   G needs one step more, since T does not fit 32 bits: with
//   T = 1000 A + Bg, A = 13584 Y - 4302 (C1 - 156) - 9271 (C2 - 137) + 5000
//   and Bg = -726 (C1 - 156) - 435 (C2 - 137),
//   floor(T / 10^7) = floor((A + floor(Bg / 1000)) / 10^4),
// and floor(Bg / 1000) is taken the same way on Bg + 124000 (never
// negative) less 124.
#ifndef PCDLIB_CORE_PIXEL_KERNELS_X86_H_
#define PCDLIB_CORE_PIXEL_KERNELS_X86_H_

#include <emmintrin.h>
#include <stdint.h>

#include "core/highlights.h"
#include "core/output_stage.h"
#include "core/pixel_kernels.h"

// A kernel may be entered on a stack that is 4-byte aligned only (all that
// 32-bit Windows keeps, and a host's code calls down to here), while its
// vector spills need 16 or 32 bytes: each kernel realigns the stack itself.
#define PCDLIB_SSE2 __attribute__((target("sse2"), force_align_arg_pointer))
#define PCDLIB_AVX2 __attribute__((target("avx2"), force_align_arg_pointer))
// Helpers are always inlined into the kernels, so that vector code lies in
// the kernels only (tests/dll/vector_code_test.py checks the DLLs for it).
#define PCDLIB_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline
#define PCDLIB_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace pcd {
namespace x86 {

// 1/10^4 and 1/10^3 made larger by 1.93 and 9.79 parts in 10^7 (as
// floats): enough to outweigh the rounding of one float multiplication (at
// most 0.6 parts in 10^7), and below 1 / t for every t that matters (t <
// 2.57 * 10^6, so 3.9 parts in 10^7; Bg + 124000 < 3 * 10^5).
constexpr float kReciprocal4 = 1.00000002e-4f;
constexpr float kReciprocal3 = 1.000001e-3f;
// 1/625 (sixteenths of an output level, for the highlight shoulder) made
// larger by 1.20 parts in 10^7. The margin argument above holds for t below
// 5.5 * 10^6 (quotients below 8880), short of the largest channel, 9055
// sixteenths; the kernel tests check every (Y, C1, C2) triple, which are
// all the inputs there are, and find the quotients exact. A negative t
// truncates to a quotient of 0 or less, which the shoulder takes as 0, as
// it takes floor's.
constexpr float kReciprocal625 = 0.0016000002f;

constexpr int16_t kLuma = 13584;
constexpr int16_t kRedC2 = 18215;
constexpr int16_t kBlueC1 = 22179;
constexpr int16_t kGreenC1 = -4302, kGreenC2 = -9271;            // of A
constexpr int16_t kGreenLowC1 = -726, kGreenLowC2 = -435;        // of Bg
constexpr int32_t kGreenLowBias = 124000;                        // makes Bg + bias >= 0
constexpr int16_t kGreenRounding = 5000 - kGreenLowBias / 1000;  // 5000, less the bias

// Two int16 coefficients side by side, for _mm_madd_epi16 on (a, b) pairs.
constexpr int32_t Pair(int16_t a, int16_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}

PCDLIB_SSE2_INLINE static __m128i FloorDiv(__m128i t, float reciprocal) {
  return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(t), _mm_set1_ps(reciprocal)));
}

// Blue, green and red of four pixels as int32, unclipped (but exact
// wherever the result is 0..255, and below 0 or above 255 otherwise).
// `yd2`, `yd1`, `d2one`, `d1d2` hold the int16 pairs (Y, C2 - 137),
// (Y, C1 - 156), (C2 - 137, 1) and (C1 - 156, C2 - 137) of the pixels.
struct Bgr32 {
  __m128i b, g, r;
};
PCDLIB_SSE2_INLINE static Bgr32 Convert4(__m128i yd2, __m128i yd1, __m128i d2one, __m128i d1d2) {
  const __m128i rounding = _mm_set1_epi32(5000);
  Bgr32 out;
  out.r =
      FloorDiv(_mm_add_epi32(_mm_madd_epi16(yd2, _mm_set1_epi32(Pair(kLuma, kRedC2))), rounding),
               kReciprocal4);
  out.b =
      FloorDiv(_mm_add_epi32(_mm_madd_epi16(yd1, _mm_set1_epi32(Pair(kLuma, kBlueC1))), rounding),
               kReciprocal4);
  const __m128i a =
      _mm_add_epi32(_mm_madd_epi16(yd1, _mm_set1_epi32(Pair(kLuma, kGreenC1))),
                    _mm_madd_epi16(d2one, _mm_set1_epi32(Pair(kGreenC2, kGreenRounding))));
  const __m128i low =
      FloorDiv(_mm_add_epi32(_mm_madd_epi16(d1d2, _mm_set1_epi32(Pair(kGreenLowC1, kGreenLowC2))),
                             _mm_set1_epi32(kGreenLowBias)),
               kReciprocal3);
  out.g = FloorDiv(_mm_add_epi32(a, low), kReciprocal4);
  return out;
}

// Blue, green and red of eight pixels as int16 (packs_epi32 keeps 0..255
// exact and the rest outside it), from their int16 Y, C1 - 156, C2 - 137.
struct Bgr16 {
  __m128i b, g, r;
};
PCDLIB_SSE2_INLINE static Bgr16 Convert8(__m128i y, __m128i d1, __m128i d2) {
  const __m128i one = _mm_set1_epi16(1);
  const Bgr32 lo = Convert4(_mm_unpacklo_epi16(y, d2), _mm_unpacklo_epi16(y, d1),
                            _mm_unpacklo_epi16(d2, one), _mm_unpacklo_epi16(d1, d2));
  const Bgr32 hi = Convert4(_mm_unpackhi_epi16(y, d2), _mm_unpackhi_epi16(y, d1),
                            _mm_unpackhi_epi16(d2, one), _mm_unpackhi_epi16(d1, d2));
  Bgr16 out;
  out.b = _mm_packs_epi32(lo.b, hi.b);
  out.g = _mm_packs_epi32(lo.g, hi.g);
  out.r = _mm_packs_epi32(lo.r, hi.r);
  return out;
}

// Grey of eight int16 luma samples: floor((1391 Y + 510) / 1024) equals the
// rounding of 1.3584 Y wherever that is below 255, and is at least 255
// elsewhere (checked for every Y by the kernel tests).
PCDLIB_SSE2_INLINE static __m128i Grey8(__m128i y) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i k = _mm_set1_epi32(Pair(1391, 510));
  const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(y, one), k), 10);
  const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(y, one), k), 10);
  return _mm_packs_epi32(lo, hi);
}

// Four pixels of (b, g, r, 0) in 32-bit lanes to 12 bytes b, g, r, ... in
// the low 12 bytes (the top 4 are zero).
PCDLIB_SSE2_INLINE static __m128i Squeeze4(__m128i p) {
  const __m128i low24 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i high24 = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000), 0x0000FFFF,
                                       static_cast<int>(0xFF000000));
  // Each 64-bit half: pixel 0 in bytes 0-2, pixel 1 in bytes 3-5.
  const __m128i q =
      _mm_or_si128(_mm_and_si128(p, low24), _mm_and_si128(_mm_srli_epi64(p, 8), high24));
  // The upper half's six bytes go to bytes 6-11.
  return _mm_or_si128(_mm_move_epi64(q), _mm_slli_si128(_mm_srli_si128(q, 8), 6));
}

// 16 pixels of planar blue, green, red bytes to 48 bytes at `out`.
PCDLIB_SSE2_INLINE static void StoreBgr16(__m128i b, __m128i g, __m128i r, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
  const __m128i rLo = _mm_unpacklo_epi8(r, zero), rHi = _mm_unpackhi_epi8(r, zero);
  const __m128i p0 = Squeeze4(_mm_unpacklo_epi16(bgLo, rLo));
  const __m128i p1 = Squeeze4(_mm_unpackhi_epi16(bgLo, rLo));
  const __m128i p2 = Squeeze4(_mm_unpacklo_epi16(bgHi, rHi));
  const __m128i p3 = Squeeze4(_mm_unpackhi_epi16(bgHi, rHi));
  // Each store writes four bytes more than its pixels; the next store
  // covers them, and the last writes only its twelve.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), p0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), p1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), p2);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 36), p3);
  const int last = _mm_cvtsi128_si32(_mm_srli_si128(p3, 8));
  __builtin_memcpy(out + 44, &last, 4);
}

// Palette indexes of eight pixels from int16 red, green, blue (0..255):
// per channel min(L - 1, floor((32 (L - 1) v + bias) / 8160)) with bias =
// (2k + 1) 255 for the pixel's threshold k (`bias`, int16 per pixel). The
// numerator stays below 2^16; dividing by 8160 is a shift by 5 and a
// division by 255, which floor((m + 1) 257 / 2^16) gives for m < 2^11.
PCDLIB_SSE2_INLINE static __m128i DitherChannel(__m128i v, int levels, __m128i bias) {
  const __m128i n = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(32 * (levels - 1))), bias);
  const __m128i m = _mm_add_epi16(_mm_srli_epi16(n, 5), _mm_set1_epi16(1));
  const __m128i level = _mm_mulhi_epu16(m, _mm_set1_epi16(257));
  return _mm_min_epi16(level, _mm_set1_epi16(static_cast<int16_t>(levels - 1)));
}

// Index = red << 5 | green << 2 | blue, as int16 lanes.
PCDLIB_SSE2_INLINE static __m128i Dither8(__m128i r, __m128i g, __m128i b, __m128i bias) {
  const __m128i rl = DitherChannel(r, 8, bias);
  const __m128i gl = DitherChannel(g, 8, bias);
  const __m128i bl = DitherChannel(b, 4, bias);
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(rl, 5), _mm_slli_epi16(gl, 2)), bl);
}

// One channel of Shoulder8: v sixteenths under factor s where `above`, else
// `clip`.
PCDLIB_SSE2_INLINE static __m128i ShoulderChannel(__m128i v, __m128i s, __m128i above,
                                                  __m128i clip) {
  const __m128i positive = _mm_max_epi16(v, _mm_setzero_si128());
  const __m128i out = _mm_srli_epi16(
      _mm_add_epi16(_mm_mulhi_epu16(_mm_slli_epi16(positive, 2), s), _mm_set1_epi16(16)), 5);
  return _mm_or_si128(_mm_and_si128(above, out), _mm_andnot_si128(above, clip));
}

// A highlight shoulder (core/highlights.h) on eight pixels given as int16
// Y, C1 - 156, C2 - 137, and their clip rendering `clip` (int16, to be
// clipped to 0..255 or already): each channel's sixteenths v = floor(16 *
// channel), from the conversion's exact sums (R: (13584 Y + 18215 (C2 -
// 137)) / 625; B likewise; G: (A' + floor(Bg / 1000)) / 625 with A' = A
// less its rounding), their largest m, and for pixels with m at the knee or
// above, each channel v <= 0 ? 0 : (v S[m] + 2^18) >> 19, which is (((4 v)
// S[m]) >> 16 + 16) >> 5 in 16-bit steps; the other pixels keep `clip`.
PCDLIB_SSE2_INLINE static Bgr16 Shoulder8(__m128i y, __m128i d1, __m128i d2, Bgr16 clip,
                                          const Shoulder& shoulder) {
  const __m128i one = _mm_set1_epi16(1);
  Bgr32 v[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i yd2 = h ? _mm_unpackhi_epi16(y, d2) : _mm_unpacklo_epi16(y, d2);
    const __m128i yd1 = h ? _mm_unpackhi_epi16(y, d1) : _mm_unpacklo_epi16(y, d1);
    const __m128i d2one = h ? _mm_unpackhi_epi16(d2, one) : _mm_unpacklo_epi16(d2, one);
    const __m128i d1d2 = h ? _mm_unpackhi_epi16(d1, d2) : _mm_unpacklo_epi16(d1, d2);
    v[h].r = FloorDiv(_mm_madd_epi16(yd2, _mm_set1_epi32(Pair(kLuma, kRedC2))), kReciprocal625);
    v[h].b = FloorDiv(_mm_madd_epi16(yd1, _mm_set1_epi32(Pair(kLuma, kBlueC1))), kReciprocal625);
    const __m128i low = _mm_sub_epi32(
        FloorDiv(_mm_add_epi32(_mm_madd_epi16(d1d2, _mm_set1_epi32(Pair(kGreenLowC1, kGreenLowC2))),
                               _mm_set1_epi32(kGreenLowBias)),
                 kReciprocal3),
        _mm_set1_epi32(kGreenLowBias / 1000));
    const __m128i a = _mm_add_epi32(_mm_madd_epi16(yd1, _mm_set1_epi32(Pair(kLuma, kGreenC1))),
                                    _mm_madd_epi16(d2one, _mm_set1_epi32(Pair(kGreenC2, 0))));
    v[h].g = FloorDiv(_mm_add_epi32(a, low), kReciprocal625);
  }
  const __m128i vb = _mm_packs_epi32(v[0].b, v[1].b), vg = _mm_packs_epi32(v[0].g, v[1].g),
                vr = _mm_packs_epi32(v[0].r, v[1].r);
  const __m128i m = _mm_max_epi16(_mm_max_epi16(vb, vg), vr);
  const __m128i knee = _mm_set1_epi16(static_cast<int16_t>(shoulder.knee16));
  const __m128i above = _mm_cmpgt_epi16(m, _mm_sub_epi16(knee, one));
  const __m128i index = _mm_max_epi16(_mm_sub_epi16(m, knee), _mm_setzero_si128());
  const uint16_t* scales = shoulder.scales;
  __m128i s = _mm_setzero_si128();
  s = _mm_insert_epi16(s, scales[_mm_extract_epi16(index, 0)], 0);
  s = _mm_insert_epi16(s, scales[_mm_extract_epi16(index, 1)], 1);
  s = _mm_insert_epi16(s, scales[_mm_extract_epi16(index, 2)], 2);
  s = _mm_insert_epi16(s, scales[_mm_extract_epi16(index, 3)], 3);
  s = _mm_insert_epi16(s, scales[_mm_extract_epi16(index, 4)], 4);
  s = _mm_insert_epi16(s, scales[_mm_extract_epi16(index, 5)], 5);
  s = _mm_insert_epi16(s, scales[_mm_extract_epi16(index, 6)], 6);
  s = _mm_insert_epi16(s, scales[_mm_extract_epi16(index, 7)], 7);
  Bgr16 out;
  out.b = ShoulderChannel(vb, s, above, clip.b);
  out.g = ShoulderChannel(vg, s, above, clip.g);
  out.r = ShoulderChannel(vr, s, above, clip.r);
  return out;
}

// Auto's measure (core/highlights.h) on four 2 x 2 blocks: the sums of
// their three channels (Shoulder8's, exact) at each block's least luma,
// from the pairs (Y, C2 - 137), (Y, C1 - 156) and (C2 - 137, 1); green's
// without its quotient floor(Bg / 1000), which is 0 to kGreenLowMost.
struct PeakSums {
  __m128i red, blue, green;
};
constexpr int32_t kGreenLowMost = 296;  // (Bg + 124000) / 1000 < 297
PCDLIB_SSE2_INLINE static PeakSums PeakSums4(__m128i yd2, __m128i yd1, __m128i d2one) {
  PeakSums s;
  s.red = _mm_madd_epi16(yd2, _mm_set1_epi32(Pair(kLuma, kRedC2)));
  s.blue = _mm_madd_epi16(yd1, _mm_set1_epi32(Pair(kLuma, kBlueC1)));
  s.green =
      _mm_add_epi32(_mm_madd_epi16(yd1, _mm_set1_epi32(Pair(kLuma, kGreenC1))),
                    _mm_madd_epi16(d2one, _mm_set1_epi32(Pair(kGreenC2, -kGreenLowBias / 1000))));
  return s;
}

// Set in the blocks whose three sums all lie below `least` (625 times a
// value in sixteenths, the same in every lane), green's whatever its
// quotient: the blocks surely below that value.
PCDLIB_SSE2_INLINE static __m128i PeakBelow4(const PeakSums& s, __m128i least) {
  const __m128i leastGreen = _mm_sub_epi32(least, _mm_set1_epi32(kGreenLowMost));
  return _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(least, s.red), _mm_cmpgt_epi32(least, s.blue)),
                       _mm_cmpgt_epi32(leastGreen, s.green));
}

// The blocks' largest channel in sixteenths, unclipped, with `d1d2` the
// pairs (C1 - 156, C2 - 137). Their largest sum goes through one division,
// which gives the largest of the three quotients Shoulder8 takes (each
// step, from int32 to float and the truncated product, keeps the order).
PCDLIB_SSE2_INLINE static __m128i PeakValue4(const PeakSums& s, __m128i d1d2) {
  const __m128i low =
      FloorDiv(_mm_add_epi32(_mm_madd_epi16(d1d2, _mm_set1_epi32(Pair(kGreenLowC1, kGreenLowC2))),
                             _mm_set1_epi32(kGreenLowBias)),
               kReciprocal3);
  const __m128 most = _mm_max_ps(_mm_max_ps(_mm_cvtepi32_ps(s.red), _mm_cvtepi32_ps(s.blue)),
                                 _mm_cvtepi32_ps(_mm_add_epi32(s.green, low)));
  return _mm_cvttps_epi32(_mm_mul_ps(most, _mm_set1_ps(kReciprocal625)));
}

// The least and the largest byte of 16.
PCDLIB_SSE2_INLINE static int LeastByte(__m128i v) {
  v = _mm_min_epu8(v, _mm_srli_si128(v, 8));
  v = _mm_min_epu8(v, _mm_srli_si128(v, 4));
  v = _mm_min_epu8(v, _mm_srli_si128(v, 2));
  v = _mm_min_epu8(v, _mm_srli_si128(v, 1));
  return _mm_cvtsi128_si32(v) & 0xFF;
}
PCDLIB_SSE2_INLINE static int MostByte(__m128i v) {
  v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 2));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 1));
  return _mm_cvtsi128_si32(v) & 0xFF;
}

// Widens `span` by the blocks from `at` whose 16-bit lanes are set in a
// byte mask `nonzero` (two bits a lane), where any is.
inline void AddToSpan(int at, unsigned nonzero, PeakSpan* span) {
  if (nonzero == 0) return;
  if (span->first > at) span->first = at + __builtin_ctz(nonzero) / 2;
  span->end = at + (31 - __builtin_clz(nonzero)) / 2 + 1;
}

// `span` joined with `rest`, the span of the blocks from `at` on.
inline PeakSpan JoinSpans(PeakSpan span, PeakSpan rest, int at) {
  if (rest.first < rest.end) {
    if (span.first > at + rest.first) span.first = at + rest.first;
    span.end = at + rest.end;
  }
  return span;
}

// Counts the `lanes` values `least` whose lanes are set in the byte mask
// `reached` (two bits a lane); returns how many.
inline int32_t CountLanes(const uint16_t* least, int lanes, uint32_t reached, uint32_t* counts) {
  int32_t counted = 0;
  for (int k = 0; k < lanes; ++k) {
    if ((reached >> (2 * k) & 1) != 0) {
      ++counts[least[k]];
      ++counted;
    }
  }
  return counted;
}

// Whether any of 16 bytes lies above `atMost` (a shoulder's clipAtMost). A
// shoulder leaves a pixel as the clip rendering has it when all three of
// its channels are at most that there; only a block of pixels with any
// channel above takes the shoulder's steps (Shoulder8 for colour, the
// shoulder's grey table for grey).
PCDLIB_SSE2_INLINE static bool AboveKnee(__m128i v, int32_t atMost) {
  const __m128i over = _mm_subs_epu8(v, _mm_set1_epi8(static_cast<char>(atMost)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())) != 0xFFFF;
}

}  // namespace x86
}  // namespace pcd

#endif  // PCDLIB_CORE_PIXEL_KERNELS_X86_H_
