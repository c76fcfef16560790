#include "core/simd.h"

#include <stdlib.h>

namespace pcd {

SimdLevel SimdLevelFromEnvironment() {
  return SimdLevelForSetting(getenv("PCDLIB_SIMD"), DetectedSimdLevel());
}

}  // namespace pcd
