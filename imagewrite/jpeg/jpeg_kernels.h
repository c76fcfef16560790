// The encoder's inner loops, each in a scalar form and, on x86, SSE2 and
// AVX2 forms chosen at run time from the processor's level
// (common/simd_level.h): the colour conversion of rows to luma and chroma,
// and the forward DCT with its quantisation. Every form computes the same
// integers, so the output is the same byte for byte whichever runs; the
// scalar one is the reference.
//
// Samples are kept to 1/64 of a level, centred on zero (64 v - 8192 for a
// level v of 0 to 255): the colour conversion rounds there, not to whole
// levels. The DCT is separable: each pass takes eight values to eight
// coefficients of the orthonormal 8-point DCT, exactly as sums of products
// with 15-bit constants rounded once at the end, first down the columns
// (kept 32 times their value in levels) and then along the rows (kept 16
// times). The second rounds the magnitude down after adding a quarter of
// its last unit, so that the quantiser's rounding half up of the magnitude
// decides as for the exact value: a rounding to nearest there would round
// up from 1/32 of a level below each half, while the quarter unit lets an
// exact half that the constants put a hair below it still round up. A
// block's coefficients come out column-major (index 8 u + v for horizontal
// frequency u and vertical frequency v): the quantiser is laid out so, and
// the zig-zag order is read from that layout.
#ifndef IMAGEWRITE_JPEG_JPEG_KERNELS_H_
#define IMAGEWRITE_JPEG_JPEG_KERNELS_H_

#include <stdint.h>

#include "common/simd_level.h"
#include "imagewrite/jpeg/jpeg_tables.h"

