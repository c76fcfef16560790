// The SSE2 DCT: one block at a time, its eight rows in eight registers, so
// that each pass works on eight columns at once; the block is transposed
// between the passes. Every sum of products is taken exactly by
// multiply-adds of 16-bit pairs and rounded once, as the scalar kernel
// does.
#include "jpeg/jpeg_kernels.h"

#if defined(IMAGEWRITE_HAS_X86_KERNELS)
#include "jpeg/jpeg_kernels_x86.h"

namespace imagewrite {
namespace jpeg {
namespace {

using x86::Pair;

// Sums of products (int32) shifted right by `shift`: rounded to nearest,
// or toward zero with `towardZero`.
template <int shift, bool towardZero>
IMAGEWRITE_SSE2_INLINE __m128i Scale(__m128i sum) {
  if (towardZero) {
    const __m128i negative = _mm_srai_epi32(sum, 31);
    return _mm_srai_epi32(
        _mm_add_epi32(sum, _mm_and_si128(negative, _mm_set1_epi32((1 << shift) - 1))), shift);
  }
  return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (shift - 1))), shift);
}

// (a ka + b kb) scaled, lane by lane, packed to int16.
template <int shift, bool towardZero>
IMAGEWRITE_SSE2_INLINE __m128i Sum2(__m128i a, __m128i b, int16_t ka, int16_t kb) {
  const __m128i k = _mm_set1_epi32(Pair(ka, kb));
  const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), k);
  const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k);
  return _mm_packs_epi32(Scale<shift, towardZero>(lo), Scale<shift, towardZero>(hi));
}

// The pairs (d0, d1) and (d2, d3), interleaved once for the four odd
// coefficients.
struct OddPairs {
  __m128i d01lo, d01hi, d23lo, d23hi;
};

// (d0 k0 + d1 k1 + d2 k2 + d3 k3) scaled.
template <int shift, bool towardZero>
IMAGEWRITE_SSE2_INLINE __m128i Sum4(const OddPairs& p, int16_t k0, int16_t k1, int16_t k2,
                                    int16_t k3) {
  const __m128i k01 = _mm_set1_epi32(Pair(k0, k1));
  const __m128i k23 = _mm_set1_epi32(Pair(k2, k3));
  const __m128i lo = _mm_add_epi32(_mm_madd_epi16(p.d01lo, k01), _mm_madd_epi16(p.d23lo, k23));
  const __m128i hi = _mm_add_epi32(_mm_madd_epi16(p.d01hi, k01), _mm_madd_epi16(p.d23hi, k23));
  return _mm_packs_epi32(Scale<shift, towardZero>(lo), Scale<shift, towardZero>(hi));
}

// One pass over x[0..8) (a row of lanes each), the coefficients in place.
template <int shift, bool towardZero>
IMAGEWRITE_SSE2_INLINE void Dct8(__m128i* x) {
  const __m128i s0 = _mm_add_epi16(x[0], x[7]), s1 = _mm_add_epi16(x[1], x[6]);
  const __m128i s2 = _mm_add_epi16(x[2], x[5]), s3 = _mm_add_epi16(x[3], x[4]);
  OddPairs odd;
  {
    const __m128i d0 = _mm_sub_epi16(x[0], x[7]), d1 = _mm_sub_epi16(x[1], x[6]);
    const __m128i d2 = _mm_sub_epi16(x[2], x[5]), d3 = _mm_sub_epi16(x[3], x[4]);
    odd.d01lo = _mm_unpacklo_epi16(d0, d1);
    odd.d01hi = _mm_unpackhi_epi16(d0, d1);
    odd.d23lo = _mm_unpacklo_epi16(d2, d3);
    odd.d23hi = _mm_unpackhi_epi16(d2, d3);
  }
  const __m128i e0 = _mm_add_epi16(s0, s3), e1 = _mm_add_epi16(s1, s2);
  const __m128i e2 = _mm_sub_epi16(s1, s2), e3 = _mm_sub_epi16(s0, s3);
  x[0] = Sum2<shift, towardZero>(e0, e1, kC4, kC4);
  x[4] = Sum2<shift, towardZero>(e0, e1, kC4, -kC4);
  x[2] = Sum2<shift, towardZero>(e3, e2, kC2, kC6);
  x[6] = Sum2<shift, towardZero>(e3, e2, kC6, -kC2);
  x[1] = Sum4<shift, towardZero>(odd, kC1, kC3, kC5, kC7);
  x[3] = Sum4<shift, towardZero>(odd, kC3, -kC7, -kC1, -kC5);
  x[5] = Sum4<shift, towardZero>(odd, kC5, -kC1, kC7, kC3);
  x[7] = Sum4<shift, towardZero>(odd, kC7, -kC5, kC3, -kC1);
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
