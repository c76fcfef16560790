// The SSE2 DCT: one block at a time, its eight rows in eight registers, so
// that each pass works on eight columns at once; the block is transposed
// between the passes. Every sum of products is taken exactly by
// multiply-adds of 16-bit pairs and rounded once, as the scalar kernel
// does.
#include "imagewrite/jpeg/jpeg_kernels.h"

#if defined(IMAGEWRITE_HAS_X86_KERNELS)
#include "imagewrite/jpeg/jpeg_kernels_x86.h"

namespace imagewrite {
namespace jpeg {
namespace {

using x86::Pair;

// Sums of products (int32) shifted right by `shift`: rounded to nearest,
// or with `magnitude` as the magnitude plus kPass2Bias, rounded down, with
// the sign put back.
template <int shift, bool magnitude>
IMAGEWRITE_SSE2_INLINE __m128i Scale(__m128i sum) {
  if (magnitude) {
    const __m128i negative = _mm_srai_epi32(sum, 31);
    const __m128i bias =
        _mm_add_epi32(_mm_set1_epi32(kPass2Bias),
                      _mm_and_si128(negative, _mm_set1_epi32((1 << shift) - 1 - 2 * kPass2Bias)));
    return _mm_srai_epi32(_mm_add_epi32(sum, bias), shift);
  }
  return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (shift - 1))), shift);
}

// Four values as the pairs (a, b) and (c, d), interleaved once for the
// four coefficients made from them.
struct Pairs {
  __m128i ablo, abhi, cdlo, cdhi;
};
IMAGEWRITE_SSE2_INLINE Pairs Interleave(__m128i a, __m128i b, __m128i c, __m128i d) {
  return {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b), _mm_unpacklo_epi16(c, d),
          _mm_unpackhi_epi16(c, d)};
}

// (a k0 + b k1 + c k2 + d k3) scaled, lane by lane, packed to int16.
template <int shift, bool magnitude>
IMAGEWRITE_SSE2_INLINE __m128i Sum4(const Pairs& p, int16_t k0, int16_t k1, int16_t k2,
                                    int16_t k3) {
  const __m128i k01 = _mm_set1_epi32(Pair(k0, k1));
  const __m128i k23 = _mm_set1_epi32(Pair(k2, k3));
  const __m128i lo = _mm_add_epi32(_mm_madd_epi16(p.ablo, k01), _mm_madd_epi16(p.cdlo, k23));
  const __m128i hi = _mm_add_epi32(_mm_madd_epi16(p.abhi, k01), _mm_madd_epi16(p.cdhi, k23));
  return _mm_packs_epi32(Scale<shift, magnitude>(lo), Scale<shift, magnitude>(hi));
}

// One pass over x[0..8) (a row of lanes each), the coefficients in place:
// the even ones from the sums s of mirrored values, the odd ones from
// their differences d (both fit 16 bits for every input the passes get).
template <int shift, bool magnitude>
IMAGEWRITE_SSE2_INLINE void Dct8(__m128i* x) {
  const Pairs s = Interleave(_mm_add_epi16(x[0], x[7]), _mm_add_epi16(x[1], x[6]),
                             _mm_add_epi16(x[2], x[5]), _mm_add_epi16(x[3], x[4]));
  const Pairs d = Interleave(_mm_sub_epi16(x[0], x[7]), _mm_sub_epi16(x[1], x[6]),
                             _mm_sub_epi16(x[2], x[5]), _mm_sub_epi16(x[3], x[4]));
  x[0] = Sum4<shift, magnitude>(s, kC4, kC4, kC4, kC4);
  x[4] = Sum4<shift, magnitude>(s, kC4, -kC4, -kC4, kC4);
  x[2] = Sum4<shift, magnitude>(s, kC2, kC6, -kC6, -kC2);
  x[6] = Sum4<shift, magnitude>(s, kC6, -kC2, kC2, -kC6);
  x[1] = Sum4<shift, magnitude>(d, kC1, kC3, kC5, kC7);
  x[3] = Sum4<shift, magnitude>(d, kC3, -kC7, -kC1, -kC5);
  x[5] = Sum4<shift, magnitude>(d, kC5, -kC1, kC7, kC3);
  x[7] = Sum4<shift, magnitude>(d, kC7, -kC5, kC3, -kC1);
}

// Rows to columns.
IMAGEWRITE_SSE2_INLINE void Transpose(__m128i* r) {
  const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]), t5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]), t7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
  const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
  r[0] = _mm_unpacklo_epi64(u0, u4);
  r[1] = _mm_unpackhi_epi64(u0, u4);
  r[2] = _mm_unpacklo_epi64(u1, u5);
  r[3] = _mm_unpackhi_epi64(u1, u5);
  r[4] = _mm_unpacklo_epi64(u2, u6);
  r[5] = _mm_unpackhi_epi64(u2, u6);
  r[6] = _mm_unpacklo_epi64(u3, u7);
  r[7] = _mm_unpackhi_epi64(u3, u7);
}

IMAGEWRITE_SSE2_INLINE __m128i Load(const uint16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Eight coefficients quantised: |c| + bias, times the reciprocal, times the
// scale, the sign put back.
IMAGEWRITE_SSE2_INLINE __m128i Quantise(__m128i c, const Quantiser& q, int at) {
  const __m128i sign = _mm_srai_epi16(c, 15);
  const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
  const __m128i n = _mm_add_epi16(magnitude, Load(q.bias + at));
  const __m128i level =
      _mm_mulhi_epu16(_mm_mulhi_epu16(n, Load(q.reciprocal + at)), Load(q.scale + at));
  return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
}

}  // namespace

IMAGEWRITE_SSE2 void TransformSse2(const int16_t* samples, int32_t stride, int32_t count,
                                   const Quantiser* quantiser, Block* out) {
  alignas(16) int16_t coefficients[64];
  for (int32_t i = 0; i < count; ++i) {
    __m128i x[8];
    for (int y = 0; y < 8; ++y) {
      x[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + y * stride + 8 * i));
    }
    Dct8<kPass1Shift, false>(x);
    Transpose(x);
    Dct8<kPass2Shift, true>(x);
    for (int u = 0; u < 8; ++u) {
      _mm_store_si128(reinterpret_cast<__m128i*>(coefficients + 8 * u),
                      Quantise(x[u], *quantiser, 8 * u));
    }
    x86::FinishBlock(coefficients, out + i);
  }
}

}  // namespace jpeg
}  // namespace imagewrite

#endif  // IMAGEWRITE_HAS_X86_KERNELS
