// The SSE2 kernels. Rows are taken 16 pixels at a time; what is left of a
// row (widths that are not a multiple of 16) goes to the scalar kernel.
// With a highlight shoulder, a block of 16 pixels takes the shoulder's
// steps (x86::Shoulder8) only when one of its channels is above the knee
// (x86::AboveKnee); grey takes the shoulder's table there.
#include "core/pixel_kernels.h"

#if defined(PCDLIB_HAS_X86_KERNELS)
#include "core/output_stage.h"
#include "core/pixel_kernels_x86.h"
#include "core/upsample.h"

namespace pcd {
namespace {

PCDLIB_SSE2_INLINE __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
PCDLIB_SSE2_INLINE void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
PCDLIB_SSE2_INLINE __m128i Load(const uint16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The dither's per-pixel bias (2k + 1) 255 for pixels 0-7 of row `row`
// (the pattern repeats every four pixels).
PCDLIB_SSE2_INLINE __m128i DitherBias(int row) {
  int16_t bias[8];
  for (int x = 0; x < 8; ++x)
    bias[x] = static_cast<int16_t>((2 * DitherThreshold(x, row) + 1) * 255);
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bias));
}

// Y, C1 - 156 and C2 - 137 as int16, for pixels 0-7 (`high` false) or
// 8-15 of the 16 loaded.
struct Ycc16 {
  __m128i y, d1, d2;
};
PCDLIB_SSE2_INLINE Ycc16 Widen(__m128i y, __m128i c1, __m128i c2, bool high) {
  const __m128i zero = _mm_setzero_si128();
  Ycc16 out;
  if (high) {
    out.y = _mm_unpackhi_epi8(y, zero);
    out.d1 = _mm_sub_epi16(_mm_unpackhi_epi8(c1, zero), _mm_set1_epi16(156));
    out.d2 = _mm_sub_epi16(_mm_unpackhi_epi8(c2, zero), _mm_set1_epi16(137));
  } else {
    out.y = _mm_unpacklo_epi8(y, zero);
    out.d1 = _mm_sub_epi16(_mm_unpacklo_epi8(c1, zero), _mm_set1_epi16(156));
    out.d2 = _mm_sub_epi16(_mm_unpacklo_epi8(c2, zero), _mm_set1_epi16(137));
  }
  return out;
}

}  // namespace

PCDLIB_SSE2 void UpsampleRowsSse2(const uint8_t* row, const uint8_t* below, int w, uint8_t* even,
                                  uint8_t* odd) {
  const __m128i one = _mm_set1_epi8(1);
  int j = 0;
  // Each step reads 17 input samples (the 16 and the one to their right).
  for (; j + 17 <= w; j += 16) {
    const __m128i a = Load(row + j), b = Load(row + j + 1);
    const __m128i ab = _mm_avg_epu8(a, b);  // (a + b + 1) >> 1
    if (even) {
      Store(even + 2 * j, _mm_unpacklo_epi8(a, ab));
      Store(even + 2 * j + 16, _mm_unpackhi_epi8(a, ab));
    }
    if (odd) {
      const __m128i c = Load(below + j), d = Load(below + j + 1);
      const __m128i cd = _mm_avg_epu8(c, d);
      // (a + b + c + d + 2) >> 2 from the two rounded-up means: their mean
      // rounds up once too often exactly when one of the pairs was odd and
      // the means' sum is odd.
      const __m128i fix =
          _mm_and_si128(_mm_and_si128(_mm_xor_si128(ab, cd),
                                      _mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d))),
                        one);
      const __m128i abcd = _mm_sub_epi8(_mm_avg_epu8(ab, cd), fix);
      const __m128i ac = _mm_avg_epu8(a, c);
      Store(odd + 2 * j, _mm_unpacklo_epi8(ac, abcd));
      Store(odd + 2 * j + 16, _mm_unpackhi_epi8(ac, abcd));
    }
  }
  UpsampleRows(row + j, below + j, w - j, even ? even + 2 * j : nullptr,
               odd ? odd + 2 * j : nullptr);
}

