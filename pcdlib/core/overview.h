// An overview pack (a disc's PHOTO_CD/OVERVIEW.PCD): a 192 x 128 thumbnail
// of every image of the disc, no Image Pac. File facts (bytes):
//   0-6          "PCD_OPA" signature
//   10-11        the thumbnail count, big-endian
//   12 + n       thumbnail n's rotation in its low 2 bits (as an Image
//                Pac's attribute byte: the turn that makes it upright)
//   10240 + 36864 n   thumbnail n, 18 sectors of the Base/16 row-pair
//                format (core/image_pac.h), back to back
// The rotation bytes lie before the first thumbnail, so at most 10228
// thumbnails can have one; a larger count is taken as that many.
#ifndef PCDLIB_CORE_OVERVIEW_H_
#define PCDLIB_CORE_OVERVIEW_H_

#include <stdint.h>

#include "core/byte_source.h"
#include "core/status.h"
#include "core/trace.h"

namespace pcd {

constexpr char kOverviewSignature[] = "PCD_OPA";
constexpr uint64_t kThumbnailsOffset = 10240;
constexpr uint64_t kThumbnailBytes = 36864;
constexpr int kMostThumbnails = static_cast<int>(kThumbnailsOffset) - 12;

struct OverviewFacts {
  int stated = 0;                          // the count the header gives
  int held = 0;                            // the thumbnails the file holds whole: 0 to held - 1
  uint8_t rotation[kMostThumbnails] = {};  // of thumbnails 0 to held - 1
};

// Reads the header of the overview pack in `source` into `facts`.
// kNotAnImagePac for a file without the signature or too short for the
// header (the reason traced); kIoError when it cannot be read.
Status ReadOverview(ByteSource* source, OverviewFacts* facts, Trace* trace);

// The first byte of thumbnail `n`.
constexpr uint64_t ThumbnailOffset(int n) {
  return kThumbnailsOffset + kThumbnailBytes * static_cast<uint64_t>(n);
}

}  // namespace pcd

#endif  // PCDLIB_CORE_OVERVIEW_H_
