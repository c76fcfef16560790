#include "discread/iso9660.h"

#include <string.h>

#include <map>

#include "discread/file_system.h"

namespace discread {
namespace {

// Bounds on what a disc may claim; anything beyond is damage, not a disc.
constexpr int kMaxDescriptors = 32;                 // volume descriptors in one set
constexpr int kMaxDepth = 32;                       // folders inside folders (ISO 9660 allows 8)
constexpr uint32_t kMaxDirectoryBytes = 16u << 20;  // one directory's records
constexpr size_t kMaxEntries = 1u << 20;            // files and folders of one disc

constexpr uint8_t kFlagDirectory = 0x02;
constexpr uint8_t kFlagAssociated = 0x04;
constexpr uint8_t kFlagMoreExtents = 0x80;

constexpr uint16_t kXaForm2 = 0x1000;
constexpr uint16_t kXaInterleaved = 0x2000;
constexpr uint16_t kXaAudio = 0x4000;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
}

// A both-endian field: the little-endian half, and whether the big-endian
// half agrees.
bool Both32(const uint8_t* p, uint32_t* value) {
  *value = Le32(p);
  return *value == Be32(p + 4);
}
bool Both16(const uint8_t* p, uint32_t* value) {
  *value = uint32_t{p[0]} | uint32_t{p[1]} << 8;
  return *value == (uint32_t{p[2]} << 8 | p[3]);
}

std::string Disagree(const char* field, const uint8_t* p, int bytes) {
  const uint32_t little = bytes == 4 ? Le32(p) : (uint32_t{p[0]} | uint32_t{p[1]} << 8);
  const uint32_t big = bytes == 4 ? Be32(p + 4) : (uint32_t{p[2]} << 8 | p[3]);
  return std::string(field) + "'s two byte orders disagree (" + std::to_string(little) + " and " +
         std::to_string(big) + ")";
}

std::string Trimmed(const uint8_t* p, size_t n) {
  std::string text(reinterpret_cast<const char*>(p), n);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  return text;
}

std::string DateOf(const uint8_t* p) {
  for (int i = 0; i < 14; ++i) {
    if (p[i] < '0' || p[i] > '9') return std::string();
  }
  if (memcmp(p, "0000", 4) == 0) return std::string();
  const std::string d(reinterpret_cast<const char*>(p), 14);
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + " " + d.substr(8, 2) + ":" +
         d.substr(10, 2) + ":" + d.substr(12, 2);
}

struct Record {
  uint32_t extent = 0;
  uint32_t bytes = 0;
  uint8_t extendedSectors = 0;
  uint8_t flags = 0;
  uint8_t unit = 0, gap = 0;
  bool self = false, parent = false;
  bool xa = false;
  uint16_t xaAttributes = 0;
  std::string name;  // as recorded, version and all
};

// Parses the directory record of `length` bytes at `p`; false, with `why`,
// for one that is malformed.
bool ParseRecord(const uint8_t* p, size_t length, bool highSierra, Record* record,
                 std::string* why) {
  if (length < 34) {
    *why = "a directory record of " + std::to_string(length) + " bytes, shorter than 34";
    return false;
  }
  const size_t nameLength = p[32];
  if (nameLength == 0 || 33 + nameLength > length) {
    *why = "a directory record whose name (" + std::to_string(nameLength) +
           " bytes) does not fit in it";
    return false;
  }
  if (!Both32(p + 2, &record->extent)) {
    *why = Disagree("a directory record's extent", p + 2, 4);
    return false;
  }
  if (!Both32(p + 10, &record->bytes)) {
    *why = Disagree("a directory record's data length", p + 10, 4);
    return false;
  }
  record->extendedSectors = p[1];
  record->flags = p[highSierra ? 24 : 25];
  record->unit = p[26];
  record->gap = p[27];
  record->self = nameLength == 1 && p[33] == 0;
  record->parent = nameLength == 1 && p[33] == 1;
  record->name.assign(reinterpret_cast<const char*>(p + 33), nameLength);
  const size_t systemUse = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
  record->xa = false;
  if (systemUse + 14 <= length && p[systemUse + 6] == 'X' && p[systemUse + 7] == 'A') {
    record->xa = true;
    record->xaAttributes = static_cast<uint16_t>(p[systemUse + 4] << 8 | p[systemUse + 5]);
  }
  return true;
}

// The name a file is known by: without its version and a trailing dot;
// false for one that is empty or holds a byte no plain name holds.
bool PlainName(const std::string& recorded, std::string* name) {
  std::string n = recorded.substr(0, recorded.find(';'));
  if (!n.empty() && n.back() == '.') n.pop_back();
  if (n.empty() || n == "." || n == "..") return false;
  for (char c : n) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E || c == '/' ||
        c == '\\') {
      return false;
    }
  }
  *name = n;
  return true;
}

