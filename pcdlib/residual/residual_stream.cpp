#include "residual/residual_stream.h"

#include <string.h>

#include <initializer_list>
#include <new>

namespace pcd {

namespace {

// Row positions are kept as 32-bit bit offsets; no Image Pac comes near
// the 256 MB this leaves room for, so longer ranges are cut there.
constexpr uint64_t kMaxStreamBytes = uint64_t{1} << 28;

constexpr size_t kForwardChunk = 16384;
constexpr size_t kCursorChunk = 16384;

ResidualStreamConfig Clamped(ResidualStreamConfig c) {
  if (c.end < c.begin) c.end = c.begin;
  if (c.end - c.begin > kMaxStreamBytes) c.end = c.begin + kMaxStreamBytes;
  return c;
}

}  // namespace

ResidualStream::ResidualStream(ByteSource* source, const ResidualStreamConfig& config)
    : source_(source),
      config_(Clamped(config)),
      forward_(source, config_.begin, config_.end, kForwardChunk) {
  for (int p : {kPlaneY, kPlaneC1, kPlaneC2}) {
    PlaneState& ps = planes_[p];
    ps.table = config_.tables[p];
    ps.lines = p == kPlaneY ? config_.height : config_.height / 2;
    ps.samples = p == kPlaneY ? config_.width : config_.width / 2;
  }
}

Status ResidualStream::Init() {
  if (!forward_.Allocated()) return Status::kNoMemory;
  for (int p : {kPlaneY, kPlaneC1, kPlaneC2}) {
    PlaneState& ps = planes_[p];
    if (!ps.table) continue;
    ps.index.reset(new (std::nothrow) uint32_t[ps.lines]());
    if (!ps.index) return Status::kNoMemory;
    // Made here so that reading never allocates for a record: an allocation
    // failing part-way through one would lose it for good.
    for (Slot& s : ps.queue) {
      s.data.reset(new (std::nothrow) uint8_t[ps.samples]);
      if (!s.data) return Status::kNoMemory;
    }
  }
  scratch_.reset(new (std::nothrow) uint8_t[config_.width > 0 ? config_.width : 0]);
  return scratch_ ? Status::kOk : Status::kNoMemory;
}

Status ResidualStream::ReadLine(int plane, int line, uint8_t* out, bool* present) {
  *present = false;
  if (plane != kPlaneY && plane != kPlaneC1 && plane != kPlaneC2) return Status::kBadArgument;
  PlaneState& ps = planes_[plane];
  if (line < 0 || line >= ps.lines) return Status::kBadArgument;
  if (ps.table) {
    // Queued lines before this one are stale for a top-to-bottom reader;
    // they stay reachable through the index.
    for (Slot& s : ps.queue) {
      if (s.line == line) {
        memcpy(out, s.data.get(), ps.samples);
        s.line = -1;
        *present = true;
        return Status::kOk;
      }
      if (s.line >= 0 && s.line < line) s.line = -1;
    }
    if (ps.index[line] != 0) return Redecode(plane, line, out, present);
    bool hit = false;
    while (!hit && NextRecord(plane, line, out, &hit)) {
    }
    if (hit) {
      *present = true;
      return Status::kOk;
    }
  }
  memset(out, 0, ps.samples);
  return Status::kOk;
}

void ResidualStream::ReadToEnd() {
  bool hit = false;
  while (NextRecord(-1, -1, nullptr, &hit)) {
  }
}

bool ResidualStream::NextRecord(int wantPlane, int wantLine, uint8_t* out, bool* hit) {
  if (done_) return false;
  if (!forward_.FindSync() || forward_.Position() + 16 > forward_.LimitBits()) {
    stats_.ranOut = true;
    done_ = true;
    TraceRepaired(config_.trace, Status::kTruncated, config_.end,
                  "%s stream: the data ends before its end marker", config_.level);
    return false;
  }
  // Where this record's sync began, for the trace.
  const uint64_t recordByte = config_.begin + (forward_.Position() - 24) / 8;
  const uint32_t header = forward_.Peek(16);
  forward_.Skip(16);
  const int plane = static_cast<int>(header >> 14);
  const int row = static_cast<int>((header >> 1) & 0x1FFF);
  if (row == config_.height) {
    stats_.endedByMarker = true;
    stats_.endMarkerBit = forward_.Position();
    done_ = true;
    return false;
  }
  if (plane == 1 || row > config_.height || !planes_[plane].table) {
    // Nothing to decode it with: resume at the next sync.
    ++stats_.dropped;
    TraceRepaired(config_.trace, Status::kCorrupt, recordByte,
                  "%s stream: record of plane %d, row %d: %s; skipped to the next sync",
                  config_.level, plane, row,
                  row > config_.height ? "no such row" : "no such plane here");
    return true;
  }
  PlaneState& ps = planes_[plane];
  // Chroma records carry the luma row of their line pair.
  const int line = plane == kPlaneY ? row : row >> 1;
  const uint64_t start = forward_.Position();

  uint8_t* dst = nullptr;
  Slot* slot = nullptr;
  // The first record of a line is the one used; a repeat is only read past.
  const bool repeat = ps.index[line] != 0;
  if (plane == wantPlane && line == wantLine && !repeat) {
    dst = out;
  } else if (repeat) {
    dst = scratch_.get();
  } else {
    // A free slot, else the one holding the latest line if this line comes
    // before it: a top-to-bottom reader wants the earliest lines first.
    for (Slot& s : ps.queue) {
      if (s.line < 0) {
        slot = &s;
        break;
      }
      if (s.line > line && (!slot || s.line > slot->line)) slot = &s;
    }
    if (slot) {
      slot->line = -1;  // until the record decodes
      dst = slot->data.get();
    } else {
      dst = scratch_.get();  // decoded only to reach the next record
    }
  }
  if (!forward_.DecodeCodes(*ps.table, ps.samples, dst)) {
    ++stats_.dropped;
    TraceRepaired(
        config_.trace, forward_.Overrun() ? Status::kTruncated : Status::kCorrupt, recordByte,
        "%s stream: record of plane %d, row %d: its codes %s; skipped to the next sync",
        config_.level, plane, row, forward_.Overrun() ? "run past the data" : "match no code");
    if (forward_.Overrun()) {
      stats_.ranOut = true;
      done_ = true;
      return false;
    }
    return true;
  }
  if (repeat) return true;
  ps.index[line] = static_cast<uint32_t>(start + 1);
  if (dst == out) {
    *hit = true;
  } else if (slot) {
    slot->line = line;
  }
  return true;
}

void ResidualStream::ReportRowsMissing(int missing, int rows, const char* what) const {
  TraceRepaired(config_.trace, stats_.endedByMarker ? Status::kCorrupt : Status::kTruncated,
                config_.begin + forward_.Position() / 8,
                "%s stream: %d of %d %s rows missing, predicted", config_.level, missing, rows,
                what);
}

Status ResidualStream::Redecode(int plane, int line, uint8_t* out, bool* present) {
  PlaneState& ps = planes_[plane];
  const uint64_t start = ps.index[line] - 1;
  // Any plane's cursor that holds the record's bytes will do (records of one
  // row pair sit together when pairs come out of order); otherwise this
  // plane's own cursor reads them (planes stored one after another).
  BitReader* reader = nullptr;
  for (int p : {plane, int{kPlaneY}, int{kPlaneC1}, int{kPlaneC2}}) {
    if (planes_[p].cursor && planes_[p].cursor->Holds(start)) {
      reader = planes_[p].cursor.get();
      break;
    }
  }
  if (!reader) {
    if (!ps.cursor) {
      // Made on first need: streams in the usual order never need one.
      std::unique_ptr<BitReader> cursor(
          new (std::nothrow) BitReader(source_, config_.begin, config_.end, kCursorChunk));
      if (!cursor || !cursor->Allocated()) return Status::kNoMemory;
      ps.cursor = std::move(cursor);
    }
    reader = ps.cursor.get();
  }
  if (reader->Position() != start) reader->Seek(start);
  ++stats_.redecoded;
  *present = reader->DecodeCodes(*ps.table, ps.samples, out);
  if (!*present) memset(out, 0, ps.samples);
  return Status::kOk;
}

}  // namespace pcd
