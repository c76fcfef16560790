// What the residual levels of one open file needed repairing while their
// rows were made. The decoder keeps one record per open file and hands it
// to every residual source it makes for that file, which adds to it; the
// library reports it to its host when the file is closed.
#ifndef PCDLIB_RESIDUAL_DAMAGE_H_
#define PCDLIB_RESIDUAL_DAMAGE_H_

#include <stdint.h>

#include <bitset>

#include "residual/residual_layout.h"

namespace pcd {

constexpr int kResidualLevelCount = 2;  // 0: 4Base, 1: 16Base

struct ResidualDamage {
  struct Level {
    // The level's height once any of its rows was made, else 0.
    int height = 0;
    // Luma rows made with all or part of their residuals missing (no good
    // record of the row, or at 16Base of its row pair's chroma): each row is
    // counted once however often it is made.
    std::bitset<k16BaseHeight> rebuilt;
    // Records a stream of the level dropped as damaged (the most any one
    // stream of the level dropped, since each reads the same records).
    int recordsDropped = 0;
  };
  Level levels[kResidualLevelCount];
  // Bit per level: the attribute byte claims it, but its tables or stream
  // cannot be read, so the file is not offered at that level.
  uint32_t withheld = 0;
  // A stream read ran into the end of the file before its end marker, or a
  // withheld level's data would start past the end of the file.
  bool endedEarly = false;
};

}  // namespace pcd

#endif  // PCDLIB_RESIDUAL_DAMAGE_H_
