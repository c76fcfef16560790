// The inner loops of the decoder, one table of them per instruction set:
// the 2x enlargement, the residual add, the output stage's colour
// conversions and the quarter turn's transposition. The scalar kernels are
// the reference; every vector kernel gives the same bytes for every input
// (tests/pcdlib/pixel_kernels_test.cpp checks all 16.7 M (Y, C1, C2)
// triples, random rows of every width and blocks of every shape).
//
// Vector kernels are compiled with target attributes per function, not with
// build flags, so nothing else in the library uses vector instructions and
// a table is only chosen (KernelsFor) when the processor has them.
#ifndef PCDLIB_CORE_PIXEL_KERNELS_H_
#define PCDLIB_CORE_PIXEL_KERNELS_H_

#include <stddef.h>
#include <stdint.h>

#include "core/simd.h"

namespace pcd {

struct Shoulder;  // core/highlights.h

// Where a row of auto's measure (peakBlocks below) holds values other than
// 0: blocks first to end - 1, none when first >= end.
struct PeakSpan {
  int first;
  int end;
};

struct PixelKernels {
  SimdLevel level;
  // Output rows 2i (`even`) and 2i+1 (`odd`), 2*w samples each, from input
  // rows i (`row`) and i+1 (`below`; the row itself at the last row). Either
  // output may be null. See core/upsample.h.
  void (*upsampleRows)(const uint8_t* row, const uint8_t* below, int w, uint8_t* even,
                       uint8_t* odd);
  // out[j] = clamp(out[j] + residual[j], 0, 255), residuals being
  // two's-complement bytes.
  void (*addResidual)(const uint8_t* residual, int n, uint8_t* out);
  // n pixels of full-size luma and chroma to blue, green, red (3n bytes).
  void (*yccToBgr)(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n, uint8_t* bgr);
  // n luma samples to grey levels.
  void (*lumaToGrey)(const uint8_t* y, int n, uint8_t* grey);
  // n pixels to palette indexes, dithered as row `row` of the picture
  // (pixel x of the row at column x).
  void (*yccToPalette)(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n, int row,
                       uint8_t* index);
  // The same three with a highlight shoulder (core/highlights.h): rolloff's
  // or the one auto chose for the file.
  void (*yccToBgrShoulder)(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                           const Shoulder& shoulder, uint8_t* bgr);
  void (*lumaToGreyShoulder)(const uint8_t* y, int n, const Shoulder& shoulder, uint8_t* grey);
  void (*yccToPaletteShoulder)(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                               int row, const Shoulder& shoulder, uint8_t* index);
  // `rows` rows of n pixels each to blue, green, red, with the highlight
  // shoulder when `shoulder` is not null (as the two kernels above): row r
  // from y + r * inStride (c1 and c2 likewise) to bgr + r * outStride. For
  // the quarter turns, whose turned rows are short.
  void (*yccToBgrRows)(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, ptrdiff_t inStride,
                       int n, int rows, const Shoulder* shoulder, uint8_t* bgr,
                       ptrdiff_t outStride);
  // A block of bytes turned about its diagonal, for the quarter turns:
  // dst[c * dstStride + r] = src[r * srcStride + c] for every r < rows and
  // c < cols; nothing else is written. A negative stride walks upwards.
  void (*transposeBytes)(const uint8_t* src, ptrdiff_t srcStride, int rows, int cols, uint8_t* dst,
                         ptrdiff_t dstStride);
  // Asks the cache for the lines of `rows` rows of `bytes` bytes, the first
  // at `first`, each `step` after the one before, soon to be written: a
  // prefetch hint, in the scalar table a plain read of each line.
  void (*prefetchRows)(const uint8_t* first, ptrdiff_t step, int rows, int bytes);
  // Auto's measure of a Base image (core/highlights.h), a row pair at a
  // time: for each of `blocks` 2 x 2 blocks (luma rows `top` and `bottom`,
  // 2 * blocks samples each, and the block's chroma), the largest channel
  // of its least luma in sixteenths, at most the neutral top, where that is
  // at least `floor`, and 0 where it is below; and where the row's values
  // other than 0 lie.
  PeakSpan (*peakBlocks)(const uint8_t* top, const uint8_t* bottom, const uint8_t* c1,
                         const uint8_t* c2, int blocks, int32_t floor, uint16_t* values);
  // For j < n the least m of above, here and below at j, j + 1 and j + 2
  // (rows of n + 2 values): each m at least `floor` adds one to counts[m].
  // Returns how many it counted.
  int32_t (*peakCount)(const uint16_t* above, const uint16_t* here, const uint16_t* below, int n,
                       int32_t floor, uint32_t* counts);
};

// The table for `level`, or for the best level below it that this build
// has kernels for and this processor runs (DetectedSimdLevel()).
const PixelKernels& KernelsFor(SimdLevel level);

// KernelsFor(SimdLevelFromEnvironment()): what an open without an explicit
// choice uses.
const PixelKernels& DefaultKernels();

// The scalar reference kernels (output_stage.cpp, pixel_kernels.cpp, the
// measure's highlights.cpp; the enlargement's is pcd::UpsampleRows of
// core/upsample.h).
void AddResidualScalar(const uint8_t* residual, int n, uint8_t* out);
void YccToBgrScalar(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n, uint8_t* bgr);
void LumaToGreyScalar(const uint8_t* y, int n, uint8_t* grey);
void YccToPaletteScalar(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n, int row,
                        uint8_t* index);
void YccToBgrShoulderScalar(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                            const Shoulder& shoulder, uint8_t* bgr);
void LumaToGreyShoulderScalar(const uint8_t* y, int n, const Shoulder& shoulder, uint8_t* grey);
void YccToPaletteShoulderScalar(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                                int row, const Shoulder& shoulder, uint8_t* index);
void YccToBgrRowsScalar(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, ptrdiff_t inStride,
                        int n, int rows, const Shoulder* shoulder, uint8_t* bgr,
                        ptrdiff_t outStride);
void TransposeBytesScalar(const uint8_t* src, ptrdiff_t srcStride, int rows, int cols, uint8_t* dst,
                          ptrdiff_t dstStride);
void PrefetchRowsScalar(const uint8_t* first, ptrdiff_t step, int rows, int bytes);
PeakSpan PeakBlocksScalar(const uint8_t* top, const uint8_t* bottom, const uint8_t* c1,
                          const uint8_t* c2, int blocks, int32_t floor, uint16_t* values);
int32_t PeakCountScalar(const uint16_t* above, const uint16_t* here, const uint16_t* below, int n,
                        int32_t floor, uint32_t* counts);
// The least luma a block needs for its value (peakBlocks) to reach
// `floor`, for the blocks of a row whose chroma lies within these extremes
// (C1 and C2 at least and at most): 0 to 256, none reaching it.
int32_t PeakLeastLuma(int c1Least, int c1Most, int c2Least, int c2Most, int32_t floor);

// The vector kernels (pixel_kernels_sse2.cpp, pixel_kernels_avx2.cpp), x86
// only; each may be called only when the processor has its instructions.
#if defined(__i386__) || defined(__x86_64__)
#define PCDLIB_HAS_X86_KERNELS 1
void UpsampleRowsSse2(const uint8_t* row, const uint8_t* below, int w, uint8_t* even, uint8_t* odd);
void AddResidualSse2(const uint8_t* residual, int n, uint8_t* out);
void YccToBgrSse2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n, uint8_t* bgr);
void LumaToGreySse2(const uint8_t* y, int n, uint8_t* grey);
void YccToPaletteSse2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n, int row,
                      uint8_t* index);
