// The picture of a bitmap the module has prepared: how the writers read the
// rows of our imaging kernel's bitmaps.
#ifndef PCDCONVERT_BITMAP_PICTURE_H_
#define PCDCONVERT_BITMAP_PICTURE_H_

#include <string>

#include "imagewrite/picture.h"
#include "tarnkern/tarnkern.h"

namespace pcdconvert {

// Describes a bitmap the module has prepared (initialised, palette made).
// 24-bit rows are blue, green, red when the bitmap's colour order code is 1
// and red, green, blue when it is 0; 8-bit rows index the bitmap's palette,
// grey when every entry is grey. Returns false with `error` for a bitmap no
// writer can take.
// Without `storage` the host made the bitmap without pixels (the rows go
// straight to the writer): the picture then describes the rows as the
// module delivers them, `pixels` left null.
bool PictureFromBitmap(TkBitmap* bitmap, bool storage, imagewrite::Picture* picture,
                       std::string* error);

}  // namespace pcdconvert

#endif  // PCDCONVERT_BITMAP_PICTURE_H_
