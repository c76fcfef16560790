#include "residual/residual_layout.h"

#include <algorithm>
#include <vector>

#include "residual/bit_reader.h"
#include "residual/residual_stream.h"

namespace pcd {

namespace {

// Parses `count` tables back to back at `offset`; sets `*after` to the byte
// after the last.
bool ParseTables(const ResidualFileInfo& file, uint64_t offset, int count, HuffmanDecoder* tables,
                 uint64_t* after) {
  if (offset >= file.size) return false;
  std::vector<uint8_t> bytes(kMaxHuffmanTableBytes * count);
  uint64_t avail = file.size - offset;
  if (avail > bytes.size()) avail = bytes.size();
  const size_t got = file.bytes->ReadAt(offset, bytes.data(), static_cast<size_t>(avail));
  size_t used = 0;
  for (int i = 0; i < count; ++i) {
    size_t n = 0;
    if (!Ok(tables[i].Parse(bytes.data() + used, got - used, &n))) return false;
    used += n;
  }
  *after = offset + used;
  return true;
}

// True when a sync starts somewhere in [begin, end).
bool SyncFollows(const ResidualFileInfo& file, uint64_t begin, uint64_t end) {
  // Small chunks: the sync is normally within the first sector.
  BitReader reader(file.bytes, begin, end, 4096);
  return reader.FindSync();
}

// True when a 4Base end marker (sync and a header with row 1024) ends in
// `sector`.
bool EndMarkerIn(const ResidualFileInfo& file, uint64_t sector) {
  const uint64_t sectorBegin = uint64_t(sector) * kSectorBytes;
  const uint64_t sectorEnd = sectorBegin + kSectorBytes;
  if (sectorBegin < 6 || sectorEnd > file.size) return false;
  BitReader reader(file.bytes, sectorBegin - 5, sectorEnd, 4096);
  while (reader.FindSync()) {
    if (reader.Position() + 16 > reader.LimitBits()) return false;
    const uint32_t header = reader.Peek(16);
    reader.Skip(16);
    // The marker's last bit must lie in the sector.
    if (((header >> 1) & 0x1FFF) == k4BaseHeight && reader.Position() > 5 * 8) return true;
  }
  return false;
}

}  // namespace

Status LocateResidualLevels(const ResidualFileInfo& file, int rung, ResidualLayout* layout) {
  if (rung != 4 && rung != 5) return Status::kBadArgument;
  const int held = AttributeResolution(file.attributes);
  if (held < rung - 3 || held == 3) return Status::kNotHeld;

  const uint64_t table4 = uint64_t{k4BaseTableSector} * kSectorBytes;
  uint64_t after = 0;
  if (!ParseTables(file, table4, 1, &layout->table4, &after)) return Status::kNotHeld;
  // Streams start in the sector after their tables' (sectors, for 16Base):
  // whatever else shares the tables' sectors is not searched for a sync.
  layout->stream4Begin = std::max(after, uint64_t{k4BaseStreamSector} * kSectorBytes);
  layout->stream4End = file.size;
  layout->has16 = false;

  if (held == 2) {
    // Find the 16Base tables, whether or not 16Base is wanted: they bound
    // the 4Base stream.
    int sector = 0;
    if (file.stop4 > k4BaseStreamSector && EndMarkerIn(file, file.stop4 - 1)) {
      sector = file.stop4 + k16BaseTablesAfterStop4;
    } else {
      ResidualStreamConfig c;
      c.begin = layout->stream4Begin;
      c.end = file.size;
      c.width = k4BaseWidth;
      c.height = k4BaseHeight;
      c.tables[kPlaneY] = &layout->table4;
      ResidualStream scan(file.bytes, c);
      scan.ReadToEnd();
      if (scan.Stats().endedByMarker) {
        const uint64_t lastByte = c.begin + (scan.Stats().endMarkerBit - 1) / 8;
        sector = static_cast<int>(lastByte / kSectorBytes) + 1 + k16BaseTablesAfterStop4;
      } else if (file.stop4 > k4BaseStreamSector) {
        sector = file.stop4 + k16BaseTablesAfterStop4;
      }
    }
    const uint64_t tables16 = uint64_t(sector) * kSectorBytes;
    const uint64_t search16 = tables16 + uint64_t{k16BaseStreamAfterTables} * kSectorBytes;
    uint64_t after16 = 0;
    if (sector > 0 && ParseTables(file, tables16, 3, layout->table16, &after16) &&
        SyncFollows(file, std::max(after16, search16), file.size)) {
      layout->has16 = true;
      layout->stream16Begin = std::max(after16, search16);
      layout->stream16End = file.size;
      layout->stream4End = tables16;
    }
  }
  if (!SyncFollows(file, layout->stream4Begin, layout->stream4End)) return Status::kNotHeld;
  if (rung == 5 && !layout->has16) return Status::kNotHeld;
  return Status::kOk;
}

}  // namespace pcd
