#include "bitmap_picture.h"

#include <string.h>

namespace pcdconvert {
namespace {

// BitmapDesc.colorOrder: 24-bit rows hold blue, green, red.
constexpr int32_t kColorOrderBgr = 1;

}  // namespace

bool PictureFromBitmap(TkBitmap* bitmap, bool storage, imagewrite::Picture* picture,
                       std::string* error) {
  imagewrite::Picture& p = *picture;
  p = imagewrite::Picture();
  if (storage && bitmap->pixels == nullptr) {
    *error = "out of memory: the imaging kernel gave the bitmap no storage";
    return false;
  }
  p.width = bitmap->width;
  p.height = bitmap->height;
  p.pixels = storage ? bitmap->pixels : nullptr;
  p.stride = storage ? bitmap->stride : bitmap->width * (bitmap->bitsPerPixel / 8);
  if (bitmap->bitsPerPixel == 24) {
    p.kind = imagewrite::PixelKind::kColour;
    p.channels = 3;
    p.swapRedBlue = bitmap->colorOrder == kColorOrderBgr;
    return true;
  }
  if (bitmap->bitsPerPixel != 8) {
    *error =
        "images of " + std::to_string(bitmap->bitsPerPixel) + " bits per pixel cannot be written";
    return false;
  }
  p.channels = 1;
  p.kind = imagewrite::PixelKind::kGrey;
  // An 8-bit image without a palette holds grey levels.
  if (bitmap->colorCount <= 0) return true;
  uint8_t entries[kTkPaletteEntries * kTkPaletteEntryBytes] = {};
  const int32_t count = TkReadPalette(bitmap->palette, entries);
  if (count <= 0) {
    *error = "the imaging kernel made no palette for the image";
    return false;
  }
  bool grey = true;
  bool identity = true;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* entry = entries + 4 * i;  // blue, green, red, 0
    grey = grey && entry[0] == entry[1] && entry[1] == entry[2];
    identity = identity && entry[0] == i;
  }
  identity = identity && count == 256;
  memset(p.palette, 0, sizeof p.palette);
  for (int32_t i = 0; i < 256; ++i) {
    const uint8_t* entry = entries + 4 * i;  // entries past the count are zeros
    p.palette[3 * i] = entry[2];
    p.palette[3 * i + 1] = entry[1];
    p.palette[3 * i + 2] = entry[0];
    p.greyLevels[i] = entry[0];
  }
  if (grey) {
    p.mapGrey = !identity;
    return true;
  }
  p.kind = imagewrite::PixelKind::kIndexed;
  return true;
}

}  // namespace pcdconvert
