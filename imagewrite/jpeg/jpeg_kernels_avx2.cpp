// The AVX2 kernels. The DCT takes two blocks side by side at once, one in
// each 128-bit half of the registers (every step it uses works within the
// halves), by the SSE2 kernel's steps (see there). The colour conversion takes 16
// pixels at a time: their bytes sorted into the three channels by byte
// shuffles, then the weights applied by multiply-adds of 16-bit pairs.
#include "imagewrite/jpeg/jpeg_kernels.h"

#if defined(IMAGEWRITE_HAS_X86_KERNELS)
#include <immintrin.h>

#include "imagewrite/jpeg/jpeg_kernels_x86.h"

namespace imagewrite {
namespace jpeg {
namespace {

using x86::Pair;

// Sums of products (int32) shifted right by `shift`: rounded to nearest,
// or with `magnitude` as the magnitude plus kPass2Bias, rounded down, with
// the sign put back.
template <int shift, bool magnitude>
IMAGEWRITE_AVX2_INLINE __m256i Scale(__m256i sum) {
  if (magnitude) {
    const __m256i negative = _mm256_srai_epi32(sum, 31);
    const __m256i bias = _mm256_add_epi32(
        _mm256_set1_epi32(kPass2Bias),
        _mm256_and_si256(negative, _mm256_set1_epi32((1 << shift) - 1 - 2 * kPass2Bias)));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, bias), shift);
  }
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << (shift - 1))), shift);
}

struct Pairs {
  __m256i ablo, abhi, cdlo, cdhi;
};
IMAGEWRITE_AVX2_INLINE Pairs Interleave(__m256i a, __m256i b, __m256i c, __m256i d) {
  return {_mm256_unpacklo_epi16(a, b), _mm256_unpackhi_epi16(a, b), _mm256_unpacklo_epi16(c, d),
          _mm256_unpackhi_epi16(c, d)};
}

template <int shift, bool magnitude>
IMAGEWRITE_AVX2_INLINE __m256i Sum4(const Pairs& p, int16_t k0, int16_t k1, int16_t k2,
                                    int16_t k3) {
  const __m256i k01 = _mm256_set1_epi32(Pair(k0, k1));
  const __m256i k23 = _mm256_set1_epi32(Pair(k2, k3));
  const __m256i lo =
      _mm256_add_epi32(_mm256_madd_epi16(p.ablo, k01), _mm256_madd_epi16(p.cdlo, k23));
  const __m256i hi =
      _mm256_add_epi32(_mm256_madd_epi16(p.abhi, k01), _mm256_madd_epi16(p.cdhi, k23));
  return _mm256_packs_epi32(Scale<shift, magnitude>(lo), Scale<shift, magnitude>(hi));
}

template <int shift, bool magnitude>
IMAGEWRITE_AVX2_INLINE void Dct8(__m256i* x) {
  const Pairs s = Interleave(_mm256_add_epi16(x[0], x[7]), _mm256_add_epi16(x[1], x[6]),
                             _mm256_add_epi16(x[2], x[5]), _mm256_add_epi16(x[3], x[4]));
  const Pairs d = Interleave(_mm256_sub_epi16(x[0], x[7]), _mm256_sub_epi16(x[1], x[6]),
                             _mm256_sub_epi16(x[2], x[5]), _mm256_sub_epi16(x[3], x[4]));
  x[0] = Sum4<shift, magnitude>(s, kC4, kC4, kC4, kC4);
  x[4] = Sum4<shift, magnitude>(s, kC4, -kC4, -kC4, kC4);
  x[2] = Sum4<shift, magnitude>(s, kC2, kC6, -kC6, -kC2);
  x[6] = Sum4<shift, magnitude>(s, kC6, -kC2, kC2, -kC6);
  x[1] = Sum4<shift, magnitude>(d, kC1, kC3, kC5, kC7);
  x[3] = Sum4<shift, magnitude>(d, kC3, -kC7, -kC1, -kC5);
  x[5] = Sum4<shift, magnitude>(d, kC5, -kC1, kC7, kC3);
  x[7] = Sum4<shift, magnitude>(d, kC7, -kC5, kC3, -kC1);
}

