#include "discread/image.h"

#include <string.h>

#include <algorithm>

#include "discread/cue_sheet.h"
#include "discread/iso9660.h"

namespace discread {
namespace {

constexpr uint64_t kMaxTextBytes = 1u << 20;  // a cue sheet or control file
constexpr uint32_t kSyncProbes = 64;          // sectors whose sync decides a layout
constexpr uint32_t kDirectorySearch = 1024;   // sectors searched for a directory
constexpr int kPlacementTries = 16;           // positions tried for a headerless track

// The gaps between sessions, in sectors: lead-out, lead-in and the pregap
// of the first track, after the first session and after later ones.
constexpr uint32_t kFirstSessionGap = 11250 + 150;
constexpr uint32_t kLaterSessionGap = 6750 + 150;

bool Refuse(Refusal* refusal, const std::string& where, const std::string& what) {
  refusal->where = where;
  refusal->what = what;
  return false;
}

// Whether the sector at `offset` holds a volume descriptor's signature.
bool DescriptorAt(ByteSource* source, uint64_t offset) {
  uint8_t bytes[16];
  if (!ReadExactly(source, offset, bytes, sizeof bytes)) return false;
  return memcmp(bytes + 1, "CD001", 5) == 0 || memcmp(bytes + 9, "CDROM", 5) == 0;
}

uint32_t SyncsAt(ByteSource* source, int bytes, uint64_t offset, uint64_t sectors) {
  static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  uint32_t found = 0;
  const uint64_t n = std::min<uint64_t>(sectors, kSyncProbes);
  for (uint64_t i = 0; i < n; ++i) {
    uint8_t head[12];
    if (ReadExactly(source, offset + i * bytes, head, sizeof head) &&
        memcmp(head, kSync, sizeof kSync) == 0) {
      ++found;
    }
  }
  return found;
}

// The first synced sector's mode, in words.
std::string ModeWords(ByteSource* source, const Run& run) {
  uint8_t head[24];
  // Past a pregap's empty sectors, up to the volume descriptors.
  for (uint32_t i = 0; i < std::min<uint32_t>(run.count, 256); ++i) {
    if (!ReadExactly(source, run.offset + uint64_t{i} * FactsOf(run.layout).bytes, head,
                     sizeof head)) {
      break;
    }
    int64_t lba;
    if (!HeaderAddress(head, &lba)) continue;
    if (head[15] == 1) return ", Mode 1";
    if (head[15] == 2) return ", Mode 2";
  }
  return std::string();
}

// Where on the disc the headerless `run` (its own firstLba ignored)
// begins: `guess` when the volume at the run's sector 16 has its root
// there, else where a directory found in the run says it is.
uint32_t PlaceHeaderless(FileSystem* files, const std::vector<std::string>& names, Run run,
                         uint32_t guess) {
  auto at = [&](uint32_t base) {
    auto map = std::make_shared<SectorMap>();
    map->files = names;
    Run placed = run;
    placed.firstLba = base;
    map->Add(placed);
    return map;
  };
  auto holdsVolume = [&](uint32_t base) {
    if (uint64_t{base} + run.count > UINT32_MAX) return false;
    SectorReader reader(at(base), files);
    Volume volume;
    bool present = false;
    std::string why;
    return ReadVolume(&reader, base, &volume, &present, &why);
  };
  if (holdsVolume(guess)) return guess;
  SectorReader reader(at(0), files);
  std::vector<uint8_t> sector(kSectorData);
  int tries = 0;
  const uint32_t end = std::min<uint32_t>(run.count, 17 + kDirectorySearch);
  for (uint32_t r = 17; r < end && tries < kPlacementTries; ++r) {
    std::string problem;
    uint32_t extent = 0;
    if (!reader.Read(r, 1, sector.data(), &problem)) continue;
    if (!LooksLikeDirectory(sector.data(), false, &extent) &&
        !LooksLikeDirectory(sector.data(), true, &extent)) {
      continue;
    }
    if (extent < r || extent - r == guess) continue;
    ++tries;
    if (holdsVolume(extent - r)) return extent - r;
  }
  return guess;
}

void AddStarts(const SectorMap& map, std::vector<uint32_t>* starts) {
  for (const Run& run : map.Runs()) {
    starts->push_back(run.firstLba);
    if (run.firstLba <= UINT32_MAX - 150) starts->push_back(run.firstLba + 150);
  }
}

void NoteCut(const std::string& path, uint64_t size, int bytes, std::vector<Refusal>* notes) {
  const uint64_t partial = size % bytes;
  if (partial == 0) return;
  notes->push_back({LastComponent(path), "it ends " + std::to_string(partial) +
                                             " bytes into its sector " +
                                             std::to_string(size / bytes) +
                                             ": the image is cut short, and that sector is "
                                             "not read"});
}

// A bare image: every sector in one layout, found from the bytes.
bool OpenBare(FileSystem* files, const std::string& path, DiscKind kind, Image* image,
              Refusal* refusal) {
  std::string error;
  std::unique_ptr<ByteSource> source = files->Open(path, &error);
  if (!source) return Refuse(refusal, path, error);
  const uint64_t size = source->Size();
  auto map = std::make_shared<SectorMap>();
  map->files.push_back(path);

  const LayoutFacts* synced = nullptr;
  uint32_t best = 0;
  for (const LayoutFacts& facts : AllLayouts()) {
    if (!facts.synced) continue;
    const uint64_t sectors = size / facts.bytes;
    const uint32_t found = SyncsAt(source.get(), facts.bytes, 0, sectors);
    if (found > best && (found >= 2 || sectors == 1)) {
      best = found;
      synced = &facts;
    }
  }
  const LayoutFacts* layout = synced;
  if (synced != nullptr) {
    const uint64_t sectors = size / synced->bytes;
    if (sectors > UINT32_MAX) return Refuse(refusal, path, "it is larger than any disc");
    std::string problem;
    if (!AddSyncedRuns(source.get(), 0, synced->layout, 0, static_cast<uint32_t>(sectors),
                       map.get(), &problem)) {
      return Refuse(refusal, path, problem);
    }
    image->kind = kind == DiscKind::kCloneCd ? kind : DiscKind::kRawImage;
  } else {
    for (const LayoutFacts& facts : AllLayouts()) {
      if (facts.synced) continue;
      const int dataOffset = facts.layout == Layout::k2336 ? 8 : 0;
      if (size >= 17u * facts.bytes && DescriptorAt(source.get(), 16u * facts.bytes + dataOffset)) {
        layout = &facts;
        break;
      }
    }
    if (layout == nullptr) {
      return Refuse(refusal, path,
                    "no ISO 9660 volume descriptor at sector 16 in sectors of 2048, 2336, 2352 "
                    "or 2448 bytes: not a disc image");
    }
    const uint64_t sectors = size / layout->bytes;
    if (sectors > UINT32_MAX) return Refuse(refusal, path, "it is larger than any disc");
    Run run;
    run.count = static_cast<uint32_t>(sectors);
    run.layout = layout->layout;
    run.firstLba = PlaceHeaderless(files, map->files, run, 0);
    map->Add(run);
    image->kind = layout->layout == Layout::k2048 && kind != DiscKind::kCloneCd
                      ? DiscKind::kIso
                      : (kind == DiscKind::kCloneCd ? kind : DiscKind::kRawImage);
  }
  std::string overlap;
  if (!map->Finish(&overlap)) return Refuse(refusal, path, overlap);
  image->layout = std::string(layout->name) +
                  (layout->synced ? ModeWords(source.get(), map->Runs().front()) : "");
  NoteCut(path, size, layout->bytes, &image->notes);
  AddStarts(*map, &image->sessionStarts);
  image->map = map;
  return true;
}

// The file a cue sheet names: relative to the sheet's folder. A name that
// leads out of that folder (absolute, or through "..") is looked for in it
// by its last component, as is one not found where it says; letter case
// counts only when the exact name is missing.
bool ResolveBeside(FileSystem* files, const std::string& sheet, const std::string& name,
                   std::string* path) {
  const std::string folder = FolderOf(sheet);
  std::string relative = name;
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  bool inside = !relative.empty() && relative[0] != '/' && relative.find(':') == std::string::npos;
  for (size_t start = 0; inside && start <= relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(start, end - start, "..") == 0) inside = false;
    start = end + 1;
  }
  const std::string last = relative.substr(relative.rfind('/') + 1);
  if (inside && files->KindOf(JoinPath(folder, relative)) == PathKind::kFile) {
    *path = JoinPath(folder, relative);
    return true;
  }
  if (last.empty()) return false;
  if (files->KindOf(JoinPath(folder, last)) == PathKind::kFile) {
    *path = JoinPath(folder, last);
    return true;
  }
  std::vector<FolderEntry> entries;
  std::string error;
  if (!files->List(folder.empty() ? "." : folder, &entries, &error)) return false;
  for (const FolderEntry& entry : entries) {
    if (entry.kind == PathKind::kFile && UpperAscii(entry.name) == UpperAscii(last)) {
      *path = JoinPath(folder, entry.name);
      return true;
    }
  }
  return false;
}

bool OpenCueSheet(FileSystem* files, const std::string& path, const std::string& text, Image* image,
                  Refusal* refusal) {
  CueSheet sheet;
  const std::string sheetName = LastComponent(path);
  if (!ParseCueSheet(text, sheetName, &sheet, refusal)) return false;
  auto map = std::make_shared<SectorMap>();
  std::vector<std::unique_ptr<ByteSource>> sources;
  std::vector<uint64_t> sizes;
  for (const CueFile& file : sheet.files) {
    std::string resolved, error;
    const std::string where = sheetName + " line " + std::to_string(file.line);
    if (!ResolveBeside(files, path, file.name, &resolved)) {
      return Refuse(refusal, where, "the file \"" + file.name + "\" is not beside the sheet");
    }
    std::unique_ptr<ByteSource> source = files->Open(resolved, &error);
    if (!source) return Refuse(refusal, where, error);
    map->files.push_back(resolved);
    sizes.push_back(source->Size());
    sources.push_back(std::move(source));
  }

  // Where each track's INDEX 01 lies in its file, and how many sectors
  // follow it there: the sector size is the track's own, from its pregap
  // (or INDEX 01) on, up to the next track of the file.
  const size_t n = sheet.tracks.size();
  std::vector<int> bytes(n);
  std::vector<uint64_t> startByte(n), dataByte(n), count(n);
  std::vector<bool> data(n);
  for (size_t t = 0; t < n; ++t) {
    const CueTrack& track = sheet.tracks[t];
    Layout layout;
    bool known = false;
    data[t] = LayoutOfMode(track.mode, &layout, &known);
    if (!known) {
      return Refuse(refusal, sheetName + " line " + std::to_string(track.line),
                    "track " + std::to_string(track.number) + " has the mode " + track.mode +
                        ", which no disc reader knows");
    }
    bytes[t] = FactsOf(layout).bytes;
    if (data[t] && sheet.files[track.file].type != "BINARY") {
      return Refuse(refusal, sheetName + " line " + std::to_string(track.line),
                    "data track " + std::to_string(track.number) + " is in a " +
                        sheet.files[track.file].type + " file, not a BINARY one");
    }
  }
  auto startOf = [&](size_t t) {
    const CueTrack& track = sheet.tracks[t];
    return track.index0 >= 0 ? track.index0 : track.index1;
  };
  for (size_t t = 0; t < n; ++t) {
    const CueTrack& track = sheet.tracks[t];
    const bool firstOfFile = t == 0 || sheet.tracks[t - 1].file != track.file;
    const std::string where = sheetName + " line " + std::to_string(track.line);
    if (firstOfFile) {
      startByte[t] = static_cast<uint64_t>(startOf(t)) * bytes[t];
    } else {
      if (startOf(t) < startOf(t - 1)) {
        return Refuse(refusal, where,
                      "track " + std::to_string(track.number) + " starts before the one before it");
      }
      startByte[t] =
          startByte[t - 1] + static_cast<uint64_t>(startOf(t) - startOf(t - 1)) * bytes[t - 1];
    }
    dataByte[t] = startByte[t] + static_cast<uint64_t>(track.index1 - startOf(t)) * bytes[t];
  }
  for (size_t t = 0; t < n; ++t) {
    const CueTrack& track = sheet.tracks[t];
    const bool lastOfFile = t + 1 == n || sheet.tracks[t + 1].file != track.file;
    const uint64_t end = lastOfFile ? sizes[track.file] : startByte[t + 1];
    if (dataByte[t] > end || (data[t] && dataByte[t] == end)) {
      return Refuse(refusal, sheetName + " line " + std::to_string(track.line),
                    "track " + std::to_string(track.number) + " starts at byte " +
                        std::to_string(dataByte[t]) + " of " +
                        LastComponent(map->files[track.file]) + ", which " +
                        (lastOfFile ? "holds only " + std::to_string(sizes[track.file]) + " bytes"
                                    : "is where the next track is") +
                        ": the image is cut short");
    }
    count[t] = (end - dataByte[t]) / bytes[t];
    if (lastOfFile && data[t]) {
      const uint64_t partial = (end - dataByte[t]) % bytes[t];
      if (partial != 0) {
        image->notes.push_back({LastComponent(map->files[track.file]),
                                "it ends " + std::to_string(partial) +
                                    " bytes into a sector of "
                                    "track " +
                                    std::to_string(track.number) +
                                    ": the image is cut short, and that sector is not read"});
      }
    }
  }

  // Where headerless tracks would lie if nothing were left out between the
  // files: each file after the one before, PREGAPs and the gaps between
  // sessions added. Only a first guess: PlaceHeaderless checks it.
  uint64_t fileStart = 0, shift = 0;
  int session = sheet.tracks.front().session;
  bool gapped = false;
  std::string layouts;
  for (size_t t = 0; t < n; ++t) {
    const CueTrack& track = sheet.tracks[t];
    if (t > 0 && sheet.tracks[t - 1].file != track.file) {
      const size_t before = t - 1;
      fileStart += static_cast<uint64_t>(startOf(before)) + count[before] +
                   (dataByte[before] - startByte[before]) / bytes[before];
    }
    if (track.session != session) {
      shift += gapped ? kLaterSessionGap : kFirstSessionGap;
      gapped = true;
      session = track.session;
    }
    shift += track.pregap;
    if (!data[t]) continue;
    const std::string where = sheetName + " line " + std::to_string(track.line);
    Layout layout;
    bool known;
    LayoutOfMode(track.mode, &layout, &known);
    if (count[t] > UINT32_MAX) return Refuse(refusal, where, "the track is larger than any disc");
    if (FactsOf(layout).synced) {
      std::string problem;
      if (!AddSyncedRuns(sources[track.file].get(), static_cast<uint32_t>(track.file), layout,
                         dataByte[t], static_cast<uint32_t>(count[t]), map.get(), &problem)) {
        return Refuse(
            refusal, where,
            "track " + std::to_string(track.number) + " (" + track.mode + "): " + problem);
      }
      uint8_t head[16];
      int64_t lba;
      if (ReadExactly(sources[track.file].get(), dataByte[t], head, sizeof head) &&
          HeaderAddress(head, &lba) && lba >= 0 && lba <= UINT32_MAX) {
        image->sessionStarts.push_back(static_cast<uint32_t>(lba));
      }
    } else {
      Run run;
      run.count = static_cast<uint32_t>(count[t]);
      run.file = static_cast<uint32_t>(track.file);
      run.layout = layout;
      run.offset = dataByte[t];
      const uint64_t guess = fileStart + static_cast<uint64_t>(track.index1) + shift;
      run.firstLba =
          PlaceHeaderless(files, map->files, run,
                          guess <= UINT32_MAX - run.count ? static_cast<uint32_t>(guess) : 0);
      map->Add(run);
      image->sessionStarts.push_back(run.firstLba);
    }
    std::string words = FactsOf(layout).name;
    if (FactsOf(layout).synced) {
      Run first;
      first.layout = layout;
      first.offset = dataByte[t];
      first.count = static_cast<uint32_t>(count[t]);
      words += ModeWords(sources[track.file].get(), first);
    }
    if (layouts.find(words) == std::string::npos) layouts += (layouts.empty() ? "" : "; ") + words;
  }
  if (map->Runs().empty()) return Refuse(refusal, sheetName, "it names no data track");
  std::string overlap;
  if (!map->Finish(&overlap)) return Refuse(refusal, sheetName, overlap);
  AddStarts(*map, &image->sessionStarts);
  image->kind = DiscKind::kCueSheet;
  image->layout = layouts;
  image->map = map;
  return true;
}

// A CloneCD control file names no image: the image is STEM.img beside it.
bool OpenCloneCd(FileSystem* files, const std::string& path, Image* image, Refusal* refusal) {
  std::string img;
  if (!ResolveBeside(files, path, StemOf(path) + ".img", &img)) {
    return Refuse(refusal, LastComponent(path),
                  "a CloneCD control file without its image " + StemOf(path) + ".img beside it");
  }
  return OpenBare(files, img, DiscKind::kCloneCd, image, refusal);
}

}  // namespace

