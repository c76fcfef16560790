#include "residual/extension_residuals.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>

namespace pcd {

namespace {

constexpr size_t kWindowBytes = 16384;
// Zero bytes a pointer may point at before its record's sync.
constexpr int kMostZerosBeforeSync = 2048;
// Damaged records traced one by one per layer; the rest are counted.
constexpr int kTracedRecords = 8;
constexpr uint32_t kSync = 0xFFFFFE;

int LayerOf(int plane) {
  switch (plane) {
    case kPlaneY: return 0;
    case kPlaneC1: return 1;
    case kPlaneC2: return 2;
  }
  return -1;
}

}  // namespace

ExtensionResiduals::ExtensionResiduals(const Extension* extension, Trace* trace,
                                       ResidualDamage* damage)
    : extension_(extension), trace_(trace), damage_(damage) {}

Status ExtensionResiduals::Init() {
  const Extension& ext = *extension_;
  uint32_t missing = 0, cut = 0;
  for (int k = 0; k < ext.FileCount(); ++k) {
    Status status = Status::kOk;
    files_[k].source = ext.Files()->Open(ext.FileName(k), &status);
    if (status == Status::kNoMemory) return status;
    if (!files_[k].source) {
      missing |= 1u << k;
      TraceRepaired(trace_, Status::kTruncated, kNoOffset,
                    "64Base: %s cannot be opened; the rows it holds keep their prediction",
                    ext.FileName(k));
      continue;
    }
    files_[k].size = files_[k].source->Size();
    if (files_[k].size < ext.ListedBytes(k)) {
      cut |= 1u << k;
      TraceRepaired(trace_, Status::kTruncated, kNoOffset,
                    "64Base: %s holds %llu bytes, its list entry says %u", ext.FileName(k),
                    static_cast<unsigned long long>(files_[k].size), ext.ListedBytes(k));
    }
  }
  int pastFile = 0;
  for (int i = 0; i < ext.Layers(); ++i) {
    noted_[i].reset(new (std::nothrow) uint8_t[(ext.HeldPointers(i) + 7) / 8]());
    if (!noted_[i]) return Status::kNoMemory;
    int layerPast = 0;
    uint32_t first = 0;
    for (uint32_t e = 0; e < ext.HeldPointers(i); ++e) {
      const ExtensionPointer p = ext.Pointer(i, e);
      if (p.file != kNoExtensionFile && (missing & (1u << p.file)) != 0) continue;
      if (p.file != kNoExtensionFile && p.offset < files_[p.file].size) continue;
      if (layerPast++ == 0) first = e;
    }
    if (layerPast > 0) {
      const ExtensionPointer p = ext.Pointer(i, first);
      if (p.file == kNoExtensionFile) {
        TraceRepaired(trace_, Status::kCorrupt, kNoOffset,
                      "64Base: %d pointers of the %s layer name no listed file or lie past the "
                      "end of theirs (the first, entry %u, names no listed file)",
                      layerPast, ExtensionLayerName(i), first);
      } else {
        TraceRepaired(trace_, Status::kTruncated, kNoOffset,
                      "64Base: %d pointers of the %s layer name no listed file or lie past the "
                      "end of theirs (the first, entry %u: %s byte %u, of %llu)",
                      layerPast, ExtensionLayerName(i), first, ext.FileName(p.file), p.offset,
                      static_cast<unsigned long long>(files_[p.file].size));
      }
    }
    pastFile += layerPast;
  }
  if (damage_ != nullptr) {
    damage_->filesMissing |= missing;
    damage_->filesCut |= cut;
    if (pastFile > damage_->pointersPastFile) damage_->pointersPastFile = pastFile;
    if (cut != 0) damage_->endedEarly = true;
  }
  ranOut_ = cut != 0;
  return Status::kOk;
}

Status ExtensionResiduals::ReadLine(int plane, int line, uint8_t* out, bool* present) {
  *present = false;
  const int layer = LayerOf(plane);
  const int planeRows = layer == 0 ? k64BaseHeight : k64BaseHeight / 2;
  if (layer < 0 || line < 0 || line >= planeRows) return Status::kBadArgument;
  const int samples = layer == 0 ? k64BaseWidth : k64BaseWidth / 2;
  memset(out, 0, samples);
  if (layer >= extension_->Layers()) {
    *present = true;  // not coded: nothing of it is missing
    return Status::kOk;
  }
  const ExtensionLayer& l = extension_->Layer(layer);
  if (line >= l.height) {
    *present = true;
    return Status::kOk;
  }
  uint32_t applied = 0;
  const uint32_t first = static_cast<uint32_t>(line) * static_cast<uint32_t>(l.perRow);
  for (int s = 0; s < l.perRow; ++s) {
    Status status = Status::kOk;
    int sequence = -1;
    if (ReadRecord(layer, line, first + s, out, &sequence, &status)) applied |= 1u << sequence;
    if (!Ok(status)) return status;
  }
  *present = applied == (1u << l.perRow) - 1;
  return Status::kOk;
}

bool ExtensionResiduals::ReadRecord(int layer, int line, uint32_t index, uint8_t* residuals,
                                    int* sequence, Status* status) {
  const Extension& ext = *extension_;
  const ExtensionLayer& l = ext.Layer(layer);
  const ExtensionPointer p = ext.Pointer(layer, index);
  const int record = static_cast<int>(index % l.perRow) + 1;
  // Pointers that name no file, one that cannot be opened or a place past
  // the end of theirs were found out at Init.
  if (p.file == kNoExtensionFile) return false;
  File& file = files_[p.file];
  if (!file.source || p.offset >= file.size) return false;
  Cursor& cursor = cursors_[layer];
  if (cursor.file != p.file) {
    cursor.file = -1;
    cursor.bits.reset(new (std::nothrow) BitReader(file.source.get(), 0, file.size, kWindowBytes));
    if (!cursor.bits || !cursor.bits->Allocated()) {
      cursor.bits.reset();
      *status = Status::kNoMemory;
      return false;
    }
    cursor.file = p.file;
  }
  BitReader& bits = *cursor.bits;
  bits.Seek(uint64_t{p.offset} * 8);
  for (int zeros = 0;
       zeros < kMostZerosBeforeSync && bits.Position() + 8 <= bits.LimitBits() && bits.Peek(8) == 0;
       ++zeros) {
    bits.Skip(8);
  }
  const uint64_t syncByte = bits.Position() / 8;
  if (bits.Position() + 48 > bits.LimitBits() || bits.Peek(24) != kSync) {
    Drop(layer, index, p.file, syncByte, "no record at the pointer of row %d, record %d", line,
         record);
    return false;
  }
  bits.Skip(24);
  const uint32_t header = bits.Peek(24);
  bits.Skip(24);
  const int plane = static_cast<int>(header >> 20);
  const int row = static_cast<int>((header >> 6) & 0x3FFF);
  // Five bits: with the bit above the sequence set it names none a row has.
  const int s = static_cast<int>((header >> 1) & 0x1F);
  if (plane != l.plane || row != line || s >= l.perRow) {
    Drop(layer, index, p.file, syncByte,
         "the pointer of row %d, record %d finds one of plane %d, row %d, sequence %d", line,
         record, plane, row, s);
    return false;
  }
  uint8_t* out = residuals + l.FirstColumn() + s * l.sequenceLength;
  if (!bits.DecodeCodes(ext.Table(layer), l.sequenceLength, out)) {
    memset(out, 0, l.sequenceLength);
    const bool cut = bits.Overrun();
    if (cut) {
      ranOut_ = true;
      if (damage_ != nullptr) {
        damage_->filesCut |= 1u << p.file;
        damage_->endedEarly = true;
      }
    }
    Drop(layer, index, p.file, syncByte, "record of row %d, sequence %d: its codes %s", line, s,
         cut ? "run past the end of the file" : "match no code");
    return false;
  }
  *sequence = s;
  return true;
}

void ExtensionResiduals::Drop(int layer, uint32_t index, int file, uint64_t byte,
                              const char* format, ...) {
  uint8_t& bits = noted_[layer][index / 8];
  const uint8_t bit = static_cast<uint8_t>(1u << (index % 8));
  if ((bits & bit) != 0) return;  // counted and traced when first read
  bits |= bit;
  ++dropped_;
  if (trace_ == nullptr || !trace_->On() || traced_[layer] >= kTracedRecords) return;
  ++traced_[layer];
  char what[128];
  va_list args;
  va_start(args, format);
  vsnprintf(what, sizeof what, format, args);
  va_end(args);
  what[sizeof what - 1] = '\0';
  TraceRepaired(trace_, Status::kCorrupt, kNoOffset, "64Base %s: %s byte %llu: %s; not applied",
                ExtensionLayerName(layer), extension_->FileName(file),
                static_cast<unsigned long long>(byte), what);
}

void ExtensionResiduals::ReportRowsMissing(int missing, int rows, const char* what) const {
  int traced = 0;
  for (int t : traced_) traced += t;
  TraceRepaired(trace_, ranOut_ ? Status::kTruncated : Status::kCorrupt, kNoOffset,
                "64Base: %d of %d %s rows made without all their residuals, predicted there; "
                "%d damaged record%s in all (%d traced one by one)",
                missing, rows, what, dropped_, dropped_ == 1 ? "" : "s", traced);
}

}  // namespace pcd