IMAGEWRITE_AVX2_INLINE void Transpose(__m256i* r) {
  const __m256i t0 = _mm256_unpacklo_epi16(r[0], r[1]), t1 = _mm256_unpackhi_epi16(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi16(r[2], r[3]), t3 = _mm256_unpackhi_epi16(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi16(r[4], r[5]), t5 = _mm256_unpackhi_epi16(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi16(r[6], r[7]), t7 = _mm256_unpackhi_epi16(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi32(t4, t6), u5 = _mm256_unpackhi_epi32(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi32(t5, t7), u7 = _mm256_unpackhi_epi32(t5, t7);
  r[0] = _mm256_unpacklo_epi64(u0, u4);
  r[1] = _mm256_unpackhi_epi64(u0, u4);
  r[2] = _mm256_unpacklo_epi64(u1, u5);
  r[3] = _mm256_unpackhi_epi64(u1, u5);
  r[4] = _mm256_unpacklo_epi64(u2, u6);
  r[5] = _mm256_unpackhi_epi64(u2, u6);
  r[6] = _mm256_unpacklo_epi64(u3, u7);
  r[7] = _mm256_unpackhi_epi64(u3, u7);
}

// Eight constants in both halves.
IMAGEWRITE_AVX2_INLINE __m256i Load2(const uint16_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

IMAGEWRITE_AVX2_INLINE __m256i Quantise(__m256i c, const Quantiser& q, int at) {
  const __m256i sign = _mm256_srai_epi16(c, 15);
  const __m256i magnitude = _mm256_sub_epi16(_mm256_xor_si256(c, sign), sign);
  const __m256i n = _mm256_add_epi16(magnitude, Load2(q.bias + at));
  const __m256i level =
      _mm256_mulhi_epu16(_mm256_mulhi_epu16(n, Load2(q.reciprocal + at)), Load2(q.scale + at));
  return _mm256_sub_epi16(_mm256_xor_si256(level, sign), sign);
}

// Blocks i and i + 1 (or block i alone, `pair` false) to out[i], out[i + 1].
IMAGEWRITE_AVX2_INLINE void TransformTwo(const int16_t* samples, int32_t stride, bool pair,
                                         const Quantiser& q, Block* out) {
  __m256i x[8];
  for (int y = 0; y < 8; ++y) {
    const int16_t* row = samples + y * stride;
    x[y] = pair ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row))
                : _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
  }
  Dct8<kPass1Shift, false>(x);
  Transpose(x);
  Dct8<kPass2Shift, true>(x);
  alignas(32) int16_t coefficients[2][64];
  for (int u = 0; u < 8; ++u) {
    const __m256i level = Quantise(x[u], q, 8 * u);
    _mm_store_si128(reinterpret_cast<__m128i*>(coefficients[0] + 8 * u),
                    _mm256_castsi256_si128(level));
    _mm_store_si128(reinterpret_cast<__m128i*>(coefficients[1] + 8 * u),
                    _mm256_extracti128_si256(level, 1));
  }
  x86::FinishBlock(coefficients[0], out);
  if (pair) x86::FinishBlock(coefficients[1], out + 1);
}

// Byte shuffles that gather channel `channel` of 16 pixels from the 48
// bytes a, b, c: the one for register `part` puts the channel's bytes it
// holds in their pixels' places and zeros elsewhere.
struct ShuffleMask {
  int8_t at[16];
};
constexpr ShuffleMask ChannelMask(int channel, int part) {
  ShuffleMask mask = {};
  for (int i = 0; i < 16; ++i) {
    const int position = 3 * i + channel;
    mask.at[i] = static_cast<int8_t>(position / 16 == part ? position % 16 : -1);
  }
  return mask;
}
constexpr ShuffleMask kChannelMasks[3][3] = {
    {ChannelMask(0, 0), ChannelMask(0, 1), ChannelMask(0, 2)},
    {ChannelMask(1, 0), ChannelMask(1, 1), ChannelMask(1, 2)},
    {ChannelMask(2, 0), ChannelMask(2, 1), ChannelMask(2, 2)},
};

IMAGEWRITE_AVX2_INLINE __m128i Mask(int channel, int part) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kChannelMasks[channel][part].at));
}

// The three channels of 16 pixels at `p`, as 16 int16 each.
struct Channels {
  __m256i c0, c1, c2;
};
IMAGEWRITE_AVX2_INLINE Channels LoadPixels(const uint8_t* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m256i out[3];
  for (int channel = 0; channel < 3; ++channel) {
    const __m128i bytes = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(a, Mask(channel, 0)), _mm_shuffle_epi8(b, Mask(channel, 1))),
        _mm_shuffle_epi8(c, Mask(channel, 2)));
    out[channel] = _mm256_cvtepu8_epi16(bytes);
  }
  return {out[0], out[1], out[2]};
}

// (k0 c0 + k1 c1 + k2 c2 + bias) >> kSampleShift for 16 pixels, as int16
// in pixel order (the unpacking and the packing both work within the
// halves).
IMAGEWRITE_AVX2_INLINE __m256i Weigh(const Channels& p, int16_t k0, int16_t k1, int16_t k2,
                                     int32_t bias) {
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i k01 = _mm256_set1_epi32(Pair(k0, k1));
  const __m256i k2one = _mm256_set1_epi32(Pair(k2, 0));
  const __m256i b = _mm256_set1_epi32(bias);
  const __m256i lo =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(p.c0, p.c1), k01),
                                        _mm256_madd_epi16(_mm256_unpacklo_epi16(p.c2, one), k2one)),
                       b);
  const __m256i hi =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(p.c0, p.c1), k01),
                                        _mm256_madd_epi16(_mm256_unpackhi_epi16(p.c2, one), k2one)),
                       b);
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, kSampleShift),
                            _mm256_srai_epi32(hi, kSampleShift));
}

