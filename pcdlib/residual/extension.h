// The Image Pac Extension: 64Base (6144 x 4096), a fourth residual level
// kept in files beside the Image Pac, predicted from its final 16Base
// planes. On a disc it lies in PHOTO_CD/IPE/<stem>/64BASE/ (the stem of
// the Image Pac's name): a descriptor, INFO.IC, and the record files it
// lists (extension_files.h finds and opens them).
//
// INFO.IC (integers big-endian, offsets in bytes from its start):
//   44  u32  D, the layer descriptions      48  u32  F, the file-name list
//   56  u32  T, the Huffman tables (one per layer, back to back)
// At D a u16 layer count (1: luma only, 3: Y, C1, C2), then one description
// per layer, the first at D + 2, each next `len` bytes after the one before:
//    0 u16 len    4 u16 width    6 u16 height (of the coded area, in the
//    plane's own samples and rows)    8 u16 column offset (luma columns)
//   10 u32 L, residuals per record    14 u32 offset of the pointer table
// At F a u16 count of names, then 16-byte entries: a NUL-padded 8.3 name
// of 12 bytes and a u32 size. A pointer table holds one 6-byte entry per
// record of the layer, (width / L) a row, rows top to bottom: a u16 index
// into the name list, a u32 byte offset in that file where the record's
// sync starts.
//
// A record: a sync on a byte boundary (23 one-bits, a zero), a 24-bit
// header plane * 2^20 + row * 2^6 + sequence * 2 (plane 0 Y, 1 C1, 2 C2;
// the row in the plane's own lines; the sequence s puts its L residuals at
// columns offset + s L of the row, offset / 2 + s L for chroma), then L
// codes of its layer's table (the Image Pac's table format), zero bits to
// the next byte.
//
// Everything here is checked against the descriptor's size before it is
// used; a descriptor that does not hold together is refused as a whole
// (there is then no 64Base), while damage in the record files is contained
// to the records it touches (extension_residuals.h).
#ifndef PCDLIB_RESIDUAL_EXTENSION_H_
#define PCDLIB_RESIDUAL_EXTENSION_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "core/byte_source.h"
#include "core/status.h"
#include "platform/pcd_library.h"
#include "residual/huffman.h"

namespace pcd {

// The ladder's doubling one step past its top rung.
constexpr int k64BaseWidth = PcdRungWidth(kPcdRungCount);
constexpr int k64BaseHeight = PcdRungHeight(kPcdRungCount);
constexpr int kExtensionMaxLayers = 3;
constexpr int kExtensionMaxFiles = 10;
constexpr int kExtensionNameBytes = 12;
// The most records one row of a layer can have: the sequence field's range.
constexpr int kExtensionMaxSequences = 16;
// A pointer entry's file index for an entry that names no listed file.
constexpr uint8_t kNoExtensionFile = 0xFF;

// "luma", "C1", "C2": layer `i` in words, for the trace.
const char* ExtensionLayerName(int i);

// Opens the files an extension lists, by their names as listed.
class ExtensionFiles {
 public:
  virtual ~ExtensionFiles() = default;
  // The file listed as `name` (a plain file name, checked: no folder, no
  // drive), or null with `*status` set when it cannot be opened.
  virtual std::unique_ptr<ByteSource> Open(const char* name, Status* status) = 0;
};

// Why a descriptor was refused: a sentence for the trace and for the host.
struct ExtensionProblem {
  uint64_t at = ~uint64_t{0};  // byte of INFO.IC, or ~0 for none
  char text[112] = "";         // short enough for "no 64Base: ..." and a byte number after it
};

struct ExtensionLayer {
  int plane = 0;         // 0 Y, 1 C1, 2 C2: what its records' headers say
  int width = 0;         // coded samples a row, in the plane's own samples
  int height = 0;        // coded rows, in the plane's own rows
  int columnOffset = 0;  // first coded column, in luma columns
  int sequenceLength = 0;
  int perRow = 0;        // records a row: width / sequenceLength
  uint32_t records = 0;  // entries of the pointer table: perRow * height
  uint32_t pointerTable = 0;
  // First coded sample of a row of the plane (chroma: half the offset).
  int FirstColumn() const { return plane == 0 ? columnOffset : columnOffset / 2; }
};

// One pointer entry: which listed file, and the byte there.
struct ExtensionPointer {
  uint8_t file = kNoExtensionFile;
  uint32_t offset = 0;
};

class Extension {
 public:
  // Parses the descriptor `info` (read now, not kept) and keeps `files` to
  // open the record files with. Null with `*status` kCorrupt (or kTruncated,
  // kNoMemory, kIoError) when it does not hold together; `problem` then says
  // why.
  static std::unique_ptr<Extension> Parse(ByteSource* info, std::unique_ptr<ExtensionFiles> files,
                                          Status* status, ExtensionProblem* problem);

  int Layers() const { return layers_; }
  const ExtensionLayer& Layer(int i) const { return layer_[i]; }
  const HuffmanDecoder& Table(int i) const { return table_[i]; }
  int FileCount() const { return fileCount_; }
  const char* FileName(int k) const { return names_[k]; }
  uint32_t ListedBytes(int k) const { return listedBytes_[k]; }
  ExtensionFiles* Files() const { return files_.get(); }

  // Entries of layer `i`'s pointer table that are kept: those of the rows
  // inside the plane (a table may declare more).
  uint32_t HeldPointers(int i) const { return held_[i]; }
  // Entry `index` (< HeldPointers(i)) of layer `i`: file kNoExtensionFile
  // when it names no listed file.
  ExtensionPointer Pointer(int i, uint32_t index) const {
    return {pointerFile_[i][index], pointerOffset_[i][index]};
  }

 private:
  Extension() = default;
  Status ParseLayers(ByteSource* info, uint64_t size, ExtensionProblem* problem);
  Status ParseNames(ByteSource* info, uint64_t size, ExtensionProblem* problem);
  Status ParseTables(ByteSource* info, uint64_t size, ExtensionProblem* problem);
  Status ReadPointers(ByteSource* info, uint64_t size, ExtensionProblem* problem);

  int layers_ = 0;
  ExtensionLayer layer_[kExtensionMaxLayers];
  HuffmanDecoder table_[kExtensionMaxLayers];
  uint32_t descriptions_ = 0, nameList_ = 0, tables_ = 0;
  int fileCount_ = 0;
  char names_[kExtensionMaxFiles][kExtensionNameBytes + 1] = {};
  uint32_t listedBytes_[kExtensionMaxFiles] = {};
  uint32_t held_[kExtensionMaxLayers] = {};
  std::unique_ptr<uint8_t[]> pointerFile_[kExtensionMaxLayers];
  std::unique_ptr<uint32_t[]> pointerOffset_[kExtensionMaxLayers];
  std::unique_ptr<ExtensionFiles> files_;
};

}  // namespace pcd

#endif  // PCDLIB_RESIDUAL_EXTENSION_H_
