#include "core/upsample.h"

namespace pcd {

void UpsampleRows(const uint8_t* row, const uint8_t* below, int w, uint8_t* even, uint8_t* odd) {
  for (int j = 0; j < w; ++j) {
    const int next = j + 1 < w ? j + 1 : j;
    const unsigned a = row[j], b = row[next], c = below[j], d = below[next];
    if (even) {
      even[2 * j] = static_cast<uint8_t>(a);
      even[2 * j + 1] = static_cast<uint8_t>((a + b + 1) >> 1);
    }
    if (odd) {
      odd[2 * j] = static_cast<uint8_t>((a + c + 1) >> 1);
      odd[2 * j + 1] = static_cast<uint8_t>((a + b + c + d + 2) >> 2);
    }
  }
}

void UpsamplePlane(const uint8_t* in, int w, int h, uint8_t* out) {
  const long outStride = 2L * w;
  for (int i = 0; i < h; ++i) {
    const uint8_t* row = in + static_cast<long>(i) * w;
    const uint8_t* below = i + 1 < h ? row + w : row;
    uint8_t* even = out + 2L * i * outStride;
    UpsampleRows(row, below, w, even, even + outStride);
  }
}

}  // namespace pcd
