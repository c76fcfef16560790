#include "core/pixel_kernels.h"

#include <string.h>

#include "core/upsample.h"

namespace pcd {
namespace {

constexpr PixelKernels kScalar = {
    SimdLevel::kScalar,         UpsampleRows,
    AddResidualScalar,          YccToBgrScalar,
    LumaToGreyScalar,           YccToPaletteScalar,
    YccToBgrShoulderScalar,     LumaToGreyShoulderScalar,
    YccToPaletteShoulderScalar, YccToBgrRowsScalar,
    TransposeBytesScalar,       PrefetchRowsScalar,
    PeakBlocksScalar,           PeakCountScalar,
};

#if defined(PCDLIB_HAS_X86_KERNELS)
constexpr PixelKernels kSse2 = {
    SimdLevel::kSse2,         UpsampleRowsSse2, AddResidualSse2,      YccToBgrSse2,
    LumaToGreySse2,           YccToPaletteSse2, YccToBgrShoulderSse2, LumaToGreyShoulderSse2,
    YccToPaletteShoulderSse2, YccToBgrRowsSse2, TransposeBytesSse2,   PrefetchRowsSse2,
    PeakBlocksSse2,           PeakCountSse2,
};
constexpr PixelKernels kAvx2 = {
    SimdLevel::kAvx2,         UpsampleRowsAvx2, AddResidualAvx2,      YccToBgrAvx2,
    LumaToGreyAvx2,           YccToPaletteAvx2, YccToBgrShoulderAvx2, LumaToGreyShoulderAvx2,
    YccToPaletteShoulderAvx2, YccToBgrRowsAvx2, TransposeBytesAvx2,   PrefetchRowsSse2,
    PeakBlocksAvx2,           PeakCountAvx2,
};
#endif

}  // namespace

void AddResidualScalar(const uint8_t* residual, int n, uint8_t* out) {
  for (int j = 0; j < n; ++j) {
    const int v = out[j] + static_cast<int8_t>(residual[j]);
    out[j] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

void YccToBgrRowsScalar(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, ptrdiff_t inStride,
                        int n, int rows, const Shoulder* shoulder, uint8_t* bgr,
                        ptrdiff_t outStride) {
  for (int r = 0; r < rows; ++r, y += inStride, c1 += inStride, c2 += inStride, bgr += outStride) {
    if (shoulder != nullptr) {
      YccToBgrShoulderScalar(y, c1, c2, n, *shoulder, bgr);
    } else {
      YccToBgrScalar(y, c1, c2, n, bgr);
    }
  }
}

namespace {

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void Store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

}  // namespace

// Blocks of 4 x 4 bytes, a row as one 32-bit word (little-endian: byte k
// is column k): pairs of rows interleaved byte by byte, then the pairs
// half-word by half-word. The rest, on the right and at the bottom, a
// byte at a time.
void TransposeBytesScalar(const uint8_t* src, ptrdiff_t srcStride, int rows, int cols, uint8_t* dst,
                          ptrdiff_t dstStride) {
  const int blockRows = rows - rows % 4;
  int c = 0;
  for (; c + 4 <= cols; c += 4) {
    uint8_t* to = dst + c * dstStride;
    for (int r = 0; r < blockRows; r += 4) {
      const uint8_t* from = src + r * srcStride + c;
      const uint32_t a = Load32(from), b = Load32(from + srcStride);
      const uint32_t d = Load32(from + 3 * srcStride), e = Load32(from + 2 * srcStride);
      // a0 b0 a2 b2, a1 b1 a3 b3, and the same of rows 2 and 3.
      const uint32_t ab02 = (a & 0x00FF00FFu) | (b & 0x00FF00FFu) << 8;
      const uint32_t ab13 = (a >> 8 & 0x00FF00FFu) | (b & 0xFF00FF00u);
      const uint32_t ed02 = (e & 0x00FF00FFu) | (d & 0x00FF00FFu) << 8;
      const uint32_t ed13 = (e >> 8 & 0x00FF00FFu) | (d & 0xFF00FF00u);
      Store32(to + r, (ab02 & 0xFFFFu) | ed02 << 16);
      Store32(to + dstStride + r, (ab13 & 0xFFFFu) | ed13 << 16);
      Store32(to + 2 * dstStride + r, ab02 >> 16 | (ed02 & 0xFFFF0000u));
      Store32(to + 3 * dstStride + r, ab13 >> 16 | (ed13 & 0xFFFF0000u));
    }
    for (int k = 0; k < 4; ++k) {
      for (int r = blockRows; r < rows; ++r) to[k * dstStride + r] = src[r * srcStride + c + k];
    }
  }
  for (; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) dst[c * dstStride + r] = src[r * srcStride + c];
  }
}

// Without a prefetch instruction: one plain read of every line, whose
// value is thrown away. The reads wait for their lines side by side, so
// the stores that follow find them in the cache.
void PrefetchRowsScalar(const uint8_t* first, ptrdiff_t step, int rows, int bytes) {
  for (int r = 0; r < rows; ++r) {
    const volatile uint8_t* row = first + r * step;
    for (int k = 0; k < bytes; k += 64) (void)row[k];
    (void)row[bytes - 1];
  }
}

const PixelKernels& KernelsFor(SimdLevel level) {
  const SimdLevel detected = DetectedSimdLevel();
  if (level > detected) level = detected;
#if defined(PCDLIB_HAS_X86_KERNELS)
  if (level >= SimdLevel::kAvx2) return kAvx2;
  if (level >= SimdLevel::kSse2) return kSse2;
#else
  (void)level;
#endif
  return kScalar;
}

const PixelKernels& DefaultKernels() { return KernelsFor(SimdLevelFromEnvironment()); }

}  // namespace pcd
