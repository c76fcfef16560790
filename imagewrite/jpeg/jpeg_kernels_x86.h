// What the SSE2 and AVX2 kernels share (x86 only). Every function carries
// its instruction set as a target attribute and internal linkage, so that
// each kernel file gets its own copy and no other code is compiled for a
// vector unit.
#ifndef IMAGEWRITE_JPEG_JPEG_KERNELS_X86_H_
#define IMAGEWRITE_JPEG_JPEG_KERNELS_X86_H_

#include <emmintrin.h>
#include <stdint.h>

#include "imagewrite/jpeg/jpeg_kernels.h"

// A kernel may be entered on a stack that is 4-byte aligned only (all that
// 32-bit Windows keeps), while its vector spills need 16 or 32 bytes: each
// kernel realigns the stack itself. Helpers are always inlined into the
// kernels, so that vector code lies in the kernels only.
#define IMAGEWRITE_SSE2 __attribute__((target("sse2"), force_align_arg_pointer))
#define IMAGEWRITE_AVX2 __attribute__((target("avx2"), force_align_arg_pointer))
#define IMAGEWRITE_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline
#define IMAGEWRITE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace imagewrite {
namespace jpeg {
namespace x86 {

// Two int16 constants side by side, for multiply-adds on (a, b) pairs.
constexpr int32_t Pair(int16_t a, int16_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}

// The block's coefficients (column-major, quantised, in `coefficients`) in
// zig-zag order, and the bits of those that are not zero.
IMAGEWRITE_SSE2_INLINE static void FinishBlock(const int16_t* coefficients, Block* out) {
  for (int k = 0; k < 64; ++k) out->zz[k] = coefficients[kZigzagColumnMajor.at[k]];
  const __m128i zero = _mm_setzero_si128();
  uint32_t zeros[4];
  for (int i = 0; i < 4; ++i) {
    const __m128i a =
        _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out->zz + 16 * i)), zero);
    const __m128i b = _mm_cmpeq_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(out->zz + 16 * i + 8)), zero);
    zeros[i] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
  }
  out->nonzero[0] = ~(zeros[0] | (zeros[1] << 16));
  out->nonzero[1] = ~(zeros[2] | (zeros[3] << 16));
}

}  // namespace x86
}  // namespace jpeg
}  // namespace imagewrite

#endif  // IMAGEWRITE_JPEG_JPEG_KERNELS_X86_H_