IMAGEWRITE_AVX2_INLINE void Store(__m256i v, int16_t* out) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}

struct Weights {
  int16_t y0, y2, cb0, cb2, cr0, cr2;
};
IMAGEWRITE_AVX2_INLINE Weights WeightsFor(bool bgr) {
  if (bgr) {
    return {static_cast<int16_t>(kYb),  static_cast<int16_t>(kYr),  static_cast<int16_t>(kCbB),
            static_cast<int16_t>(kCbR), static_cast<int16_t>(kCrB), static_cast<int16_t>(kCrR)};
  }
  return {static_cast<int16_t>(kYr),  static_cast<int16_t>(kYb),  static_cast<int16_t>(kCbR),
          static_cast<int16_t>(kCbB), static_cast<int16_t>(kCrR), static_cast<int16_t>(kCrB)};
}

// The sums of horizontal pairs of a and b (16 int16 each, 0..255), eight
// int32 in pair order.
IMAGEWRITE_AVX2_INLINE __m256i PairSums(__m256i a, __m256i b) {
  return _mm256_madd_epi16(_mm256_add_epi16(a, b), _mm256_set1_epi16(1));
}

// (k0 s0 + k1 s1 + k2 s2 + bias) >> kSquareShift for eight 2 x 2 sums
// (each below 2^11, so two of them fit one 32-bit lane for a
// multiply-add).
IMAGEWRITE_AVX2_INLINE __m256i WeighSums(__m256i s0, __m256i s1, __m256i s2, int16_t k0, int16_t k1,
                                         int16_t k2) {
  const __m256i s01 = _mm256_or_si256(s0, _mm256_slli_epi32(s1, 16));
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(s01, _mm256_set1_epi32(Pair(k0, k1))),
                                       _mm256_madd_epi16(s2, _mm256_set1_epi32(Pair(k2, 0))));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kSquareBias)), kSquareShift);
}

}  // namespace

IMAGEWRITE_AVX2 void TransformAvx2(const int16_t* samples, int32_t stride, int32_t count,
                                   const Quantiser* quantiser, Block* out) {
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) TransformTwo(samples + 8 * i, stride, true, *quantiser, out + i);
  if (i < count) TransformTwo(samples + 8 * i, stride, false, *quantiser, out + i);
}

IMAGEWRITE_AVX2 void Convert420Avx2(const uint8_t* row0, const uint8_t* row1, int32_t pixels,
                                    bool bgr, int16_t* y0, int16_t* y1, int16_t* cb, int16_t* cr) {
  const Weights w = WeightsFor(bgr);
  for (int32_t x = 0; x < pixels; x += 16) {
    const Channels a = LoadPixels(row0 + 3 * x);
    const Channels b = LoadPixels(row1 + 3 * x);
    Store(Weigh(a, w.y0, kYg, w.y2, kYBias), y0 + x);
    Store(Weigh(b, w.y0, kYg, w.y2, kYBias), y1 + x);
    const __m256i s0 = PairSums(a.c0, b.c0), s1 = PairSums(a.c1, b.c1), s2 = PairSums(a.c2, b.c2);
    const __m256i blue = WeighSums(s0, s1, s2, w.cb0, kCbG, w.cb2);
    const __m256i red = WeighSums(s0, s1, s2, w.cr0, kCrG, w.cr2);
    // [Cb 0-3, Cr 0-3 | Cb 4-7, Cr 4-7] to [Cb 0-7 | Cr 0-7].
    const __m256i both = _mm256_permute4x64_epi64(_mm256_packs_epi32(blue, red), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2), _mm256_castsi256_si128(both));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2), _mm256_extracti128_si256(both, 1));
  }
}

IMAGEWRITE_AVX2 void Convert444Avx2(const uint8_t* row, int32_t pixels, bool bgr, int16_t* y,
                                    int16_t* cb, int16_t* cr) {
  const Weights w = WeightsFor(bgr);
  for (int32_t x = 0; x < pixels; x += 16) {
    const Channels p = LoadPixels(row + 3 * x);
    Store(Weigh(p, w.y0, kYg, w.y2, kYBias), y + x);
    Store(Weigh(p, w.cb0, kCbG, w.cb2, kCBias), cb + x);
    Store(Weigh(p, w.cr0, kCrG, w.cr2, kCBias), cr + x);
  }
}

}  // namespace jpeg
}  // namespace imagewrite

#endif  // IMAGEWRITE_HAS_X86_KERNELS
