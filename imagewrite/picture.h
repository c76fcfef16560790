// An image as the writers take it: rows top row first, each row
// red-green-blue triples, grey levels or palette indexes, of 8 bits a
// sample, or of 16 (colour and grey only: two bytes a sample, the most
// significant first). The pixels stay where the host has them (a bitmap); a
// row that needs changing (blue-green-red order, a grey palette that is not
// the identity, a form of the host's own) is converted row by row into a
// buffer of the caller's, so no second copy of the image is made.
#ifndef IMAGEWRITE_PICTURE_H_
#define IMAGEWRITE_PICTURE_H_

#include <stddef.h>
#include <stdint.h>

namespace imagewrite {

enum class PixelKind {
  kColour,   // 3 bytes a pixel: red, green, blue
  kGrey,     // 1 byte a pixel: grey level
  kIndexed,  // 1 byte a pixel: index into `palette`
};

// Turns one of the host's rows (`width` pixels in the host's form) into the
// writers' form at `out` (Picture::RowBytes() bytes).
using RowConverter = void (*)(const void* context, const uint8_t* row, int32_t width, uint8_t* out);

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  PixelKind kind = PixelKind::kColour;
  int32_t channels = 3;       // samples per pixel
  int32_t bitsPerSample = 8;  // 8, or 16 for colour and grey
  uint8_t palette[256 * 3];   // kIndexed: red, green, blue of each index

  uint8_t* pixels = nullptr;  // the bitmap's rows, top row first
  int32_t stride = 0;
  int32_t firstRow = 0;      // the row `pixels` holds first (a band's copy of rows)
  bool swapRedBlue = false;  // the bitmap's colour rows are blue, green, red
  bool mapGrey = false;      // grey rows go through greyLevels
  uint8_t greyLevels[256];
  // When set, the bitmap's rows are in a form of the host's (16-bit samples
  // made from them, say), each turned into the writers' form by `convert`,
  // which may be called from several threads at once.
  RowConverter convert = nullptr;
  const void* convertContext = nullptr;

  size_t PixelBytes() const { return static_cast<size_t>(channels) * (bitsPerSample / 8); }
  size_t RowBytes() const { return static_cast<size_t>(width) * PixelBytes(); }
  // Row y in the writers' form: the bitmap's own row when it needs no
  // change, else converted into `scratch`, which holds RowBytes() bytes.
  // Safe to call from several threads at once.
  const uint8_t* Row(int32_t y, uint8_t* scratch) const;
  // Puts every row into the writers' form where it lies, rows RowBytes()
  // apart from `pixels` on (for writers that take the image as one block).
  // Not for kIndexed pictures, whose form is already the bitmap's, nor for
  // pictures with a converter.
  void ConvertInPlace();
};

// "24-bit colour", "8-bit grey", "8-bit colour through its palette"; at 16
// bits a sample "48-bit colour", "16-bit grey".
const char* KindWords(PixelKind kind, int32_t bitsPerSample = 8);

}  // namespace imagewrite

#endif  // IMAGEWRITE_PICTURE_H_
