#include "imagewrite/picture.h"

#include <string.h>

namespace imagewrite {

const uint8_t* Picture::Row(int32_t y, uint8_t* scratch) const {
  const uint8_t* row = pixels + static_cast<size_t>(y - firstRow) * stride;
  if (convert != nullptr) {
    convert(convertContext, row, width, scratch);
    return scratch;
  }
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
      memmove(to, from, rowBytes);
    }
  }
  stride = static_cast<int32_t>(rowBytes);
  swapRedBlue = false;
  mapGrey = false;
}

const char* KindWords(PixelKind kind, int32_t bitsPerSample) {
  const bool deep = bitsPerSample == 16;
  switch (kind) {
    case PixelKind::kColour: return deep ? "48-bit colour" : "24-bit colour";
    case PixelKind::kGrey: return deep ? "16-bit grey" : "8-bit grey";
    case PixelKind::kIndexed: return "8-bit colour through its palette";
  }
  return "";
}

}  // namespace imagewrite