std::string SectorSpan(uint32_t lba, uint64_t count) {
  if (count <= 1) return "sector " + std::to_string(lba);
  return "sectors " + std::to_string(lba) + "-" + std::to_string(uint64_t{lba} + count - 1);
}

uint64_t SectorsOf(uint64_t bytes) { return (bytes + kSectorData - 1) / kSectorData; }

class Lister {
 public:
  Lister(SectorReader* reader, const Volume& volume, std::vector<ListedFile>* files,
         std::vector<Refusal>* refused)
      : reader_(reader), volume_(volume), files_(files), refused_(refused) {}

  void Folder(uint32_t extent, uint32_t bytes, const std::string& path, int depth);

 private:
  void Refuse(const std::string& where, const std::string& what, Refused about = Refused::kFile) {
    refused_->push_back({where.empty() ? std::string("the root folder") : where, what, about});
  }
  void RefuseFolder(const std::string& where, const std::string& what) {
    Refuse(where, what, Refused::kFolder);
  }

  // Whether the `count` sectors from `lba` are all in the image; when not,
  // says so as the refusal of `path`'s `part`.
  bool Held(const std::string& path, const char* part, uint32_t lba, uint64_t count,
            Refused about) {
    if (count == 0) return true;
    uint32_t missing = 0;
    const SectorMap& map = reader_->Map();
    if (count <= UINT32_MAX && uint64_t{lba} + count <= UINT32_MAX &&
        map.Holds(lba, static_cast<uint32_t>(count), &missing)) {
      return true;
    }
    std::string what = std::string(part) + ", " + SectorSpan(lba, count);
    if (uint64_t{lba} + count > map.End() && (missing >= map.End() || count > UINT32_MAX)) {
      what += ", runs past the image's end (sector " + std::to_string(map.End()) + ")";
    } else {
      what += ", is not all in the image: sector " + std::to_string(missing) +
              " is not held (the image holds only some of the disc's sessions)";
    }
    Refuse(path, what, about);
    return false;
  }

  void File(const std::string& path, const std::vector<Record>& parts);

  // Refuses the multi-extent file of folder `path` that `first` begins
  // and no record ends.
  void Unended(const std::string& path, const Record& first) {
    std::string name;
    if (!PlainName(first.name, &name)) name = "an entry";
    Refuse(path.empty() ? name : path + "/" + name, "the last of its extents is missing");
  }

  SectorReader* reader_;
  const Volume& volume_;
  std::vector<ListedFile>* files_;
  std::vector<Refusal>* refused_;
  std::map<uint32_t, std::string> visited_;
  size_t entries_ = 0;
};

void Lister::File(const std::string& path, const std::vector<Record>& parts) {
  ListedFile file;
  file.path = path;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Record& part = parts[i];
    if (part.unit != 0 || part.gap != 0) {
      Refuse(path, "it is recorded interleaved (unit " + std::to_string(part.unit) + ", gap " +
                       std::to_string(part.gap) + ")");
      return;
    }
    if (part.xa && (part.xaAttributes & (kXaForm2 | kXaInterleaved | kXaAudio)) != 0) {
      const char* kind = (part.xaAttributes & kXaAudio) != 0         ? "audio"
                         : (part.xaAttributes & kXaInterleaved) != 0 ? "an interleaved file"
                                                                     : "a Mode 2 Form 2 file";
      Refuse(path, std::string("its CD-ROM XA attributes make it ") + kind);
      return;
    }
    if (i + 1 < parts.size() && part.bytes % kSectorData != 0) {
      Refuse(path, "extent " + std::to_string(i + 1) + " of its " + std::to_string(parts.size()) +
                       " holds " + std::to_string(part.bytes) +
                       " bytes, not whole sectors, and more follow");
      return;
    }
    const uint64_t start = uint64_t{part.extent} + part.extendedSectors;
    if (start > UINT32_MAX) {
      Refuse(path, "its extent starts past the last sector a disc can have");
      return;
    }
    Extent extent;
    extent.lba = static_cast<uint32_t>(start);
    extent.bytes = part.bytes;
    if (!Held(path, "its data", extent.lba, SectorsOf(extent.bytes), Refused::kFile)) return;
    if (extent.bytes > 0 && reader_->IsForm2(extent.lba)) {
      Refuse(path, "it is a Mode 2 Form 2 file (" + DescribeSector(reader_->Map(), extent.lba) +
                       " is a Form 2 sector)");
      return;
    }
    file.size += extent.bytes;
    file.extents.push_back(extent);
  }
  files_->push_back(file);
}