PCDLIB_SSE2 void AddResidualSse2(const uint8_t* residual, int n, uint8_t* out) {
  // In the signed range (v - 128) the clamped sum is a saturating add.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m128i v = _mm_xor_si128(Load(out + j), flip);
    Store(out + j, _mm_xor_si128(_mm_adds_epi8(v, Load(residual + j)), flip));
  }
  AddResidualScalar(residual + j, n - j, out + j);
}

namespace {

// The colour rows, with a highlight shoulder (non-null `shoulder`) or
// without.
template <bool kShoulder>
PCDLIB_SSE2_INLINE void BgrRowSse2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                                   const Shoulder* shoulder, uint8_t* bgr) {
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i vy = Load(y + x), v1 = Load(c1 + x), v2 = Load(c2 + x);
    const Ycc16 lo = Widen(vy, v1, v2, false), hi = Widen(vy, v1, v2, true);
    const x86::Bgr16 a = x86::Convert8(lo.y, lo.d1, lo.d2);
    const x86::Bgr16 b = x86::Convert8(hi.y, hi.d1, hi.d2);
    __m128i blue = _mm_packus_epi16(a.b, b.b), green = _mm_packus_epi16(a.g, b.g),
            red = _mm_packus_epi16(a.r, b.r);
    if (kShoulder &&
        x86::AboveKnee(_mm_max_epu8(_mm_max_epu8(blue, green), red), shoulder->clipAtMost)) {
      const x86::Bgr16 sa = x86::Shoulder8(lo.y, lo.d1, lo.d2, a, *shoulder);
      const x86::Bgr16 sb = x86::Shoulder8(hi.y, hi.d1, hi.d2, b, *shoulder);
      blue = _mm_packus_epi16(sa.b, sb.b);
      green = _mm_packus_epi16(sa.g, sb.g);
      red = _mm_packus_epi16(sa.r, sb.r);
    }
    x86::StoreBgr16(blue, green, red, bgr + 3 * x);
  }
  if (kShoulder) {
    YccToBgrShoulderScalar(y + x, c1 + x, c2 + x, n - x, *shoulder, bgr + 3 * x);
  } else {
    YccToBgrScalar(y + x, c1 + x, c2 + x, n - x, bgr + 3 * x);
  }
}

template <bool kShoulder>
PCDLIB_SSE2_INLINE void GreyRowSse2(const uint8_t* y, int n, const Shoulder* shoulder,
                                    uint8_t* grey) {
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i v = Load(y + x);
    const __m128i g = _mm_packus_epi16(x86::Grey8(_mm_unpacklo_epi8(v, zero)),
                                       x86::Grey8(_mm_unpackhi_epi8(v, zero)));
    if (kShoulder && x86::AboveKnee(g, shoulder->clipAtMost)) {
      LumaToGreyShoulderScalar(y + x, 16, *shoulder, grey + x);
      continue;
    }
    Store(grey + x, g);
  }
  if (kShoulder) {
    LumaToGreyShoulderScalar(y + x, n - x, *shoulder, grey + x);
  } else {
    LumaToGreyScalar(y + x, n - x, grey + x);
  }
}

