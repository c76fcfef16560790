#include "residual/extension.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>

namespace pcd {

namespace {

constexpr uint32_t kHeaderBytes = 60;
constexpr uint32_t kDescriptionsField = 44;
constexpr uint32_t kNamesField = 48;
constexpr uint32_t kTablesField = 56;
// The fields of a description this reader uses end here.
constexpr uint32_t kDescriptionBytes = 18;
constexpr uint32_t kNameEntryBytes = 16;
constexpr uint32_t kPointerBytes = 6;
// Pointer entries read at a time.
constexpr uint32_t kPointerChunk = 512;

uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) { return (Be16(p) << 16) | Be16(p + 2); }

Status Problem(ExtensionProblem* problem, Status status, uint64_t at, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

Status Problem(ExtensionProblem* problem, Status status, uint64_t at, const char* format, ...) {
  if (problem != nullptr) {
    problem->at = at;
    va_list args;
    va_start(args, format);
    vsnprintf(problem->text, sizeof problem->text, format, args);
    va_end(args);
    problem->text[sizeof problem->text - 1] = '\0';
  }
  return status;
}

// Reads `n` bytes at `offset` of `info`, which holds `size`: kTruncated when
// they are not all there.
Status ReadExactly(ByteSource* info, uint64_t size, uint64_t offset, size_t n, uint8_t* out,
                   const char* what, ExtensionProblem* problem) {
  if (offset > size || n > size - offset) {
    return Problem(problem, Status::kTruncated, offset, "INFO.IC ends inside %s (%llu bytes)", what,
                   static_cast<unsigned long long>(size));
  }
  if (info->ReadAt(offset, out, n) != n) {
    return Problem(problem, Status::kIoError, offset, "INFO.IC cannot be read at %s", what);
  }
  return Status::kOk;
}

// A listed name is used as a file name in the extension's folder: it may
// hold no folder, drive or other path of its own. Trailing blanks, which
// some writers pad with, are dropped.
bool PlainName(char* name) {
  size_t n = strlen(name);
  while (n > 0 && name[n - 1] == ' ') name[--n] = '\0';
  if (n == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c <= ' ' || c >= 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

}  // namespace

const char* ExtensionLayerName(int i) {
  static const char* const kNames[kExtensionMaxLayers] = {"luma", "C1", "C2"};
  return i >= 0 && i < kExtensionMaxLayers ? kNames[i] : "no";
}

std::unique_ptr<Extension> Extension::Parse(ByteSource* info, std::unique_ptr<ExtensionFiles> files,
                                            Status* status, ExtensionProblem* problem) {
  std::unique_ptr<Extension> ext(new (std::nothrow) Extension());
  if (!ext) {
    *status = Status::kNoMemory;
    return nullptr;
  }
  const uint64_t size = info->Size();
  uint8_t header[kHeaderBytes];
  *status = ReadExactly(info, size, 0, sizeof header, header, "its header", problem);
  if (!Ok(*status)) return nullptr;
  ext->descriptions_ = Be32(header + kDescriptionsField);
  ext->nameList_ = Be32(header + kNamesField);
  ext->tables_ = Be32(header + kTablesField);
  *status = ext->ParseLayers(info, size, problem);
  if (Ok(*status)) *status = ext->ParseNames(info, size, problem);
  if (Ok(*status)) *status = ext->ParseTables(info, size, problem);
  if (Ok(*status)) *status = ext->ReadPointers(info, size, problem);
  if (!Ok(*status)) return nullptr;
  ext->files_ = std::move(files);
  return ext;
}

Status Extension::ParseLayers(ByteSource* info, uint64_t size, ExtensionProblem* problem) {
  uint8_t count[2];
  Status status = ReadExactly(info, size, descriptions_, 2, count, "its layer count", problem);
  if (!Ok(status)) return status;
  layers_ = static_cast<int>(Be16(count));
  if (layers_ != 1 && layers_ != 3) {
    return Problem(problem, Status::kCorrupt, descriptions_,
                   "INFO.IC describes %d layers; a 64Base extension has 1 (luma) or 3", layers_);
  }
  uint64_t at = uint64_t{descriptions_} + 2;
  for (int i = 0; i < layers_; ++i) {
    uint8_t d[kDescriptionBytes];
    status = ReadExactly(info, size, at, sizeof d, d, "a layer description", problem);
    if (!Ok(status)) return status;
    ExtensionLayer& l = layer_[i];
    l.plane = i;
    l.width = static_cast<int>(Be16(d + 4));
    l.height = static_cast<int>(Be16(d + 6));
    l.columnOffset = static_cast<int>(Be16(d + 8));
    const uint32_t length = Be32(d + 10);
    l.pointerTable = Be32(d + 14);
    const int planeWidth = i == 0 ? k64BaseWidth : k64BaseWidth / 2;
    const char* name = ExtensionLayerName(i);
    if (l.width == 0 || l.height == 0 || length == 0 || length > uint32_t(l.width) ||
        l.width % length != 0 || l.width / length > kExtensionMaxSequences) {
      return Problem(problem, Status::kCorrupt, at,
                     "INFO.IC: the %s layer's %d x %d samples do not split into records of %u "
                     "(at most %d a row)",
                     name, l.width, l.height, length, kExtensionMaxSequences);
    }
    if (l.FirstColumn() + l.width > planeWidth) {
      return Problem(problem, Status::kCorrupt, at,
                     "INFO.IC: the %s layer's %d columns from column %d pass the plane's %d", name,
                     l.width, l.FirstColumn(), planeWidth);
    }
    l.sequenceLength = static_cast<int>(length);
    l.perRow = l.width / l.sequenceLength;
    l.records = static_cast<uint32_t>(l.perRow) * static_cast<uint32_t>(l.height);
    if (l.pointerTable > size || uint64_t{l.records} * kPointerBytes > size - l.pointerTable) {
      return Problem(problem, Status::kTruncated, l.pointerTable,
                     "INFO.IC ends inside the %s layer's table of %u pointers", name, l.records);
    }
    const uint32_t len = Be16(d);
    if (len < kDescriptionBytes && i + 1 < layers_) {
      return Problem(problem, Status::kCorrupt, at,
                     "INFO.IC: the %s layer's description says the next starts %u bytes on", name,
                     len);
    }
    at += len;
  }
  return Status::kOk;
}

Status Extension::ParseNames(ByteSource* info, uint64_t size, ExtensionProblem* problem) {
  uint8_t count[2];
  Status status = ReadExactly(info, size, nameList_, 2, count, "its file-name count", problem);
  if (!Ok(status)) return status;
  fileCount_ = static_cast<int>(Be16(count));
  if (fileCount_ < layers_ || fileCount_ > kExtensionMaxFiles) {
    return Problem(problem, Status::kCorrupt, nameList_,
                   "INFO.IC lists %d files for %d layers (at most %d)", fileCount_, layers_,
                   kExtensionMaxFiles);
  }
  uint8_t entries[kExtensionMaxFiles * kNameEntryBytes];
  status = ReadExactly(info, size, uint64_t{nameList_} + 2, fileCount_ * kNameEntryBytes, entries,
                       "its file names", problem);
  if (!Ok(status)) return status;
  for (int k = 0; k < fileCount_; ++k) {
    const uint8_t* e = entries + k * kNameEntryBytes;
    memcpy(names_[k], e, kExtensionNameBytes);
    names_[k][kExtensionNameBytes] = '\0';
    listedBytes_[k] = Be32(e + kExtensionNameBytes);
    if (!PlainName(names_[k])) {
      return Problem(problem, Status::kCorrupt, nameList_ + 2 + k * kNameEntryBytes,
                     "INFO.IC: file name %d is not a plain file name", k + 1);
    }
  }
  return Status::kOk;
}

Status Extension::ParseTables(ByteSource* info, uint64_t size, ExtensionProblem* problem) {
  if (tables_ >= size) {
    return Problem(problem, Status::kTruncated, tables_,
                   "INFO.IC ends before its Huffman tables (at byte %u)", tables_);
  }
  uint8_t bytes[kExtensionMaxLayers * kMaxHuffmanTableBytes];
  uint64_t avail = size - tables_;
  const uint64_t room = uint64_t(layers_) * kMaxHuffmanTableBytes;
  if (avail > room) avail = room;
  if (info->ReadAt(tables_, bytes, static_cast<size_t>(avail)) != avail) {
    return Problem(problem, Status::kIoError, tables_, "INFO.IC cannot be read at its tables");
  }
  size_t used = 0;
  for (int i = 0; i < layers_; ++i) {
    size_t n = 0;
    HuffmanProblem why;
    const Status status =
        table_[i].Parse(bytes + used, static_cast<size_t>(avail) - used, &n, &why);
    if (status == Status::kNoMemory) return status;
    if (!Ok(status)) {
      return Problem(problem, status, tables_ + used + why.at, "INFO.IC: the %s Huffman table: %s",
                     ExtensionLayerName(i), why.what);
    }
    used += n;
  }
  return Status::kOk;
}

Status Extension::ReadPointers(ByteSource* info, uint64_t size, ExtensionProblem* problem) {
  for (int i = 0; i < layers_; ++i) {
    const ExtensionLayer& l = layer_[i];
    // Rows past the plane have nowhere to go; their entries are not kept.
    const int planeRows = i == 0 ? k64BaseHeight : k64BaseHeight / 2;
    const uint32_t rows = l.height < planeRows ? l.height : planeRows;
    held_[i] = rows * static_cast<uint32_t>(l.perRow);
    pointerFile_[i].reset(new (std::nothrow) uint8_t[held_[i]]);
    pointerOffset_[i].reset(new (std::nothrow) uint32_t[held_[i]]);
    if (!pointerFile_[i] || !pointerOffset_[i]) return Status::kNoMemory;
    uint8_t chunk[kPointerChunk * kPointerBytes];
    for (uint32_t first = 0; first < held_[i]; first += kPointerChunk) {
      const uint32_t n = held_[i] - first < kPointerChunk ? held_[i] - first : kPointerChunk;
      const Status status =
          ReadExactly(info, size, uint64_t{l.pointerTable} + uint64_t{first} * kPointerBytes,
                      n * kPointerBytes, chunk, "a pointer table", problem);
      if (!Ok(status)) return status;
      for (uint32_t e = 0; e < n; ++e) {
        const uint8_t* p = chunk + e * kPointerBytes;
        const uint32_t file = Be16(p);
        pointerFile_[i][first + e] =
            file < uint32_t(fileCount_) ? static_cast<uint8_t>(file) : kNoExtensionFile;
        pointerOffset_[i][first + e] = Be32(p + 2);
      }
    }
  }
  return Status::kOk;
}

}  // namespace pcd