void Lister::Folder(uint32_t extent, uint32_t bytes, const std::string& path, int depth) {
  if (depth > kMaxDepth) {
    RefuseFolder(path, "it lies deeper than " + std::to_string(kMaxDepth) + " folders");
    return;
  }
  if (bytes > kMaxDirectoryBytes) {
    RefuseFolder(path, "its directory claims " + std::to_string(bytes) + " bytes");
    return;
  }
  const auto seen = visited_.find(extent);
  if (seen != visited_.end()) {
    RefuseFolder(path, "its directory, at sector " + std::to_string(extent) + ", is that of " +
                           (seen->second.empty() ? std::string("the root folder") : seen->second) +
                           " (a loop)");
    return;
  }
  visited_[extent] = path;
  const uint64_t sectors = SectorsOf(bytes);
  if (sectors == 0) {
    RefuseFolder(path, "its directory is empty (not even its own record)");
    return;
  }
  if (!Held(path, "its directory", extent, sectors, Refused::kFolder)) return;

  // The records, in order; the pieces of a multi-extent file are gathered
  // into one entry.
  std::vector<std::vector<Record>> entries;
  std::vector<uint8_t> sector(kSectorData);
  bool open = false;  // the last entry waits for more extents
  for (uint64_t s = 0; s < sectors; ++s) {
    const uint32_t lba = static_cast<uint32_t>(extent + s);
    std::string problem;
    if (!reader_->Read(lba, 1, sector.data(), &problem)) {
      RefuseFolder(path, "its directory cannot be read: " + problem);
      return;
    }
    const size_t used = s + 1 == sectors ? bytes - s * kSectorData : kSectorData;
    for (size_t at = 0; at < used;) {
      const size_t length = sector[at];
      if (length == 0) break;
      const std::string place = " at sector " + std::to_string(lba) + " byte " + std::to_string(at);
      if (at + length > kSectorData) {
        RefuseFolder(path, "the rest of the folder: a directory record" + place +
                               " runs past its sector's end");
        s = sectors;
        break;
      }
      Record record;
      std::string why;
      if (!ParseRecord(&sector[at], length, volume_.highSierra, &record, &why)) {
        RefuseFolder(path, "the rest of the folder: " + why + place);
        s = sectors;
        break;
      }
      at += length;
      if (s == 0 && at == length) {
        if (!record.self || record.extent != extent) {
          RefuseFolder(path, "its directory at sector " + std::to_string(extent) +
                                 " does not begin with its own record");
          return;
        }
        continue;
      }
      if (record.self || record.parent || (record.flags & kFlagAssociated) != 0) continue;
      if (++entries_ > kMaxEntries) {
        RefuseFolder(path, "the disc lists more than " + std::to_string(kMaxEntries) + " entries");
        return;
      }
      if (open && entries.back().front().name == record.name) {
        entries.back().push_back(record);
      } else {
        if (open) {
          Unended(path, entries.back().front());
          entries.pop_back();
        }
        entries.push_back({record});
      }
      open = (record.flags & kFlagMoreExtents) != 0 && (record.flags & kFlagDirectory) == 0;
    }
  }
  if (open) {
    Unended(path, entries.back().front());
    entries.pop_back();
  }

  std::map<std::string, std::string> names;  // upper case -> as listed
  for (const std::vector<Record>& parts : entries) {
    const Record& record = parts.front();
    std::string name;
    if (!PlainName(record.name, &name)) {
      RefuseFolder(path, "an entry's name, \"" +
                             Trimmed(reinterpret_cast<const uint8_t*>(record.name.data()),
                                     record.name.size()) +
                             "\", is no plain name");
      continue;
    }
    const std::string child = path.empty() ? name : path + "/" + name;
    const auto clash = names.find(UpperAscii(name));
    if (clash != names.end()) {
      Refuse(child, "a second entry of the name " + clash->second);
      continue;
    }
    names[UpperAscii(name)] = name;
    if ((record.flags & kFlagDirectory) != 0) {
      Folder(record.extent, record.bytes, child, depth + 1);
    } else {
      File(child, parts);
    }
  }
}

}  // namespace

