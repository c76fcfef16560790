// Small Image Pac files made in memory for the decoder tests: the header
// facts and the three plain levels, with plane contents from a function.
#ifndef PCDFILTER_TESTS_PCDLIB_PAC_FIXTURE_H_
#define PCDFILTER_TESTS_PCDLIB_PAC_FIXTURE_H_

#include <stdint.h>
#include <string.h>

#include <functional>
#include <vector>

#include "core/image_pac.h"

namespace pcd_test {

enum Plane { kY = 0, kC1 = 1, kC2 = 2 };

// Sample of `plane` at column x, row y of plain level `level` (chroma at
// half size).
using PlaneFunction = std::function<uint8_t(pcd::PlainLevel level, Plane plane, int x, int y)>;

inline uint8_t Pattern(pcd::PlainLevel level, Plane plane, int x, int y) {
  return static_cast<uint8_t>(x * 3 + y * 7 + plane * 50 + level * 11);
}

// A Base-only Image Pac of 385 sectors, as the common writers make it.
inline std::vector<uint8_t> MakePac(uint8_t attribute = 0, PlaneFunction f = Pattern) {
  std::vector<uint8_t> file(385 * 2048, 0);
  memcpy(&file[0x800], "PCD_IPI", 7);
  file[0xE02] = attribute;
  for (int l = 0; l < pcd::kPlainLevelCount; ++l) {
    const pcd::PlainLevel level = static_cast<pcd::PlainLevel>(l);
    // Written out here rather than asked of the decoder, so that the
    // fixture does not depend on the code it tests (and builds without it).
    const struct {
      int width, height, firstSector;
    } g = {192 << l, 128 << l, l == 0 ? 4 : l == 1 ? 23 : 96};
    uint8_t* out = &file[static_cast<size_t>(g.firstSector) * 2048];
    for (int p = 0; p < g.height / 2; ++p) {
      for (int x = 0; x < g.width; ++x) *out++ = f(level, kY, x, 2 * p);
      for (int x = 0; x < g.width; ++x) *out++ = f(level, kY, x, 2 * p + 1);
      for (int x = 0; x < g.width / 2; ++x) *out++ = f(level, kC1, x, p);
      for (int x = 0; x < g.width / 2; ++x) *out++ = f(level, kC2, x, p);
    }
  }
  return file;
}

// FNV-1a, 64 bits: digests of decoded output for tables of expected values.
inline uint64_t Fnv1a(const uint8_t* data, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  return h;
}

}  // namespace pcd_test

#endif  // PCDFILTER_TESTS_PCDLIB_PAC_FIXTURE_H_
