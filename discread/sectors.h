// Disc sectors as images hold them, and the map from disc addresses to the
// bytes of the image's files.
//
// A disc is a run of 2048-byte user-data sectors, numbered from 0 (the
// logical block address, LBA; the address written in a raw sector's header
// is minutes, seconds and frames in BCD, LBA + 150 frames). Images keep each
// sector in one of four layouts (the Layout table below):
//   2048  the user data only (.iso; MODE1/2048 in a cue sheet)
//   2336  Mode 2 without sync and header: the 8-byte sub-header (file,
//         channel, sub-mode, coding, then the same four bytes again), the
//         data at byte 8
//   2352  the whole raw sector: sync 00 FF*10 00, the address (3 bytes BCD),
//         the mode byte at 15; Mode 1 data at 16; Mode 2 the sub-header at
//         16 and Form 1 data at 24 (sub-mode bit 0x20 marks Form 2, 2324
//         bytes of data with no error correction, never part of a file we
//         read); Mode 0 an empty sector
//   2448  a raw sector followed by 96 bytes of sub-channel
// The EDC and ECC bytes of raw sectors are not checked.
//
// A SectorMap says where each disc sector an image holds lies: a list of
// runs, each a stretch of consecutive addresses at consecutive sectors of
// one file. Raw layouts carry each sector's address, so their runs are
// found from the headers (a two-session .bin with the gap between its
// sessions left out holds two runs); the others are placed by the caller.
#ifndef DISCREAD_SECTORS_H_
#define DISCREAD_SECTORS_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "discread/byte_source.h"
#include "discread/file_system.h"

namespace discread {

constexpr int kSectorData = 2048;

enum class Layout : uint8_t { k2048, k2336, k2352, k2448 };

struct LayoutFacts {
  Layout layout;
  int bytes;    // bytes per sector in the image
  bool synced;  // each sector starts with a sync pattern and its address
  const char* name;
};
const LayoutFacts& FactsOf(Layout layout);
// Every layout, the synced ones first.
const std::vector<LayoutFacts>& AllLayouts();

// The disc address a synced sector's header gives (-150 for 00:00:00),
// false when it has no sync pattern or the address is not BCD.
bool HeaderAddress(const uint8_t* sector, int64_t* lba);

// What one sector of the image holds.
enum class SectorKind {
  kData,    // user data at `dataOffset`
  kZero,    // nothing: every byte zero (an unreadable sector of a rescued
            // copy, or a pregap), or a Mode 0 sector: reads as 2048 zeros
  kNoSync,  // a synced layout's sector without sync pattern that is not all zeros
  kForm2,   // a Mode 2 Form 2 sector
  kBadMode  // a mode byte other than 0, 1, 2
};
struct SectorFacts {
  SectorKind kind;
  int dataOffset;
};
SectorFacts ExamineSector(const uint8_t* sector, Layout layout);

struct Run {
  uint32_t firstLba = 0;
  uint32_t count = 0;
  uint32_t file = 0;  // index into SectorMap::files
  Layout layout = Layout::k2048;
  uint64_t offset = 0;  // byte of the run's first sector in its file
};

class SectorMap {
 public:
  // The image's files, by path; runs name them by index.
  std::vector<std::string> files;

  void Add(const Run& run) { runs_.push_back(run); }
  // Sorts the runs; false, with `overlap` in words, when two claim one
  // address.
  bool Finish(std::string* overlap);

  const std::vector<Run>& Runs() const { return runs_; }
  // The run holding `lba`, or null.
  const Run* Find(uint32_t lba) const;
  // One past the highest address held (0 for an empty map).
  uint32_t End() const;
  // Whether every sector of [lba, lba + count) is held; when not, the first
  // that is not.
  bool Holds(uint32_t lba, uint32_t count, uint32_t* firstMissing) const;

 private:
  std::vector<Run> runs_;
};

// Finds the runs of `count` sectors of synced `layout` starting at byte
// `offset` of `file` (index `fileIndex`) from their headers, and adds them
// to `map`. Sectors without a readable header (zeros, damage) belong to the
// run before them, or to the first run when they lead. False, with
// `problem`, when no sector near the start carries a header.
bool AddSyncedRuns(ByteSource* file, uint32_t fileIndex, Layout layout, uint64_t offset,
                   uint32_t count, SectorMap* map, std::string* problem);

// Reads user data of the sectors a map holds. Each reader opens the image's
// files for itself, so that each thread can have its own.
class SectorReader {
 public:
  SectorReader(std::shared_ptr<const SectorMap> map, FileSystem* files);
  ~SectorReader();
  SectorReader(const SectorReader&) = delete;
  SectorReader& operator=(const SectorReader&) = delete;

  const SectorMap& Map() const { return *map_; }

  // Copies the user data of `count` sectors from `lba` into `out` (2048
  // bytes each). False, with `problem` saying which sector and why, when
  // one is not held, cannot be read, is Form 2 or carries another address.
  bool Read(uint32_t lba, uint32_t count, uint8_t* out, std::string* problem);
  // Whether sector `lba` is a Form 2 sector (false when it cannot be read:
  // Read says why).
  bool IsForm2(uint32_t lba);

 private:
  ByteSource* File(uint32_t index, std::string* problem);
  bool ReadInRun(const Run& run, uint32_t lba, uint32_t count, uint8_t* out, std::string* problem);

  std::shared_ptr<const SectorMap> map_;
  FileSystem* fileSystem_;
  std::vector<std::unique_ptr<ByteSource>> open_;
  std::vector<uint8_t> raw_;
};

// "sector 5003" with the place in the image that holds it, for messages.
std::string DescribeSector(const SectorMap& map, uint32_t lba);

}  // namespace discread

#endif  // DISCREAD_SECTORS_H_
