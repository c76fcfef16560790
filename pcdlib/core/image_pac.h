// An opened Image Pac: the checked header facts of one .pcd file and access
// to its three plain levels. This is the parsed file that every level
// decoder starts from; the residual levels (4Base, 16Base) are read by
// pcdlib/residual from the same ByteSource.
//
// File facts used here (offsets in bytes, sectors of 2048 bytes):
//   0x800       "PCD_IPI" signature of the Image Pack Information sector
//   0xE02       attribute byte: bits 0-1 rotation needed for display
//               (0 none, 1 turn 90 degrees counter-clockwise, 2 half turn,
//               3 turn 90 degrees clockwise); bits 2-3 highest resolution
//               stored (0 Base, 1 4Base, 2 16Base)
//   0xE03-0xE04 stop4, the big-endian number of the sector after the
//               4Base stream's (0xE05-0xE06, stop16, is not needed: the
//               16Base level is found from where 4Base ends)
//   sector 4    Base/16 (192 x 128), sector 23 Base/4 (384 x 256),
//   sector 96   Base (768 x 512); each stored as row pairs: two luma rows,
//               then one row of each chroma plane at half width.
#ifndef PCDLIB_CORE_IMAGE_PAC_H_
#define PCDLIB_CORE_IMAGE_PAC_H_

#include <stdint.h>

#include <memory>

#include "core/byte_source.h"
#include "core/plain_damage.h"
#include "core/status.h"
#include "core/trace.h"
#include "core/ycc_source.h"

namespace pcd {

constexpr int kSectorBytes = 2048;
constexpr uint64_t kSignatureOffset = 0x800;
constexpr char kSignature[] = "PCD_IPI";
constexpr uint64_t kAttributeOffset = 0xE02;  // then stop4, big-endian

// The plain levels, in ladder order. Rung k of the library's ladder is
// 96 * 2^k by 64 * 2^k; plain level i is rung i + 1.
enum PlainLevel : int {
  kBase16 = 0,  // 192 x 128
  kBase4 = 1,   // 384 x 256
  kBase = 2,    // 768 x 512
};
constexpr int kPlainLevelCount = 3;

struct PlainLevelGeometry {
  int width;
  int height;
  int firstSector;
};
PlainLevelGeometry GetPlainLevelGeometry(PlainLevel level);

// Smallest file that holds the Base image: sectors 0 to 383.
constexpr uint64_t kMinImagePacBytes = (96 + 288) * uint64_t{kSectorBytes};
// Smallest file that opens: one that holds Base/16, sectors 0 to 21. A file
// cut after that (a copy of a failing disc) serves the plain levels it
// holds whole.
constexpr uint64_t kMinOpenBytes = (4 + 18) * uint64_t{kSectorBytes};

// The byte after the end of plain level `level`'s data.
uint64_t PlainLevelEnd(PlainLevel level);
// "Base/16", "Base/4", "Base".
const char* PlainLevelName(PlainLevel level);

class ImagePac {
 public:
  // Checks the signature and that the file is long enough for Base/16 (the
  // levels it holds whole are served; see Holds), and reads the attribute
  // block. Returns null with Status::kNotAnImagePac (or kIoError) for
  // anything else: an empty file, a shorter one, a wrong signature. Takes ownership of `source`.
  // `trace`, when given, hears why, and is kept for everything read from this file later (it must
  // outlive the ImagePac and all that reads from it).
  static std::unique_ptr<ImagePac> Open(std::unique_ptr<ByteSource> source, Status* status,
                                        Trace* trace = nullptr);

  ByteSource* Source() const { return source_.get(); }
  Trace* GetTrace() const { return trace_; }
  uint64_t FileSize() const { return fileSize_; }
  uint8_t Attribute() const { return attribute_; }
  // Attribute bits 0-1: the turn that makes the stored picture upright.
  int Rotation() const { return attribute_ & 3; }
  uint16_t Stop4() const { return stop4_; }

  // Whether the file holds plain level `level` whole.
  bool Holds(PlainLevel level) const { return fileSize_ >= PlainLevelEnd(level); }
  // The largest plain level the file holds whole.
  PlainLevel LargestHeld() const;

  // A row source over one plain level, reading row pairs lazily in chunks:
  // two for the output stage's rows, or, for a pass that reads each whole
  // row pair once top to bottom (YccSource::StoredPair, `reading`
  // kOnePass), one twice the size, in half as many reads; kNotHeld for a
  // level the file does not hold whole. Sectors of the level's pixel data
  // that hold nothing but zeros are lost data (see core/plain_damage.h):
  // with `repair` the rows they touch are rebuilt from the level below,
  // enlarged by the standard 2x up-sampler (Base/16's from Base/4,
  // reduced); the sectors and the rows rebuilt are noted in `damage` (may
  // be null), which must outlive the source. The source borrows this
  // ImagePac's ByteSource: it must not outlive it. Several sources may be
  // open at once; each keeps its own buffer.
  enum class Reading { kRows, kOnePass };
  std::unique_ptr<YccSource> OpenPlainLevel(PlainLevel level, Status* status,
                                            PlainDamage* damage = nullptr, bool repair = true,
                                            Reading reading = Reading::kRows) const;

 private:
  ImagePac() = default;

  std::unique_ptr<ByteSource> source_;
  Trace* trace_ = nullptr;
  uint64_t fileSize_ = 0;
  uint8_t attribute_ = 0;
  uint16_t stop4_ = 0;
};

// A row source over a 192 x 128 picture stored as Base/16 is (row pairs),
// from byte `firstByte` of `source` on: an overview's thumbnails
// (core/overview.h). Read as it is, never repaired (there is no level to
// repair it from). kNotHeld when the source ends before the picture does.
// Borrows `source` and `trace`, which must outlive it.
std::unique_ptr<YccSource> OpenStoredBase16(ByteSource* source, uint64_t firstByte, Trace* trace,
                                            Status* status);

}  // namespace pcd

#endif  // PCDLIB_CORE_IMAGE_PAC_H_