template <bool kShoulder>
PCDLIB_SSE2_INLINE void PaletteRowSse2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2,
                                       int n, int row, const Shoulder* shoulder, uint8_t* index) {
  const __m128i bias = DitherBias(row);
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i vy = Load(y + x), v1 = Load(c1 + x), v2 = Load(c2 + x);
    __m128i r[2], g[2], b[2];
    Ycc16 in[2];
    for (int h = 0; h < 2; ++h) {
      in[h] = Widen(vy, v1, v2, h == 1);
      const x86::Bgr16 c = x86::Convert8(in[h].y, in[h].d1, in[h].d2);
      r[h] = _mm_min_epi16(_mm_max_epi16(c.r, zero), top);
      g[h] = _mm_min_epi16(_mm_max_epi16(c.g, zero), top);
      b[h] = _mm_min_epi16(_mm_max_epi16(c.b, zero), top);
    }
    if (kShoulder) {
      const __m128i most =
          _mm_max_epu8(_mm_max_epu8(_mm_packus_epi16(r[0], r[1]), _mm_packus_epi16(g[0], g[1])),
                       _mm_packus_epi16(b[0], b[1]));
      if (x86::AboveKnee(most, shoulder->clipAtMost)) {
        for (int h = 0; h < 2; ++h) {
          const x86::Bgr16 c =
              x86::Shoulder8(in[h].y, in[h].d1, in[h].d2, {b[h], g[h], r[h]}, *shoulder);
          b[h] = c.b;
          g[h] = c.g;
          r[h] = c.r;
        }
      }
    }
    Store(index + x, _mm_packus_epi16(x86::Dither8(r[0], g[0], b[0], bias),
                                      x86::Dither8(r[1], g[1], b[1], bias)));
  }
  // x is a multiple of 4 here, so the scalar rest sees the same thresholds.
  if (kShoulder) {
    YccToPaletteShoulderScalar(y + x, c1 + x, c2 + x, n - x, row, *shoulder, index + x);
  } else {
    YccToPaletteScalar(y + x, c1 + x, c2 + x, n - x, row, index + x);
  }
}

}  // namespace

PCDLIB_SSE2 void YccToBgrSse2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                              uint8_t* bgr) {
  BgrRowSse2<false>(y, c1, c2, n, nullptr, bgr);
}

PCDLIB_SSE2 void YccToBgrShoulderSse2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                                      const Shoulder& shoulder, uint8_t* bgr) {
  BgrRowSse2<true>(y, c1, c2, n, &shoulder, bgr);
}

// The row loop inside the kernel, so that its constants are set up once
// for all the rows.
PCDLIB_SSE2 void YccToBgrRowsSse2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2,
                                  ptrdiff_t inStride, int n, int rows, const Shoulder* shoulder,
                                  uint8_t* bgr, ptrdiff_t outStride) {
  for (int r = 0; r < rows; ++r, y += inStride, c1 += inStride, c2 += inStride, bgr += outStride) {
    if (shoulder != nullptr) {
      BgrRowSse2<true>(y, c1, c2, n, shoulder, bgr);
    } else {
      BgrRowSse2<false>(y, c1, c2, n, nullptr, bgr);
    }
  }
}

PCDLIB_SSE2 void LumaToGreySse2(const uint8_t* y, int n, uint8_t* grey) {
  GreyRowSse2<false>(y, n, nullptr, grey);
}

PCDLIB_SSE2 void LumaToGreyShoulderSse2(const uint8_t* y, int n, const Shoulder& shoulder,
                                        uint8_t* grey) {
  GreyRowSse2<true>(y, n, &shoulder, grey);
}

PCDLIB_SSE2 void YccToPaletteSse2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                                  int row, uint8_t* index) {
  PaletteRowSse2<false>(y, c1, c2, n, row, nullptr, index);
}

PCDLIB_SSE2 void YccToPaletteShoulderSse2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2,
                                          int n, int row, const Shoulder& shoulder,
                                          uint8_t* index) {
  PaletteRowSse2<true>(y, c1, c2, n, row, &shoulder, index);
}

