// The facts of baseline JPEG that the encoder builds on: the zig-zag order,
// the example quantisation tables and their scaling by a quality of 1 to
// 100 (the scaling the common free encoders use, so that a quality means
// the same tables there and here), the example Huffman tables, and Huffman
// tables made to measure from a count of the symbols an image uses.
#ifndef IMAGEWRITE_JPEG_JPEG_TABLES_H_
#define IMAGEWRITE_JPEG_JPEG_TABLES_H_

#include <stdint.h>

namespace imagewrite {
namespace jpeg {

// kZigzag[k] is the row-major position (8 * row + column) of the k-th
// coefficient in zig-zag order.
inline constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The example tables for luma and for chroma, row-major.
extern const uint8_t kLumaQuant[64];
extern const uint8_t kChromaQuant[64];

// `base` scaled for `quality` (clamped to 1..100): below 50 by 5000 /
// quality per cent, from 50 up by 200 - 2 quality per cent, rounded, each
// entry kept within 1..255 so that the tables stay baseline.
void ScaleQuantTable(const uint8_t base[64], int quality, uint8_t out[64]);

// A Huffman table as a DHT segment gives it: how many codes of each length
// from 1 to 16 bits, then the symbols in order of their codes.
struct HuffmanTableDef {
  uint8_t counts[16];
  uint8_t symbols[256];
  int symbolCount;
};

// The example tables (DC and AC, for luma and for chroma).
const HuffmanTableDef& StandardLumaDc();
const HuffmanTableDef& StandardLumaAc();
const HuffmanTableDef& StandardChromaDc();
const HuffmanTableDef& StandardChromaAc();

// The code and its length for each symbol; length 0 for a symbol the table
// has no code for.
struct HuffmanCodes {
  uint16_t code[256];
  uint8_t length[256];
};
void CodesFromTable(const HuffmanTableDef& def, HuffmanCodes* codes);

// A table made to measure for symbol frequencies `counts`: every symbol
// with a count above 0 gets a code, no code is longer than 16 bits and none
// is all ones. A table with no symbol counted gets one code, for symbol 0.
void TableFromCounts(const uint32_t counts[256], HuffmanTableDef* def);

}  // namespace jpeg
}  // namespace imagewrite

#endif  // IMAGEWRITE_JPEG_JPEG_TABLES_H_
