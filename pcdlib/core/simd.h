// Which vector instructions the library's pixel kernels may use: the level
// the processor offers (common/simd_level.h, asked once), which the
// library's setting PCDLIB_SIMD, read at every open, can lower but never
// raise:
//   off   the scalar kernels (the reference every vector kernel must match)
//   sse2  SSE2 at most
//   any other value, or none: the best the processor offers (AVX2, SSE2)
// The builds themselves assume no vector unit, so the library loads and
// runs on any 32-bit x86 processor; only the kernels chosen here use one.
#ifndef PCDLIB_CORE_SIMD_H_
#define PCDLIB_CORE_SIMD_H_

#include "common/simd_level.h"

namespace pcd {

using common::DetectedSimdLevel;
using common::SimdLevel;
using common::SimdLevelForSetting;
using common::SimdLevelName;

// SimdLevelForSetting(getenv("PCDLIB_SIMD"), DetectedSimdLevel()).
SimdLevel SimdLevelFromEnvironment();

}  // namespace pcd

#endif  // PCDLIB_CORE_SIMD_H_