namespace {

// Eight rows of 16 bytes, one a register, interleaved byte by byte in
// pairs (rows 0 and 1, ...), those two bytes at a time in fours, four at
// a time in all eight: register j ends as columns 2j and 2j + 1, eight
// bytes (the rows) each. Eight registers at a time, all a 32-bit build has.
PCDLIB_SSE2_INLINE void Gather8(const uint8_t* src, ptrdiff_t srcStride, __m128i g[8]) {
  __m128i a[8];
  for (int k = 0; k < 4; ++k) {
    const __m128i top = Load(src + 2 * k * srcStride), next = Load(src + (2 * k + 1) * srcStride);
    a[k] = _mm_unpacklo_epi8(top, next);      // columns 0-7, two rows each
    a[k + 4] = _mm_unpackhi_epi8(top, next);  // columns 8-15
  }
  for (int h = 0; h < 2; ++h) {  // columns 8h .. 8h + 7
    const __m128i* p = a + 4 * h;
    const __m128i lo01 = _mm_unpacklo_epi16(p[0], p[1]), hi01 = _mm_unpackhi_epi16(p[0], p[1]);
    const __m128i lo23 = _mm_unpacklo_epi16(p[2], p[3]), hi23 = _mm_unpackhi_epi16(p[2], p[3]);
    g[4 * h] = _mm_unpacklo_epi32(lo01, lo23);
    g[4 * h + 1] = _mm_unpackhi_epi32(lo01, lo23);
    g[4 * h + 2] = _mm_unpacklo_epi32(hi01, hi23);
    g[4 * h + 3] = _mm_unpackhi_epi32(hi01, hi23);
  }
}

// A block of 16 x 16: each half of the rows gathered, then the halves'
// eight-byte columns put side by side.
PCDLIB_SSE2_INLINE void TransposeBlock16(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                                         ptrdiff_t dstStride) {
  __m128i top[8], bottom[8];
  Gather8(src, srcStride, top);
  Gather8(src + 8 * srcStride, srcStride, bottom);
  for (int j = 0; j < 8; ++j) {
    Store(dst + 2 * j * dstStride, _mm_unpacklo_epi64(top[j], bottom[j]));
    Store(dst + (2 * j + 1) * dstStride, _mm_unpackhi_epi64(top[j], bottom[j]));
  }
}

}  // namespace

// Blocks of 16 x 16, the columns of a block's rows down the rows' blocks
// before the next 16 columns, so each output row is written in one run;
// what is left on the right and at the bottom goes to the scalar kernel.
PCDLIB_SSE2 void TransposeBytesSse2(const uint8_t* src, ptrdiff_t srcStride, int rows, int cols,
                                    uint8_t* dst, ptrdiff_t dstStride) {
  const int blockRows = rows - rows % 16;
  int c = 0;
  for (; c + 16 <= cols; c += 16) {
    for (int r = 0; r < blockRows; r += 16) {
      TransposeBlock16(src + r * srcStride + c, srcStride, dst + c * dstStride + r, dstStride);
    }
    TransposeBytesScalar(src + blockRows * srcStride + c, srcStride, rows - blockRows, 16,
                         dst + c * dstStride + blockRows, dstStride);
  }
  TransposeBytesScalar(src + c, srcStride, rows, cols - c, dst + c * dstStride, dstStride);
}

PCDLIB_SSE2 void PrefetchRowsSse2(const uint8_t* first, ptrdiff_t step, int rows, int bytes) {
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = first + r * step;
    for (int k = 0; k < bytes; k += 64)
      _mm_prefetch(reinterpret_cast<const char*>(row + k), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(row + bytes - 1), _MM_HINT_T0);
  }
}