const char* DiscKindName(DiscKind kind) {
  switch (kind) {
    case DiscKind::kFolder: return "folder";
    case DiscKind::kIso: return "ISO image";
    case DiscKind::kRawImage: return "raw image";
    case DiscKind::kCueSheet: return "cue sheet";
    case DiscKind::kCloneCd: return "CloneCD image";
  }
  return "image";
}

bool OpenImage(FileSystem* files, const std::string& path, Image* image, Refusal* refusal) {
  *image = Image();
  std::string error;
  std::unique_ptr<ByteSource> source = files->Open(path, &error);
  if (!source) return Refuse(refusal, path, error);
  const uint64_t size = source->Size();
  if (size <= kMaxTextBytes) {
    std::string text(static_cast<size_t>(size), '\0');
    if (!ReadExactly(source.get(), 0, &text[0], text.size())) {
      return Refuse(refusal, path, source->Problem());
    }
    if (text.find('\0') == std::string::npos) {
      if (text.find("[CloneCD]") != std::string::npos) {
        return OpenCloneCd(files, path, image, refusal);
      }
      if (LooksLikeCueSheet(text)) return OpenCueSheet(files, path, text, image, refusal);
    }
  }
  source.reset();
  return OpenBare(files, path, DiscKind::kIso, image, refusal);
}

}  // namespace discread
