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
};

// The table for `level`, or for the best level below it that this build
// has kernels for and this processor runs (DetectedSimdLevel()).
const PixelKernels& KernelsFor(SimdLevel level);

// KernelsFor(SimdLevelFromEnvironment()): what an open without an explicit
// choice uses.
const PixelKernels& DefaultKernels();

// The scalar reference kernels (output_stage.cpp, pixel_kernels.cpp; the
// enlargement's is pcd::UpsampleRows of core/upsample.h).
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
#endif

}  // namespace pcd

#endif  // PCDLIB_CORE_PIXEL_KERNELS_H_
