// What the residual levels of one open file needed repairing while their
// rows were made, and (in `plain`) what its plain levels did. The decoder keeps one record per open
// file and hands it to every residual source it makes for that file, which adds to it; the library
// reports it to its host when the file is closed.
#ifndef PCDLIB_RESIDUAL_DAMAGE_H_
#define PCDLIB_RESIDUAL_DAMAGE_H_

#include <stdint.h>

#include <bitset>

#include "core/plain_damage.h"

namespace pcd {

// The residual levels, as indexes of ResidualDamage::levels: the two of the
// Image Pac and 64Base, which its extension holds.
constexpr int kLevel4Base = 0;
constexpr int kLevel16Base = 1;
constexpr int kLevel64Base = 2;
constexpr int kResidualLevelCount = 3;
// Luma rows of the tallest level.
constexpr int kMostResidualRows = 4096;

struct ResidualDamage {
  struct Level {
    // The level's height once any of its rows was made, else 0.
    int height = 0;
    // Luma rows made with all or part of their residuals missing (no good
    // record of the row, or of its row pair's chroma): each row is counted
    // once however often it is made.
    std::bitset<kMostResidualRows> rebuilt;
    // Records a stream of the level dropped as damaged (the most any one
    // stream of the level dropped, since each reads the same records).
    int recordsDropped = 0;
  };
  Level levels[kResidualLevelCount];
  // Bit per level of the Image Pac: the attribute byte claims it, but its
  // tables or stream cannot be read, so the file is not offered at that
  // level.
  uint32_t withheld = 0;
  // A stream read ran into the end of the file before its end marker, a
  // withheld level's data would start past the end of the file, or a file
  // of the extension ends inside the records it is said to hold.
  bool endedEarly = false;

  // The extension's files (bit k: the k-th name of its list): those that
  // cannot be opened, and those that end before a record they hold.
  uint32_t filesMissing = 0;
  uint32_t filesCut = 0;
  // Pointer entries naming no listed file, or a place past the end of
  // theirs (each counted once however often it is read).
  int pointersPastFile = 0;

  // The plain levels: sectors of zeros, rows rebuilt, where a cut file ends.
  PlainDamage plain;
};

}  // namespace pcd

#endif  // PCDLIB_RESIDUAL_DAMAGE_H_
