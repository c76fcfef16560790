// The rungs of the library's resolution ladder (kPcdRungCount of them,
// their sizes PcdRungWidth and PcdRungHeight of platform/pcd_library.h).
// Rung 0 is derived from Base/16 (no file stores it); rungs 1 to 3 are the
// plain levels; rungs 4 and 5 (4Base, 16Base) come from the residual
// decoder when the file holds them. Past the ladder, rung 6 (64Base) comes
// from an Image Pac's extension, for those who ask for it by name.
#ifndef PCDLIB_DECODER_RUNGS_H_
#define PCDLIB_DECODER_RUNGS_H_

#include <memory>

#include "core/image_pac.h"
#include "core/pixel_kernels.h"
#include "core/status.h"
#include "core/ycc_source.h"
#include "platform/pcd_library.h"
#include "residual/damage.h"
#include "residual/extension.h"

namespace pcd {

// 64Base, read only through an Image Pac Extension, is the rung above the
// ladder of the library's interface (platform/pcd_library.h).
constexpr int k64BaseRung = kPcdRungCount;

// A row source for `rung`, or null with `*status` set: kNotHeld for a rung
// the file does not hold (4 and 5 are held when the attribute byte
// announces them and their data is there; 0 to 3 always, Open having
// checked that the plain levels are present; 6 over `extension` when 16Base
// is held). The source reads from `pac` (and `extension`), which must
// outlive it, and runs its pixel loops on `kernels`. At rungs 4 to 6 what
// the file needs repairing is added to `*damage` (residual/damage.h; may be
// null), which must outlive the source too.
std::unique_ptr<YccSource> OpenRung(const ImagePac& pac, int rung, ResidualDamage* damage,
                                    Status* status, const PixelKernels& kernels = DefaultKernels(),
                                    const Extension* extension = nullptr);
inline std::unique_ptr<YccSource> OpenRung(const ImagePac& pac, int rung, Status* status) {
  return OpenRung(pac, rung, nullptr, status);
}

// Rung 0 over Base/16 (owned from now on): each luma sample the rounded mean
// of a 2 x 2 block of Base/16 luma; chroma Base/16's own planes, sample for
// sample, which are already 96 x 64 (so FullSizeChroma()). Halving the
// chroma as well would throw half the thumbnail's colour detail away.
std::unique_ptr<YccSource> MakeRung0Source(std::unique_ptr<YccSource> base16, Status* status);

}  // namespace pcd

#endif  // PCDLIB_DECODER_RUNGS_H_
