#include "discread/sectors.h"

#include <string.h>

#include <algorithm>

namespace discread {
namespace {

const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Sub-mode bit of a Mode 2 sector: Form 2.
constexpr uint8_t kSubModeForm2 = 0x20;

// How many raw sectors a reader reads at once.
constexpr uint32_t kRawChunk = 16;

// How far from the start (or the end) of a synced stretch a header is
// looked for before the stretch is taken to have none.
constexpr uint32_t kHeaderSearch = 2048;

bool Bcd(uint8_t byte, int* value) {
  const int high = byte >> 4, low = byte & 15;
  if (high > 9 || low > 9) return false;
  *value = high * 10 + low;
  return true;
}

bool AllZero(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The stretches of consecutive addresses found among a synced file's
// sectors: from sector `start` (of the stretch being mapped) on, address
// `lba` and counting up.
struct Segment {
  uint32_t start;
  int64_t lba;
};

class HeaderScan {
 public:
  HeaderScan(ByteSource* file, Layout layout, uint64_t offset)
      : file_(file), bytes_(FactsOf(layout).bytes), offset_(offset) {}

  // The address in sector `i`'s header, false when it has none.
  bool At(uint32_t i, int64_t* lba) {
    uint8_t header[16];
    if (!ReadExactly(file_, offset_ + uint64_t{i} * bytes_, header, sizeof header)) return false;
    return HeaderAddress(header, lba);
  }

  // A sector with a header strictly between `lo` and `hi`, the one nearest
  // `middle` first; false when there is none.
  bool Near(uint32_t lo, uint32_t hi, uint32_t middle, uint32_t* found, int64_t* lba) {
    for (uint32_t step = 0;; ++step) {
      const bool up = middle + step < hi, down = middle >= lo + 1 + step && step > 0;
      if (!up && !down) return false;
      if (up && At(middle + step, lba)) {
        *found = middle + step;
        return true;
      }
      if (down && At(middle - step, lba)) {
        *found = middle - step;
        return true;
      }
    }
  }

  // Adds the segments of sectors lo..hi (both with headers, at `lbaLo` and
  // `lbaHi`) to `segments`, joining one that continues the last.
  void Split(uint32_t lo, int64_t lbaLo, uint32_t hi, int64_t lbaHi,
             std::vector<Segment>* segments) {
    if (lbaHi - lbaLo == int64_t{hi} - lo) {
      Push({lo, lbaLo}, segments);
      return;
    }
    uint32_t middle;
    int64_t lbaMiddle;
    if (hi - lo < 2 || !Near(lo, hi, lo + (hi - lo) / 2, &middle, &lbaMiddle)) {
      Push({lo, lbaLo}, segments);
      Push({hi, lbaHi}, segments);
      return;
    }
    Split(lo, lbaLo, middle, lbaMiddle, segments);
    Split(middle, lbaMiddle, hi, lbaHi, segments);
  }

 private:
  static void Push(const Segment& segment, std::vector<Segment>* segments) {
    if (!segments->empty()) {
      const Segment& last = segments->back();
      if (segment.start == last.start) return;
      if (last.lba + (int64_t{segment.start} - last.start) == segment.lba) return;
    }
    segments->push_back(segment);
  }

  ByteSource* file_;
  int bytes_;
  uint64_t offset_;
};

}  // namespace

const std::vector<LayoutFacts>& AllLayouts() {
  static const std::vector<LayoutFacts> layouts = {
      {Layout::k2352, 2352, true, "2352-byte raw sectors"},
      {Layout::k2448, 2448, true, "2448-byte raw sectors with sub-channel"},
      {Layout::k2336, 2336, false, "2336-byte Mode 2 sectors"},
      {Layout::k2048, 2048, false, "2048-byte sectors"},
  };
  return layouts;
}

const LayoutFacts& FactsOf(Layout layout) {
  for (const LayoutFacts& facts : AllLayouts()) {
    if (facts.layout == layout) return facts;
  }
  return AllLayouts().back();
}

bool HeaderAddress(const uint8_t* sector, int64_t* lba) {
  if (memcmp(sector, kSync, sizeof kSync) != 0) return false;
  int minutes, seconds, frames;
  if (!Bcd(sector[12], &minutes) || !Bcd(sector[13], &seconds) || !Bcd(sector[14], &frames)) {
    return false;
  }
  if (seconds >= 60 || frames >= 75) return false;
  *lba = (int64_t{minutes} * 60 + seconds) * 75 + frames - 150;
  return true;
}

SectorFacts ExamineSector(const uint8_t* sector, Layout layout) {
  switch (layout) {
    case Layout::k2048: return {SectorKind::kData, 0};
    case Layout::k2336:
      if (AllZero(sector, 2336)) return {SectorKind::kZero, 0};
      if ((sector[2] & kSubModeForm2) != 0) return {SectorKind::kForm2, 0};
      return {SectorKind::kData, 8};
    case Layout::k2352:
    case Layout::k2448: break;
  }
  if (memcmp(sector, kSync, sizeof kSync) != 0) {
    return {AllZero(sector, 2352) ? SectorKind::kZero : SectorKind::kNoSync, 0};
  }
  switch (sector[15]) {
    case 0: return {SectorKind::kZero, 0};
    case 1: return {SectorKind::kData, 16};
    case 2:
      if ((sector[18] & kSubModeForm2) != 0) return {SectorKind::kForm2, 0};
      return {SectorKind::kData, 24};
    default: return {SectorKind::kBadMode, 0};
  }
}

bool SectorMap::Finish(std::string* overlap) {
  std::sort(runs_.begin(), runs_.end(),
            [](const Run& a, const Run& b) { return a.firstLba < b.firstLba; });
  for (size_t i = 1; i < runs_.size(); ++i) {
    const Run& before = runs_[i - 1];
    if (uint64_t{before.firstLba} + before.count > runs_[i].firstLba) {
      *overlap = "sector " + std::to_string(runs_[i].firstLba) + " is held twice, in " +
                 LastComponent(files[before.file]) + " and in " +
                 LastComponent(files[runs_[i].file]);
      return false;
    }
  }
  return true;
}

const Run* SectorMap::Find(uint32_t lba) const {
  auto after =
      std::upper_bound(runs_.begin(), runs_.end(), lba,
                       [](uint32_t value, const Run& run) { return value < run.firstLba; });
  if (after == runs_.begin()) return nullptr;
  const Run& run = *(after - 1);
  return lba - run.firstLba < run.count ? &run : nullptr;
}

uint32_t SectorMap::End() const {
  return runs_.empty() ? 0 : runs_.back().firstLba + runs_.back().count;
}

bool SectorMap::Holds(uint32_t lba, uint32_t count, uint32_t* firstMissing) const {
  uint64_t at = lba;
  const uint64_t end = uint64_t{lba} + count;
  while (at < end) {
    const Run* run = at <= UINT32_MAX ? Find(static_cast<uint32_t>(at)) : nullptr;
    if (run == nullptr) {
      *firstMissing = static_cast<uint32_t>(std::min<uint64_t>(at, UINT32_MAX));
      return false;
    }
    at = uint64_t{run->firstLba} + run->count;
  }
  return true;
}

bool AddSyncedRuns(ByteSource* file, uint32_t fileIndex, Layout layout, uint64_t offset,
                   uint32_t count, SectorMap* map, std::string* problem) {
  HeaderScan scan(file, layout, offset);
  uint32_t first = 0;
  int64_t firstLba = 0;
  const uint32_t searchEnd = std::min(count, kHeaderSearch);
  while (first < searchEnd && !scan.At(first, &firstLba)) ++first;
  if (first == searchEnd) {
    *problem = "none of its first " + std::to_string(searchEnd) +
               " sectors carries a sync pattern and an address";
    return false;
  }
  uint32_t last = count - 1;
  int64_t lastLba = 0;
  while (last > first && !scan.At(last, &lastLba)) --last;
  if (last == first) lastLba = firstLba;

  std::vector<Segment> segments;
  scan.Split(first, firstLba, last, lastLba, &segments);
  // Sectors before the first header count back from it; those after a
  // segment's last header belong to it up to where the next begins.
  segments.front().lba -= segments.front().start;
  segments.front().start = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const uint32_t end = i + 1 < segments.size() ? segments[i + 1].start : count;
    uint32_t start = segments[i].start;
    int64_t lba = segments[i].lba;
    if (lba < 0) {  // a pregap before the disc's first address
      const int64_t skip = std::min<int64_t>(-lba, end - start);
      start += static_cast<uint32_t>(skip);
      lba += skip;
    }
    if (start >= end || lba > UINT32_MAX - (end - start)) continue;
    Run run;
    run.firstLba = static_cast<uint32_t>(lba);
    run.count = end - start;
    run.file = fileIndex;
    run.layout = layout;
    run.offset = offset + uint64_t{start} * FactsOf(layout).bytes;
    map->Add(run);
  }
  return true;
}

SectorReader::SectorReader(std::shared_ptr<const SectorMap> map, FileSystem* files)
    : map_(std::move(map)), fileSystem_(files), open_(map_->files.size()) {}

SectorReader::~SectorReader() = default;

ByteSource* SectorReader::File(uint32_t index, std::string* problem) {
  if (index >= open_.size()) {
    *problem = "no such image file";
    return nullptr;
  }
  if (!open_[index]) open_[index] = fileSystem_->Open(map_->files[index], problem);
  return open_[index].get();
}

std::string DescribeSector(const SectorMap& map, uint32_t lba) {
  std::string text = "sector " + std::to_string(lba);
  const Run* run = map.Find(lba);
  if (run != nullptr) {
    const uint64_t byte = run->offset + uint64_t{lba - run->firstLba} * FactsOf(run->layout).bytes;
    text += " (" + LastComponent(map.files[run->file]) + " byte " + std::to_string(byte) + ")";
  }
  return text;
}

bool SectorReader::Read(uint32_t lba, uint32_t count, uint8_t* out, std::string* problem) {
  while (count > 0) {
    const Run* run = map_->Find(lba);
    if (run == nullptr) {
      *problem = "sector " + std::to_string(lba) + " is not in the image";
      return false;
    }
    const uint32_t n = std::min(count, run->firstLba + run->count - lba);
    if (!ReadInRun(*run, lba, n, out, problem)) return false;
    lba += n;
    count -= n;
    out += size_t{n} * kSectorData;
  }
  return true;
}

bool SectorReader::ReadInRun(const Run& run, uint32_t lba, uint32_t count, uint8_t* out,
                             std::string* problem) {
  ByteSource* file = File(run.file, problem);
  if (file == nullptr) return false;
  const LayoutFacts& facts = FactsOf(run.layout);
  const uint64_t at = run.offset + uint64_t{lba - run.firstLba} * facts.bytes;
  if (run.layout == Layout::k2048) {
    if (ReadExactly(file, at, out, size_t{count} * kSectorData)) return true;
    const std::string why = file->Problem();
    *problem =
        DescribeSector(*map_, lba) + (why.empty() ? ": the image ends inside it" : ": " + why);
    return false;
  }
  if (raw_.empty()) raw_.resize(size_t{kRawChunk} * 2448);
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(kRawChunk, count - done);
    const size_t bytes = size_t{n} * facts.bytes;
    if (!ReadExactly(file, at + uint64_t{done} * facts.bytes, raw_.data(), bytes)) {
      const std::string why = file->Problem();
      *problem = DescribeSector(*map_, lba + done) +
                 (why.empty() ? ": the image ends inside it" : ": " + why);
      return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* sector = raw_.data() + size_t{i} * facts.bytes;
      const uint32_t address = lba + done + i;
      uint8_t* into = out + size_t{done + i} * kSectorData;
      const SectorFacts found = ExamineSector(sector, run.layout);
      int64_t written = address;
      switch (found.kind) {
        case SectorKind::kData:
          if (facts.synced && (!HeaderAddress(sector, &written) || written != address)) {
            *problem = DescribeSector(*map_, address) + " carries the address of sector " +
                       std::to_string(written);
            return false;
          }
          memcpy(into, sector + found.dataOffset, kSectorData);
          break;
        case SectorKind::kZero: memset(into, 0, kSectorData); break;
        case SectorKind::kNoSync:
          *problem = DescribeSector(*map_, address) + " has no sync pattern";
          return false;
        case SectorKind::kForm2:
          *problem = DescribeSector(*map_, address) + " is a Mode 2 Form 2 sector";
          return false;
        case SectorKind::kBadMode:
          *problem =
              DescribeSector(*map_, address) + " has mode byte " + std::to_string(sector[15]);
          return false;
      }
    }
    done += n;
  }
  return true;
}

bool SectorReader::IsForm2(uint32_t lba) {
  const Run* run = map_->Find(lba);
  if (run == nullptr || run->layout == Layout::k2048) return false;
  std::string problem;
  ByteSource* file = File(run->file, &problem);
  if (file == nullptr) return false;
  const LayoutFacts& facts = FactsOf(run->layout);
  if (raw_.empty()) raw_.resize(size_t{kRawChunk} * 2448);
  if (!ReadExactly(file, run->offset + uint64_t{lba - run->firstLba} * facts.bytes, raw_.data(),
                   facts.bytes)) {
    return false;
  }
  return ExamineSector(raw_.data(), run->layout).kind == SectorKind::kForm2;
}

}  // namespace discread