bool LooksLikeDirectory(const uint8_t* sector, bool highSierra, uint32_t* extent) {
  Record record;
  std::string why;
  const size_t length = sector[0];
  if (!ParseRecord(sector, length, highSierra, &record, &why)) return false;
  if (!record.self || (record.flags & kFlagDirectory) == 0) return false;
  const size_t next = sector[length];
  Record parent;
  if (length + next > kSectorData ||
      !ParseRecord(sector + length, next, highSierra, &parent, &why) || !parent.parent) {
    return false;
  }
  *extent = record.extent;
  return true;
}

bool ReadVolume(SectorReader* reader, uint32_t start, Volume* volume, bool* present,
                std::string* why) {
  *present = false;
  std::vector<uint8_t> sector(kSectorData);
  for (int i = 0; i < kMaxDescriptors; ++i) {
    const uint64_t lba = uint64_t{start} + 16 + i;
    std::string problem;
    if (lba > UINT32_MAX || !reader->Read(static_cast<uint32_t>(lba), 1, sector.data(), &problem)) {
      if (*present)
        *why = "its volume descriptors cannot be read: " + problem;
      else
        *why = "no volume descriptor at sector " + std::to_string(lba);
      return false;
    }
    const bool iso = memcmp(&sector[1], "CD001", 5) == 0;
    const bool highSierra = !iso && memcmp(&sector[9], "CDROM", 5) == 0;
    if (!iso && !highSierra) {
      *why = *present ? "its volume descriptors end at sector " + std::to_string(lba) +
                            " without a terminator or a primary one"
                      : "no volume descriptor at sector " + std::to_string(lba);
      return false;
    }
    *present = true;
    const uint8_t type = sector[highSierra ? 8 : 0];
    if (type == 255) {
      *why = "its volume descriptors, from sector " + std::to_string(start + 16) +
             ", have no primary one";
      return false;
    }
    if (type != 1) continue;  // a boot record, Joliet's, a partition

    const std::string where = "the volume descriptor at sector " + std::to_string(lba) + ": ";
    const int shift = highSierra ? 8 : 0;
    Volume v;
    v.start = start;
    v.descriptor = static_cast<uint32_t>(lba);
    v.highSierra = highSierra;
    v.name = Trimmed(&sector[40 + shift], 32);
    if (!Both32(&sector[80 + shift], &v.spaceSize)) {
      *why = where + Disagree("the volume space size", &sector[80 + shift], 4);
      return false;
    }
    uint32_t blockBytes = 0;
    if (!Both16(&sector[128 + shift], &blockBytes)) {
      *why = where + Disagree("the logical block size", &sector[128 + shift], 2);
      return false;
    }
    if (blockBytes != kSectorData) {
      *why = where + "its logical block size is " + std::to_string(blockBytes) + ", not 2048";
      return false;
    }
    if (!highSierra) v.created = DateOf(&sector[813]);
    Record root;
    std::string bad;
    const uint8_t* rootRecord = &sector[highSierra ? 180 : 156];
    if (!ParseRecord(rootRecord, 34, highSierra, &root, &bad) ||
        (root.flags & kFlagDirectory) == 0) {
      *why = where + "its root directory record is damaged" + (bad.empty() ? "" : ": " + bad);
      return false;
    }
    v.rootExtent = root.extent;
    v.rootBytes = root.bytes;
    problem.clear();
    uint32_t self = 0;
    if (!reader->Read(root.extent, 1, sector.data(), &problem) ||
        !LooksLikeDirectory(sector.data(), highSierra, &self) || self != root.extent) {
      *why = where + "its root directory is not at sector " + std::to_string(root.extent) +
             (problem.empty() ? "" : ": " + problem);
      return false;
    }
    *volume = v;
    return true;
  }
  *why = "more than " + std::to_string(kMaxDescriptors) + " volume descriptors from sector " +
         std::to_string(start + 16);
  return false;
}

void ListVolume(SectorReader* reader, const Volume& volume, std::vector<ListedFile>* files,
                std::vector<Refusal>* refused) {
  Lister lister(reader, volume, files, refused);
  lister.Folder(volume.rootExtent, volume.rootBytes, std::string(), 0);
}

}  // namespace discread
