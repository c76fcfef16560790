// The library's resolution ladder: rung k is 96 * 2^k by 64 * 2^k, 0 to 5.
// Rung 0 is derived from Base/16 (no file stores it); rungs 1 to 3 are the
// plain levels; rungs 4 and 5 (4Base, 16Base) come from the residual
// decoder when the file holds them.
#ifndef PCDLIB_DECODER_RUNGS_H_
#define PCDLIB_DECODER_RUNGS_H_

#include <memory>

#include "core/image_pac.h"
#include "core/status.h"
#include "core/ycc_source.h"
#include "platform/pcd_library.h"

namespace pcd {

// The ladder of the library's interface (platform/pcd_library.h).
constexpr int kRungCount = kPcdRungCount;
constexpr int RungWidth(int rung) { return kPcdBaseWidth << rung; }
constexpr int RungHeight(int rung) { return kPcdBaseHeight << rung; }

// A row source for `rung`, or null with `*status` set: kNotHeld for a rung
// the file does not hold (4 and 5 are held when the attribute byte
// announces them and their data is there; 0 to 3 always, Open having
// checked that the plain levels are present). The source reads from `pac`,
// which must outlive it.
std::unique_ptr<YccSource> OpenRung(const ImagePac& pac, int rung, Status* status);

// Halves another source: each output sample is the rounded mean of a 2 x 2
// block, in luma and in each chroma plane alike (a box filter). Used for
// rung 0 from Base/16. Takes ownership of `full`, whose width and height
// must be multiples of 4.
std::unique_ptr<YccSource> MakeHalvedSource(std::unique_ptr<YccSource> full, Status* status);

}  // namespace pcd

#endif  // PCDLIB_DECODER_RUNGS_H_
