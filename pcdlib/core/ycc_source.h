// A source of PhotoYCC rows of one resolution, as stored (landscape): a luma
// plane of Width() x Height() and two chroma planes of half that width and
// height, co-sited with the even luma samples; or, where FullSizeChroma()
// says so (the derived 96 x 64 rung), chroma planes of the luma's own size,
// one chroma sample per pixel. Rows are asked for top to
// bottom; asking for an earlier row than the last one is allowed but may
// cost a restart. The plain levels of a file, the derived 96 x 64 rung and
// the residual levels (4Base, 16Base) all provide this interface, and one
// output stage turns any of them into RGB, grey or palette rows.
#ifndef PCDLIB_CORE_YCC_SOURCE_H_
#define PCDLIB_CORE_YCC_SOURCE_H_

#include <stdint.h>

#include "core/status.h"

namespace pcd {

class YccSource {
 public:
  virtual ~YccSource() = default;
  virtual int Width() const = 0;   // luma samples per row
  virtual int Height() const = 0;  // luma rows
  // Luma row `y` (Width() samples).
  virtual Status ReadLuma(int y, uint8_t* out) = 0;
  // Chroma row `p` of each plane: Width()/2 samples each, 0 <= p < Height()/2;
  // with FullSizeChroma(), Width() samples each, 0 <= p < Height().
  virtual Status ReadChroma(int p, uint8_t* c1, uint8_t* c2) = 0;
  virtual bool FullSizeChroma() const { return false; }
  // Row pair `p` (0 <= p < Height()/2) as a plain level stores it, luma
  // rows 2p and 2p + 1 and then the pair's C1 and C2 rows (3 * Width()
  // bytes), for a pass that reads whole pairs: `*pair` points at the bytes
  // the source holds, valid until its next call. Null for a source that
  // keeps no such bytes, or for a pair it rebuilds; its rows come from
  // ReadLuma and ReadChroma.
  virtual Status StoredPair(int p, const uint8_t** pair) {
    (void)p;
    *pair = nullptr;
    return Status::kOk;
  }
};

}  // namespace pcd

#endif  // PCDLIB_CORE_YCC_SOURCE_H_
