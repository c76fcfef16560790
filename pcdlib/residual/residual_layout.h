// Where the residual levels of an Image Pac are, and their code tables.
//
// 4Base: one table at sector 388, the stream's first sync searched for from
// sector 389 on. 16Base: three tables (Y, C1, C2) 12 sectors after the
// first sector boundary past the 4Base end marker; the stream searched for
// from two sectors after the tables' first (or after the tables, should
// they be longer). The 4Base stop field normally names that sector
// (the one after the end marker's); it is trusted when the end marker
// really lies in the sector before it, and otherwise the 4Base stream is
// read to its end marker to find the sector.
#ifndef PCDLIB_RESIDUAL_RESIDUAL_LAYOUT_H_
#define PCDLIB_RESIDUAL_RESIDUAL_LAYOUT_H_

#include <stdint.h>

#include "core/byte_source.h"
#include "core/image_pac.h"
#include "core/status.h"
#include "core/trace.h"
#include "platform/pcd_library.h"
#include "residual/huffman.h"
#include "residual/residual_stream.h"

namespace pcd {

constexpr int k4BaseTableSector = 388;
constexpr int k4BaseStreamSector = k4BaseTableSector + 1;
// The 16Base tables lie this many sectors after stop4, the sector after the
// 4Base end marker's; the 16Base stream is searched for from this many
// sectors after the tables' first.
constexpr int k16BaseTablesAfterStop4 = 12;
constexpr int k16BaseStreamAfterTables = 2;
constexpr int k4BaseWidth = PcdRungWidth(4), k4BaseHeight = PcdRungHeight(4);
constexpr int k16BaseWidth = PcdRungWidth(5), k16BaseHeight = PcdRungHeight(5);

// What the residual code needs from the parsed file.
struct ResidualFileInfo {
  ByteSource* bytes = nullptr;
  uint64_t size = 0;
  uint8_t attributes = 0;  // 0xE02: bits 2-3 = highest resolution held
  int stop4 = 0;           // 0xE03
  Trace* trace = nullptr;  // hears why a level is not held, and damage worked around
};

struct ResidualLayout {
  bool has4 = false;  // the 4Base table parses and a sync follows it
  HuffmanDecoder table4;
  uint64_t stream4Begin = 0, stream4End = 0;
  bool has16 = false;  // likewise the 16Base tables (and 4Base is there)
  HuffmanDecoder table16[3];
  uint64_t stream16Begin = 0, stream16End = 0;
  // Where the 16Base tables were looked for (0: nowhere to look), whether
  // or not they were found there.
  uint64_t tables16Offset = 0;
};

// Resolution held by the attribute byte: 0 Base, 1 4Base, 2 16Base.
inline int AttributeResolution(uint8_t attributes) { return (attributes >> 2) & 3; }

// The 4Base stream of `layout`, read with its table from its start to `end`.
ResidualStreamConfig Stream4Config(const ResidualLayout& layout, uint64_t end);

// Locates the levels the attribute byte announces and reports in `layout`
// which of them are there; the status is for `rung` (4: 4Base, 5: 16Base):
// kNotHeld when the attribute byte does not announce it, its tables (or
// those of 4Base) do not parse or no sync follows them in the file;
// kNoMemory when a table or a reader cannot be allocated.
Status LocateResidualLevels(const ResidualFileInfo& file, int rung, ResidualLayout* layout);

}  // namespace pcd

#endif  // PCDLIB_RESIDUAL_RESIDUAL_LAYOUT_H_
