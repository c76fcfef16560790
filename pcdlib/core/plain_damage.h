// What the plain levels of one open Image Pac (Base/16, Base/4, Base)
// needed repairing while their rows were read, and whether the file ends
// inside them. The decoder keeps one record per open file (inside its
// ResidualDamage) and hands it to every plain level source it opens, which
// adds to it.
//
// A copy of a failing disc holds whole sectors of zeros where the disc could
// not be read. A sector of a plain level's pixel data that holds nothing but
// zeros is taken for such a hole, never for part of a picture, because no
// picture stores one: the levels are row pairs (two luma rows of W
// samples, then a row of each chroma plane, W/2 samples each; W at most
// 768), so any 2048 bytes of them hold luma samples and at least 512 chroma
// samples of both planes, and all of them zero is luma 0 with C1 = C2 = 0.
// Luma 0 is black, and black's chroma is neutral (C1 156, C2 137); chroma
// 0 in both planes is a saturated green, which at zero luma no film or
// print can hold (every colour of the RGB cube keeps C1 above 54 and C2
// above 38). A single byte that is not zero keeps the sector as it is.
// Residual streams are not judged so (their codes might in principle run to
// zeros; their own damage handling resynchronises on the next record).
#ifndef PCDLIB_CORE_PLAIN_DAMAGE_H_
#define PCDLIB_CORE_PLAIN_DAMAGE_H_

#include <stdint.h>

#include <bitset>

namespace pcd {

// Sectors 0-383 hold the header and the plain levels.
constexpr int kPlainSectors = 384;

struct PlainDamage {
  // The sectors found to hold nothing but zeros inside a plain level's
  // data, each counted once however often it is read.
  std::bitset<kPlainSectors> zeroSectors;
  // Per plain level (PlainLevel order), the luma rows rebuilt from the
  // level below (Base/16's from Base/4) because some of their bytes, or of
  // their row pair's chroma, lay in such a sector.
  std::bitset<512> rowsRebuilt[3];
  // The file ends inside its plain levels: the byte it ends at, and which
  // levels are wholly before it (bit per PlainLevel); 0 and 7 otherwise.
  uint64_t endsAt = 0;
  uint32_t levelsWhole = 7;
};

}  // namespace pcd

#endif  // PCDLIB_CORE_PLAIN_DAMAGE_H_