void YccToBgrShoulderSse2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                          const Shoulder& shoulder, uint8_t* bgr);
void LumaToGreyShoulderSse2(const uint8_t* y, int n, const Shoulder& shoulder, uint8_t* grey);
void YccToPaletteShoulderSse2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                              int row, const Shoulder& shoulder, uint8_t* index);
void YccToBgrRowsSse2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, ptrdiff_t inStride,
                      int n, int rows, const Shoulder* shoulder, uint8_t* bgr, ptrdiff_t outStride);
void TransposeBytesSse2(const uint8_t* src, ptrdiff_t srcStride, int rows, int cols, uint8_t* dst,
                        ptrdiff_t dstStride);
void PrefetchRowsSse2(const uint8_t* first, ptrdiff_t step, int rows, int bytes);
PeakSpan PeakBlocksSse2(const uint8_t* top, const uint8_t* bottom, const uint8_t* c1,
                        const uint8_t* c2, int blocks, int32_t floor, uint16_t* values);
int32_t PeakCountSse2(const uint16_t* above, const uint16_t* here, const uint16_t* below, int n,
                      int32_t floor, uint32_t* counts);
void UpsampleRowsAvx2(const uint8_t* row, const uint8_t* below, int w, uint8_t* even, uint8_t* odd);
void AddResidualAvx2(const uint8_t* residual, int n, uint8_t* out);
void YccToBgrAvx2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n, uint8_t* bgr);
void LumaToGreyAvx2(const uint8_t* y, int n, uint8_t* grey);
void YccToPaletteAvx2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n, int row,
                      uint8_t* index);
void YccToBgrShoulderAvx2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                          const Shoulder& shoulder, uint8_t* bgr);
void LumaToGreyShoulderAvx2(const uint8_t* y, int n, const Shoulder& shoulder, uint8_t* grey);
void YccToPaletteShoulderAvx2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                              int row, const Shoulder& shoulder, uint8_t* index);
void YccToBgrRowsAvx2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, ptrdiff_t inStride,
                      int n, int rows, const Shoulder* shoulder, uint8_t* bgr, ptrdiff_t outStride);
void TransposeBytesAvx2(const uint8_t* src, ptrdiff_t srcStride, int rows, int cols, uint8_t* dst,
                        ptrdiff_t dstStride);
PeakSpan PeakBlocksAvx2(const uint8_t* top, const uint8_t* bottom, const uint8_t* c1,
                        const uint8_t* c2, int blocks, int32_t floor, uint16_t* values);
int32_t PeakCountAvx2(const uint16_t* above, const uint16_t* here, const uint16_t* below, int n,
                      int32_t floor, uint32_t* counts);
#endif

}  // namespace pcd

#endif  // PCDLIB_CORE_PIXEL_KERNELS_H_