namespace imagewrite {
namespace jpeg {

using common::SimdLevel;

// Division of the DCT's coefficients (16 times their value) by 16 times a
// quantiser step d, rounded half away from zero, by two multiplications
// that are exact for every coefficient there can be: with n = |c| + 8 d
// below 2^15 and k the bits of 16 d, floor(n / 16 d) = floor(floor(n m /
// 2^16) s / 2^16) with m = ceil(2^(15 + k) / 16 d) and s = 2^(17 - k).
// (m 16 d exceeds 2^(15 + k) by less than 2^k, and n 2^k < 2^(15 + k).)
struct Quantiser {
  uint16_t bias[64];  // 8 d
  uint16_t reciprocal[64];
  uint16_t scale[64];
};
// `steps` row-major, as a quantisation table is written.
void MakeQuantiser(const uint8_t steps[64], Quantiser* quantiser);
// Coefficient `c` at column-major position `i`, quantised (the scalar
// kernel's step, and the vector kernels' lane by lane).
inline int16_t Quantise(int16_t c, const Quantiser& q, int i) {
  const uint32_t n = static_cast<uint32_t>(c < 0 ? -c : c) + q.bias[i];
  const uint32_t t = (n * q.reciprocal[i]) >> 16;
  const int16_t level = static_cast<int16_t>((t * q.scale[i]) >> 16);
  return c < 0 ? static_cast<int16_t>(-level) : level;
}

// One block's quantised coefficients in zig-zag order, and which of them
// are not zero (bit k % 32 of nonzero[k / 32] for coefficient k).
struct Block {
  int16_t zz[64];
  uint32_t nonzero[2];
};

// The column-major position of each zig-zag coefficient.
struct ZigzagPositions {
  uint8_t at[64];
};
constexpr ZigzagPositions ColumnMajorZigzag() {
  ZigzagPositions positions = {};
  for (int k = 0; k < 64; ++k) {
    positions.at[k] = static_cast<uint8_t>((kZigzag[k] % 8) * 8 + kZigzag[k] / 8);
  }
  return positions;
}
inline constexpr ZigzagPositions kZigzagColumnMajor = ColumnMajorZigzag();

struct JpegKernels {
  SimdLevel level;
  // `count` blocks side by side, each eight rows of eight samples from
  // `samples` on, rows `stride` samples apart, to `out[0..count)`.
  void (*transform)(const int16_t* samples, int32_t stride, int32_t count,
                    const Quantiser* quantiser, Block* out);
  // Two rows of `pixels` (a multiple of 16) red-green-blue pixels (or
  // blue-green-red with `bgr`) to two rows of luma and one each of the
  // chroma of each 2 x 2 square, Cb and Cr (pixels / 2 samples).
  void (*convert420)(const uint8_t* row0, const uint8_t* row1, int32_t pixels, bool bgr,
                     int16_t* y0, int16_t* y1, int16_t* cb, int16_t* cr);
  // One row of `pixels` (a multiple of 16) pixels to luma, Cb and Cr.
  void (*convert444)(const uint8_t* row, int32_t pixels, bool bgr, int16_t* y, int16_t* cb,
                     int16_t* cr);
};

// The kernels of `level`, or of the best level below it this build has and
// this processor runs.
const JpegKernels& JpegKernelsFor(SimdLevel level);

// The colour conversion's weights, shared by every form: luma and chroma in
// units of 2^-15 (each set sums to 1 or 0, so white is 255 and grey has no
// chroma), the chroma of a 2 x 2 square from the sums of its pixels (so
// rounded once). A sample is floor((weighted sum + bias) / 2^9) (2^11 for
// the sums of four), which is 64 v - 8192 rounded for luma and 64 (v -
// 128) rounded for chroma: all within -8192..8191.
constexpr int kSampleBits = 6;
constexpr int32_t kYr = 9798, kYg = 19235, kYb = 3735;
constexpr int32_t kCbR = -5529, kCbG = -10855, kCbB = 16384;
constexpr int32_t kCrR = 16384, kCrG = -13720, kCrB = -2664;
constexpr int kSampleShift = 15 - kSampleBits;
constexpr int kSquareShift = kSampleShift + 2;
constexpr int32_t kYBias = (1 << (kSampleShift - 1)) - (128 << 15);
constexpr int32_t kCBias = 1 << (kSampleShift - 1);
constexpr int32_t kSquareBias = 1 << (kSquareShift - 1);
// A grey level as a sample.
constexpr int16_t GreySample(uint8_t v) {
  return static_cast<int16_t>((v - 128) * (1 << kSampleBits));
}

// The DCT's constants: cos(k pi / 16) / 2 in units of 2^-15.
constexpr int16_t kC1 = 16069, kC2 = 15137, kC3 = 13623, kC4 = 11585, kC5 = 9102, kC6 = 6270,
                  kC7 = 3196;
// The passes' shifts: the first keeps 32 times the coefficients in levels,
// the second 16 times.
constexpr int kPass1Shift = 15 + kSampleBits - 5;
constexpr int kPass2Shift = 15 + 5 - 4;
constexpr int32_t kPass2Bias = 1 << (kPass2Shift - 2);

// The scalar forms, and the vector ones on x86 (each may be called only
// when the processor has its instructions).
void TransformScalar(const int16_t* samples, int32_t stride, int32_t count,
                     const Quantiser* quantiser, Block* out);
void Convert420Scalar(const uint8_t* row0, const uint8_t* row1, int32_t pixels, bool bgr,
                      int16_t* y0, int16_t* y1, int16_t* cb, int16_t* cr);
void Convert444Scalar(const uint8_t* row, int32_t pixels, bool bgr, int16_t* y, int16_t* cb,
                      int16_t* cr);
#if defined(__i386__) || defined(__x86_64__)
#define IMAGEWRITE_HAS_X86_KERNELS 1
void TransformSse2(const int16_t* samples, int32_t stride, int32_t count,
                   const Quantiser* quantiser, Block* out);
void TransformAvx2(const int16_t* samples, int32_t stride, int32_t count,
                   const Quantiser* quantiser, Block* out);
void Convert420Avx2(const uint8_t* row0, const uint8_t* row1, int32_t pixels, bool bgr, int16_t* y0,
                    int16_t* y1, int16_t* cb, int16_t* cr);
void Convert444Avx2(const uint8_t* row, int32_t pixels, bool bgr, int16_t* y, int16_t* cb,
                    int16_t* cr);
#endif

}  // namespace jpeg
}  // namespace imagewrite

#endif  // IMAGEWRITE_JPEG_JPEG_KERNELS_H_
