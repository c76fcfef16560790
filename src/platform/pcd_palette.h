// The fixed 256-colour palette of 8-bit colour images (data format code 13).
// Our Photo CD library quantises its 8-bit colour output to it, and the
// loader hands the same colours to the host's palette, so both take them
// from here.
//
// Index bits are RRRGGGBB: three bits of red, three of green, two of blue,
// each level spread evenly over 0..255 (red and green in steps of 255/7,
// blue in steps of 255/3). The ramp is regular, which makes ordered
// dithering to it a matter of per-channel thresholds.
#ifndef PCDFILTER_PLATFORM_PCD_PALETTE_H_
#define PCDFILTER_PLATFORM_PCD_PALETTE_H_

#include <stdint.h>

namespace pcd_palette {

constexpr int kRedLevels = 8;
constexpr int kGreenLevels = 8;
constexpr int kBlueLevels = 4;

// Component value of `level` on a ramp of `levels` steps, rounded.
constexpr uint8_t RampValue(int level, int levels) {
  return static_cast<uint8_t>((level * 255 + (levels - 1) / 2) / (levels - 1));
}

constexpr uint8_t Red(int index) { return RampValue((index >> 5) & 7, kRedLevels); }
constexpr uint8_t Green(int index) { return RampValue((index >> 2) & 7, kGreenLevels); }
constexpr uint8_t Blue(int index) { return RampValue(index & 3, kBlueLevels); }

constexpr int Index(int redLevel, int greenLevel, int blueLevel) {
  return (redLevel << 5) | (greenLevel << 2) | blueLevel;
}

static_assert(Red(0xE0) == 255 && Green(0x1C) == 255 && Blue(0x03) == 255, "palette ends");
static_assert(Red(0x20) == 36 && Blue(0x01) == 85, "palette steps");

// An 8-bit image, grey or colour, is shown through kEntries colours.
constexpr int kEntries = 256;
constexpr int kEntryBytes = 4;

// Writes the kEntries colour entries of an 8-bit image, kEntryBytes each
// (blue, green, red, 0), as a bitmap's colour table holds them: entry i is
// grey level i for grey output (`grey`), else colour i of the palette
// above. The library's decoded whole image and the loader's colour table
// for the host are both filled here.
inline void FillColourEntries(bool grey, uint8_t* entries) {
  for (int i = 0; i < kEntries; ++i, entries += kEntryBytes) {
    entries[0] = grey ? static_cast<uint8_t>(i) : Blue(i);
    entries[1] = grey ? static_cast<uint8_t>(i) : Green(i);
    entries[2] = grey ? static_cast<uint8_t>(i) : Red(i);
    entries[3] = 0;
  }
}

}  // namespace pcd_palette

#endif  // PCDFILTER_PLATFORM_PCD_PALETTE_H_
