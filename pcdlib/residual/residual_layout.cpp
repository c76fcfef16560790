#include "residual/residual_layout.h"

#include <algorithm>

#include "residual/bit_reader.h"
#include "residual/residual_stream.h"

namespace pcd {

namespace {

// The helpers below answer kOk (yes), kNotHeld (no: the level is not there)
// or kNoMemory.

// Parses `count` (at most 3) tables back to back at `offset`; sets `*after`
// to the byte after the last.
Status ParseTables(const ResidualFileInfo& file, uint64_t offset, int count, HuffmanDecoder* tables,
                   uint64_t* after) {
  if (offset >= file.size) return Status::kNotHeld;
  uint8_t bytes[3 * kMaxHuffmanTableBytes];
  uint64_t avail = file.size - offset;
  const size_t room = static_cast<size_t>(count) * kMaxHuffmanTableBytes;
  if (avail > room) avail = room;
  const size_t got = file.bytes->ReadAt(offset, bytes, static_cast<size_t>(avail));
  size_t used = 0;
  for (int i = 0; i < count; ++i) {
    size_t n = 0;
    const Status status = tables[i].Parse(bytes + used, got - used, &n);
    if (status == Status::kNoMemory) return status;
    if (!Ok(status)) return Status::kNotHeld;
    used += n;
  }
  *after = offset + used;
  return Status::kOk;
}

// Whether a sync starts somewhere in [begin, end).
Status SyncFollows(const ResidualFileInfo& file, uint64_t begin, uint64_t end) {
  // Small chunks: the sync is normally within the first sector.
  BitReader reader(file.bytes, begin, end, 4096);
  if (!reader.Allocated()) return Status::kNoMemory;
  return reader.FindSync() ? Status::kOk : Status::kNotHeld;
}

// Whether a 4Base end marker (sync and a header with row 1024) ends in
// `sector`.
Status EndMarkerIn(const ResidualFileInfo& file, uint64_t sector) {
  const uint64_t sectorBegin = uint64_t(sector) * kSectorBytes;
  const uint64_t sectorEnd = sectorBegin + kSectorBytes;
  if (sectorBegin < 6 || sectorEnd > file.size) return Status::kNotHeld;
  BitReader reader(file.bytes, sectorBegin - 5, sectorEnd, 4096);
  if (!reader.Allocated()) return Status::kNoMemory;
  while (reader.FindSync()) {
    if (reader.Position() + 16 > reader.LimitBits()) return Status::kNotHeld;
    const uint32_t header = reader.Peek(16);
    reader.Skip(16);
    // The marker's last bit must lie in the sector.
    if (((header >> 1) & 0x1FFF) == k4BaseHeight && reader.Position() > 5 * 8) {
      return Status::kOk;
    }
  }
  return Status::kNotHeld;
}

// The sector of the 16Base tables, 0 when it cannot be told: the stop4
// field when the 4Base end marker really ends in the sector before it, else
// the sector after the one the 4Base stream's end marker ends in (reading
// the stream to find it), else what stop4 says.
Status Find16BaseTables(const ResidualFileInfo& file, const ResidualLayout& layout, int* sector) {
  *sector = 0;
  if (file.stop4 > k4BaseStreamSector) {
    const Status marker = EndMarkerIn(file, file.stop4 - 1);
    if (marker == Status::kNoMemory) return marker;
    if (Ok(marker)) {
      *sector = file.stop4 + k16BaseTablesAfterStop4;
      return Status::kOk;
    }
  }
  const ResidualStreamConfig c = Stream4Config(layout, file.size);
  ResidualStream scan(file.bytes, c);
  const Status status = scan.Init();
  if (!Ok(status)) return status;
  scan.ReadToEnd();
  if (scan.Stats().endedByMarker) {
    const uint64_t lastByte = c.begin + (scan.Stats().endMarkerBit - 1) / 8;
    *sector = static_cast<int>(lastByte / kSectorBytes) + 1 + k16BaseTablesAfterStop4;
  } else if (file.stop4 > k4BaseStreamSector) {
    *sector = file.stop4 + k16BaseTablesAfterStop4;
  }
  return Status::kOk;
}

}  // namespace

ResidualStreamConfig Stream4Config(const ResidualLayout& layout, uint64_t end) {
  ResidualStreamConfig c;
  c.begin = layout.stream4Begin;
  c.end = end;
  c.width = k4BaseWidth;
  c.height = k4BaseHeight;
  c.tables[kPlaneY] = &layout.table4;
  return c;
}

Status LocateResidualLevels(const ResidualFileInfo& file, int rung, ResidualLayout* layout) {
  if (rung != 4 && rung != 5) return Status::kBadArgument;
  const int held = AttributeResolution(file.attributes);
  if (held < rung - 3 || held == 3) return Status::kNotHeld;

  const uint64_t table4 = uint64_t{k4BaseTableSector} * kSectorBytes;
  uint64_t after = 0;
  Status status = ParseTables(file, table4, 1, &layout->table4, &after);
  if (!Ok(status)) return status;
  // Streams start in the sector after their tables' (sectors, for 16Base):
  // whatever else shares the tables' sectors is not searched for a sync.
  layout->stream4Begin = std::max(after, uint64_t{k4BaseStreamSector} * kSectorBytes);
  layout->stream4End = file.size;
  layout->has16 = false;

  if (held == 2) {
    // Find the 16Base tables, whether or not 16Base is wanted: they bound
    // the 4Base stream.
    int sector = 0;
    status = Find16BaseTables(file, *layout, &sector);
    if (!Ok(status)) return status;
    const uint64_t tables16 = uint64_t(sector) * kSectorBytes;
    const uint64_t search16 = tables16 + uint64_t{k16BaseStreamAfterTables} * kSectorBytes;
    uint64_t after16 = 0;
    status =
        sector > 0 ? ParseTables(file, tables16, 3, layout->table16, &after16) : Status::kNotHeld;
    if (Ok(status)) status = SyncFollows(file, std::max(after16, search16), file.size);
    if (status == Status::kNoMemory) return status;
    if (Ok(status)) {
      layout->has16 = true;
      layout->stream16Begin = std::max(after16, search16);
      layout->stream16End = file.size;
      layout->stream4End = tables16;
    }
  }
  status = SyncFollows(file, layout->stream4Begin, layout->stream4End);
  if (!Ok(status)) return status;
  if (rung == 5 && !layout->has16) return Status::kNotHeld;
  return Status::kOk;
}

}  // namespace pcd
