// A disc's overview of thumbnails (OVERVIEW.PCD), and an Image Pac's
// Base/16 image taken as its thumbnail, read upright through our library's
// exports by name (pcdDescribeOverview, pcdReadThumbnail): the module knows
// neither. Convert writes an overview given by name as a picture a
// thumbnail; contact draws them on a sheet.
#ifndef PCDCONVERT_THUMBNAILS_H_
#define PCDCONVERT_THUMBNAILS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "filter_module.h"
#include "imagewrite/picture.h"

namespace pcdconvert {

// What the library says of the overview `file` (the name the module would
// be given; a disc member's bytes lent for the call). False, with `error`
// in words, when this library reads no overview or refuses the file.
bool DescribeOverview(const FilterModule& module, const std::string& file, PcdOverview* overview,
                      std::string* error);

// The thumbnails `overview`'s header counts but its file does not hold
// whole, in words ("thumbnails 5-9: the file ends before they do"); ""
// when it holds them all.
std::string LostThumbnails(const PcdOverview& overview);

// A thumbnail as read, upright: `picture` describes `pixels`.
struct Thumbnail {
  imagewrite::Picture picture;
  std::vector<uint8_t> pixels;
};

// Reads thumbnail `index` of the overview `file`, or (index 0) an Image
// Pac's Base/16, in the output the calling thread's library options name.
// False, with `error` in the library's words, when it is refused.
bool ReadThumbnail(const FilterModule& module, const std::string& file, int32_t index,
                   Thumbnail* out, std::string* error);

}  // namespace pcdconvert

#endif  // PCDCONVERT_THUMBNAILS_H_
