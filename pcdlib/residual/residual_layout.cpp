#include "residual/residual_layout.h"

#include <algorithm>

#include "residual/bit_reader.h"
#include "residual/residual_stream.h"

namespace pcd {

namespace {

// The helpers below answer kOk (yes), kNotHeld (no: the level is not there)
// or kNoMemory.

// Parses `count` (at most 3) tables of `level` back to back at `offset`;
// sets `*after` to the byte after the last. `trace` (may be null) hears why
// they do not parse.
Status ParseTables(const ResidualFileInfo& file, uint64_t offset, int count, HuffmanDecoder* tables,
                   uint64_t* after, const char* level, Trace* trace) {
  if (offset >= file.size) {
    TraceReason(trace, offset, "%s Huffman tables: the file ends before them", level);
    return Status::kNotHeld;
  }
  uint8_t bytes[3 * kMaxHuffmanTableBytes];
  uint64_t avail = file.size - offset;
  const size_t room = static_cast<size_t>(count) * kMaxHuffmanTableBytes;
  if (avail > room) avail = room;
  const size_t got = file.bytes->ReadAt(offset, bytes, static_cast<size_t>(avail));
  size_t used = 0;
  for (int i = 0; i < count; ++i) {
    size_t n = 0;
    HuffmanProblem problem;
    const Status status = tables[i].Parse(bytes + used, got - used, &n, &problem);
    if (status == Status::kNoMemory) return status;
    if (!Ok(status)) {
      TraceReason(trace, offset + used + problem.at, "%s Huffman table %d of %d: %s", level, i + 1,
                  count, problem.what);
      return Status::kNotHeld;
    }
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
    if (file.stop4 > k4BaseStreamSector) {
      TraceRepaired(file.trace, Status::kCorrupt, kAttributeOffset + 1,
                    "stop4 names sector %d, but the 4Base stream ends in sector %d; the "
                    "16Base tables were found from the stream",
                    file.stop4, static_cast<int>(lastByte / kSectorBytes));
    }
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
  c.level = "4Base";
  return c;
}

Status LocateResidualLevels(const ResidualFileInfo& file, int rung, ResidualLayout* layout) {
  if (rung != 4 && rung != 5) return Status::kBadArgument;
  const int held = AttributeResolution(file.attributes);
  static const char* const kHeld[] = {"Base", "4Base", "16Base", "no defined level"};
  layout->has4 = false;
  layout->has16 = false;
  layout->tables16Offset = 0;
  // Both levels a file claims are looked for whichever is asked for, so
  // that the layout tells which of them the data holds.
  if (held == 0 || held == 3) {
    TraceReason(file.trace, kAttributeOffset, "the attribute byte (%d) announces %s",
                file.attributes, kHeld[held]);
    return Status::kNotHeld;
  }

  const uint64_t table4 = uint64_t{k4BaseTableSector} * kSectorBytes;
  uint64_t after = 0;
  Status status = ParseTables(file, table4, 1, &layout->table4, &after, "4Base", file.trace);
  if (!Ok(status)) return status;
  // Streams start in the sector after their tables' (sectors, for 16Base):
  // whatever else shares the tables' sectors is not searched for a sync.
  layout->stream4Begin = std::max(after, uint64_t{k4BaseStreamSector} * kSectorBytes);
  layout->stream4End = file.size;

  if (held == 2) {
    // Find the 16Base tables, whether or not 16Base is wanted: they bound
    // the 4Base stream.
    // Why 16Base is not there matters only to a request for it.
    Trace* trace16 = rung == 5 ? file.trace : nullptr;
    int sector = 0;
    status = Find16BaseTables(file, *layout, &sector);
    if (!Ok(status)) return status;
    const uint64_t tables16 = uint64_t(sector) * kSectorBytes;
    const uint64_t search16 = tables16 + uint64_t{k16BaseStreamAfterTables} * kSectorBytes;
    layout->tables16Offset = tables16;
    uint64_t after16 = 0;
    if (sector > 0) {
      status = ParseTables(file, tables16, 3, layout->table16, &after16, "16Base", trace16);
    } else {
      TraceReason(trace16, kAttributeOffset + 1,
                  "16Base: neither stop4 nor the 4Base stream's end marker says where it is");
      status = Status::kNotHeld;
    }
    if (Ok(status)) {
      status = SyncFollows(file, std::max(after16, search16), file.size);
      if (status == Status::kNotHeld) {
        TraceReason(trace16, std::max(after16, search16),
                    "16Base stream: no sync after its tables");
      }
    }
    if (status == Status::kNoMemory) return status;
    if (Ok(status)) {
      layout->has16 = true;
      layout->stream16Begin = std::max(after16, search16);
      layout->stream16End = file.size;
      layout->stream4End = tables16;
    }
  }
  status = SyncFollows(file, layout->stream4Begin, layout->stream4End);
  if (status == Status::kNotHeld) {
    TraceReason(file.trace, layout->stream4Begin, "4Base stream: no sync after its table");
  }
  layout->has4 = Ok(status);
  if (!layout->has4) {
    layout->has16 = false;  // predicted from 4Base, so not readable either
    return status;
  }
  if (rung == 5 && held < 2) {
    TraceReason(file.trace, kAttributeOffset, "the attribute byte (%d) announces %s",
                file.attributes, kHeld[held]);
    return Status::kNotHeld;
  }
  if (rung == 5 && !layout->has16) return Status::kNotHeld;
  return Status::kOk;
}

}  // namespace pcd
