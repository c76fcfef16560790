#include "core/pixel_kernels.h"

#include "core/upsample.h"

namespace pcd {
namespace {

constexpr PixelKernels kScalar = {
    SimdLevel::kScalar,
    UpsampleRows,
    AddResidualScalar,
    YccToBgrScalar,
    LumaToGreyScalar,
    YccToPaletteScalar,
    YccToBgrShoulderScalar,
    LumaToGreyShoulderScalar,
    YccToPaletteShoulderScalar,
    PeakBlocksScalar,
    PeakCountScalar,
};

#if defined(PCDLIB_HAS_X86_KERNELS)
constexpr PixelKernels kSse2 = {
    SimdLevel::kSse2,         UpsampleRowsSse2, AddResidualSse2,      YccToBgrSse2,
    LumaToGreySse2,           YccToPaletteSse2, YccToBgrShoulderSse2, LumaToGreyShoulderSse2,
    YccToPaletteShoulderSse2, PeakBlocksSse2,   PeakCountSse2,
};
constexpr PixelKernels kAvx2 = {
    SimdLevel::kAvx2,         UpsampleRowsAvx2, AddResidualAvx2,      YccToBgrAvx2,
    LumaToGreyAvx2,           YccToPaletteAvx2, YccToBgrShoulderAvx2, LumaToGreyShoulderAvx2,
    YccToPaletteShoulderAvx2, PeakBlocksAvx2,   PeakCountAvx2,
};
#endif

}  // namespace

void AddResidualScalar(const uint8_t* residual, int n, uint8_t* out) {
  for (int j = 0; j < n; ++j) {
    const int v = out[j] + static_cast<int8_t>(residual[j]);
    out[j] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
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