// Eight blocks a step: the least of each block's four luma samples is the
// least of a byte pair of the least of the two rows. Eight blocks whose
// luma all lies below what the row's chroma lets reach the floor
// (PeakLeastLuma) are 0 at once.
PCDLIB_SSE2 PeakSpan PeakBlocksSse2(const uint8_t* top, const uint8_t* bottom, const uint8_t* c1,
                                    const uint8_t* c2, int blocks, int32_t floor,
                                    uint16_t* values) {
  const int whole = blocks - blocks % 16;
  if (whole == 0) return PeakBlocksScalar(top, bottom, c1, c2, blocks, floor, values);
  PeakSpan span = {blocks, 0};
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  __m128i least1 = _mm_set1_epi8(-1), most1 = zero, least2 = least1, most2 = zero;
  for (int j = 0; j < whole; j += 16) {
    const __m128i v1 = Load(c1 + j), v2 = Load(c2 + j);
    least1 = _mm_min_epu8(least1, v1);
    most1 = _mm_max_epu8(most1, v1);
    least2 = _mm_min_epu8(least2, v2);
    most2 = _mm_max_epu8(most2, v2);
  }
  const int32_t leastLuma = PeakLeastLuma(x86::LeastByte(least1), x86::MostByte(most1),
                                          x86::LeastByte(least2), x86::MostByte(most2), floor);
  const __m128i lumaUnder = _mm_set1_epi16(static_cast<int16_t>(leastLuma - 1));
  const __m128i least = _mm_set1_epi32(625 * floor);
  const __m128i under = _mm_set1_epi16(static_cast<int16_t>(floor - 1));
  for (int j = 0; j < whole; j += 8) {
    const __m128i pairs = _mm_min_epu8(Load(top + 2 * j), Load(bottom + 2 * j));
    const __m128i y =
        _mm_min_epi16(_mm_and_si128(pairs, _mm_set1_epi16(0xFF)), _mm_srli_epi16(pairs, 8));
    if (_mm_movemask_epi8(_mm_cmpgt_epi16(y, lumaUnder)) == 0) {
      Store(reinterpret_cast<uint8_t*>(values + j), zero);
      continue;
    }
    const __m128i d1 = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c1 + j)), zero),
        _mm_set1_epi16(156));
    const __m128i d2 = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c2 + j)), zero),
        _mm_set1_epi16(137));
    const x86::PeakSums lo = x86::PeakSums4(_mm_unpacklo_epi16(y, d2), _mm_unpacklo_epi16(y, d1),
                                            _mm_unpacklo_epi16(d2, one));
    const x86::PeakSums hi = x86::PeakSums4(_mm_unpackhi_epi16(y, d2), _mm_unpackhi_epi16(y, d1),
                                            _mm_unpackhi_epi16(d2, one));
    const __m128i below = _mm_packs_epi32(x86::PeakBelow4(lo, least), x86::PeakBelow4(hi, least));
    if (_mm_movemask_epi8(below) == 0xFFFF) {
      Store(reinterpret_cast<uint8_t*>(values + j), zero);
      continue;
    }
    const __m128i v = _mm_packs_epi32(x86::PeakValue4(lo, _mm_unpacklo_epi16(d1, d2)),
                                      x86::PeakValue4(hi, _mm_unpackhi_epi16(d1, d2)));
    const __m128i clipped =
        _mm_min_epi16(_mm_max_epi16(v, zero), _mm_set1_epi16(static_cast<int16_t>(kNeutralTop16)));
    const __m128i kept = _mm_and_si128(clipped, _mm_cmpgt_epi16(clipped, under));
    Store(reinterpret_cast<uint8_t*>(values + j), kept);
    const unsigned nonzero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi16(kept, zero)));
    x86::AddToSpan(j, nonzero, &span);
  }
  return x86::JoinSpans(span,
                        PeakBlocksScalar(top + 2 * whole, bottom + 2 * whole, c1 + whole,
                                         c2 + whole, blocks - whole, floor, values + whole),
                        whole);
}

// Eight places a step; where the middle row is below the floor at all
// eight, so is the least of their nine.
PCDLIB_SSE2 int32_t PeakCountSse2(const uint16_t* above, const uint16_t* here,
                                  const uint16_t* below, int n, int32_t floor, uint32_t* counts) {
  const __m128i under = _mm_set1_epi16(static_cast<int16_t>(floor - 1));
  int32_t counted = 0;
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    if (_mm_movemask_epi8(_mm_cmpgt_epi16(Load(here + j + 1), under)) == 0) continue;
    __m128i m = _mm_min_epi16(Load(above + j), Load(here + j));
    m = _mm_min_epi16(m, Load(below + j));
    for (int k = 1; k <= 2; ++k) {
      m = _mm_min_epi16(m, _mm_min_epi16(Load(above + j + k), Load(here + j + k)));
      m = _mm_min_epi16(m, Load(below + j + k));
    }
    const int reached = _mm_movemask_epi8(_mm_cmpgt_epi16(m, under));
    if (reached == 0) continue;
    uint16_t least[8];
    Store(reinterpret_cast<uint8_t*>(least), m);
    counted += x86::CountLanes(least, 8, static_cast<uint32_t>(reached), counts);
  }
  return counted + PeakCountScalar(above + j, here + j, below + j, n - j, floor, counts);
}

}  // namespace pcd

#endif  // PCDLIB_HAS_X86_KERNELS
