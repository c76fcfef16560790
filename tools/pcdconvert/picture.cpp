/*
 * Describes a bitmap as a Picture and brings its rows into the layout to be written:
 * red-green-blue samples, grey levels or palette indices. PictureFromBitmap touches no pixel; it
 * records in swapRedBlue and mapGrey what has to change. The change is made later, either row by
 * row through Row, which leaves the stored pixels alone, or for the whole picture by
 * ConvertInPlace, which clears both flags so that nothing is converted twice.
 */
#include "picture.h"

#include <string.h>

namespace pcdconvert {
namespace {

// BitmapDesc.colorOrder: 24-bit rows hold blue, green, red.
constexpr int32_t kColorOrderBgr = 1;

}  // namespace

// Returns scratch only when a conversion is due, otherwise a pointer into the pixels. scratch
// needs 3 * width bytes for the swap and width bytes for grey.
const uint8_t* Picture::Row(int32_t y, uint8_t* scratch) const {
  // pixels starts at row firstRow: with firstRow 16, row 18 lies 2 * stride bytes in.
  const uint8_t* row = pixels + static_cast<size_t>(y - firstRow) * stride;
  if (swapRedBlue) {
    for (int32_t x = 0; x < width; ++x) {
      scratch[3 * x] = row[3 * x + 2];
      scratch[3 * x + 1] = row[3 * x + 1];
      scratch[3 * x + 2] = row[3 * x];
    }
    return scratch;
  }
  if (mapGrey) {
    for (int32_t x = 0; x < width; ++x) scratch[x] = greyLevels[row[x]];
    return scratch;
  }
  return row;
}

void Picture::ConvertInPlace() {
  const size_t rowBytes = RowBytes();
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* from = pixels + static_cast<size_t>(y) * stride;
    uint8_t* to = pixels + static_cast<size_t>(y) * rowBytes;
    // Rows only move towards the start, and never past a row not yet read.
    if (swapRedBlue) {
      for (int32_t x = 0; x < width; ++x) {
        // All three samples are read before one is stored, because in row 0 both pointers are the
        // same.
        const uint8_t blue = from[3 * x];
        const uint8_t green = from[3 * x + 1];
        const uint8_t red = from[3 * x + 2];
        to[3 * x] = red;
        to[3 * x + 1] = green;
        to[3 * x + 2] = blue;
      }
    } else if (mapGrey) {
      for (int32_t x = 0; x < width; ++x) to[x] = greyLevels[from[x]];
    } else if (to != from) {
      // Source and target can overlap: with stride 12 and rowBytes 9, row 1 moves from bytes 12-20
      // to 9-17.
      memmove(to, from, rowBytes);
    }
  }
  stride = static_cast<int32_t>(rowBytes);
  swapRedBlue = false;
  mapGrey = false;
}

bool PictureFromBitmap(TkBitmap* bitmap, bool storage, Picture* picture, std::string* error) {
  Picture& p = *picture;
  p = Picture();
  if (storage && bitmap->pixels == nullptr) {
    *error = "out of memory: the imaging kernel gave the bitmap no storage";
    return false;
  }
  p.width = bitmap->width;
  p.height = bitmap->height;
  p.pixels = storage ? bitmap->pixels : nullptr;
  // Without storage only the description is filled in, for rows without padding.
  p.stride = storage ? bitmap->stride : bitmap->width * (bitmap->bitsPerPixel / 8);
  if (bitmap->bitsPerPixel == 24) {
    p.kind = PixelKind::kColour;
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
  p.kind = PixelKind::kGrey;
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
  // Indices already are the levels only if all 256 entries map to themselves. A grey palette of
  // just 0 and 255 fails at i = 1, so index 1 is mapped to 255.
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
  p.kind = PixelKind::kIndexed;
  return true;
}

const char* KindWords(PixelKind kind) {
  switch (kind) {
    case PixelKind::kColour: return "24-bit colour";
    case PixelKind::kGrey: return "8-bit grey";
    case PixelKind::kIndexed: return "8-bit colour through its palette";
  }
  return "";
}

}  // namespace pcdconvert
