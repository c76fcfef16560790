#include "discread/disc.h"

#include <string.h>

#include <algorithm>
#include <set>

namespace discread {
namespace {

constexpr size_t kMaxSessions = 99;
constexpr int kMaxFolderDepth = 32;
constexpr uint32_t kFirstSessionGap = 11250 + 150;
constexpr uint32_t kLaterSessionGap = 6750 + 150;

// A path as Find compares it: '/' between components, no empty ones, no
// versions, ASCII letters in upper case.
std::string Normalized(const std::string& path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
    std::string part = path.substr(start, end - start);
    part = part.substr(0, part.find(';'));
    if (!part.empty()) out += (out.empty() ? "" : "/") + UpperAscii(part);
    start = end + 1;
  }
  return out;
}

// One file of an image, read sector by sector through its own reader.
class ExtentSource : public ByteSource {
 public:
  ExtentSource(std::shared_ptr<const SectorMap> map, FileSystem* files, const DiscFile& file)
      : reader_(std::move(map), files), file_(file) {}

  uint64_t Size() const override { return file_.size; }
  std::string Problem() const override { return problem_; }

  size_t ReadAt(uint64_t offset, void* out, size_t n) override {
    problem_.clear();
    if (offset >= file_.size) return 0;
    if (n > file_.size - offset) n = static_cast<size_t>(file_.size - offset);
    uint8_t* to = static_cast<uint8_t*>(out);
    size_t done = 0;
    uint64_t extentStart = 0;
    size_t k = 0;
    while (done < n) {
      const uint64_t at = offset + done;
      while (k < file_.extents.size() && at >= extentStart + file_.extents[k].bytes) {
        extentStart += file_.extents[k].bytes;
        ++k;
      }
      if (k == file_.extents.size()) break;
      const Extent& extent = file_.extents[k];
      const uint64_t within = at - extentStart;
      const uint32_t lba = extent.lba + static_cast<uint32_t>(within / kSectorData);
      const size_t skip = static_cast<size_t>(within % kSectorData);
      const size_t left = static_cast<size_t>(std::min<uint64_t>(n - done, extent.bytes - within));
      std::string problem;
      if (skip == 0 && left >= kSectorData) {
        const uint32_t count = static_cast<uint32_t>(left / kSectorData);
        if (!reader_.Read(lba, count, to + done, &problem)) return Failed(at, problem, done);
        done += size_t{count} * kSectorData;
        continue;
      }
      if (!cached_ || cachedLba_ != lba) {
        cached_ = false;
        if (!reader_.Read(lba, 1, cache_, &problem)) return Failed(at, problem, done);
        cached_ = true;
        cachedLba_ = lba;
      }
      const size_t take = std::min(left, kSectorData - skip);
      memcpy(to + done, cache_ + skip, take);
      done += take;
    }
    return done;
  }

 private:
  size_t Failed(uint64_t at, const std::string& problem, size_t done) {
    problem_ = file_.path + " byte " + std::to_string(at) + ": " + problem;
    return done;
  }

  SectorReader reader_;
  const DiscFile file_;
  uint8_t cache_[kSectorData];
  bool cached_ = false;
  uint32_t cachedLba_ = 0;
  std::string problem_;
};

void WalkFolder(FileSystem* files, const std::string& root, const std::string& relative, int depth,
                std::set<std::string>* entered, std::vector<DiscFile>* found,
                std::vector<Refusal>* refused) {
  const std::string folder = relative.empty() ? root : JoinPath(root, relative);
  // A folder reached again through a link (a loop, or two links to one
  // folder) is searched once: its images would otherwise count twice.
  const std::string identity = files->FolderIdentity(folder);
  if (!identity.empty() && !entered->insert(identity).second) return;
  if (depth > kMaxFolderDepth) {
    refused->push_back({relative,
                        "it lies deeper than " + std::to_string(kMaxFolderDepth) + " folders",
                        Refused::kFolder});
    return;
  }
  std::vector<FolderEntry> entries;
  std::string error;
  if (!files->List(folder, &entries, &error)) {
    refused->push_back({relative, error, Refused::kFolder});
    return;
  }
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    const std::string ua = UpperAscii(a.name), ub = UpperAscii(b.name);
    return ua != ub ? ua < ub : a.name < b.name;
  });
  for (const FolderEntry& entry : entries) {
    const std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (entry.kind == PathKind::kFolder) {
      WalkFolder(files, root, path, depth + 1, entered, found, refused);
    } else if (entry.kind == PathKind::kFile) {
      DiscFile file;
      file.path = path;
      file.size = entry.size;
      file.hostPath = JoinPath(root, path);
      found->push_back(file);
    }
  }
}

// The sessions of the image, in order (see disc.h). A place that holds a
// damaged volume descriptor adds a refusal and is passed over.
std::vector<Volume> FindSessions(SectorReader* reader, std::vector<uint32_t> starts,
                                 std::vector<Refusal>* refused, std::string* firstWhy) {
  std::sort(starts.begin(), starts.end());
  std::vector<Volume> found;
  std::set<uint64_t> tried;
  while (found.size() < kMaxSessions) {
    std::vector<uint64_t> next;
    if (found.empty()) {
      next.assign(starts.begin(), starts.end());
      next.push_back(0);
    } else {
      const Volume& last = found.back();
      for (uint32_t start : starts) {
        if (start > last.start) next.push_back(start);
      }
      const uint32_t gap = found.size() == 1 ? kFirstSessionGap : kLaterSessionGap;
      for (uint64_t end : {uint64_t{last.start} + last.spaceSize, uint64_t{last.spaceSize}}) {
        for (uint64_t after : {end, end + gap}) {
          if (after > last.start) next.push_back(after);
        }
      }
    }
    std::sort(next.begin(), next.end());
    bool more = false;
    for (uint64_t start : next) {
      if (start > UINT32_MAX || !tried.insert(start).second) continue;
      Volume volume;
      bool present = false;
      std::string why;
      if (ReadVolume(reader, static_cast<uint32_t>(start), &volume, &present, &why)) {
        found.push_back(volume);
        more = true;
        break;
      }
      if (present) {
        refused->push_back({"the session at sector " + std::to_string(start),
                            why + "; the files it added are not listed", Refused::kSession});
      }
      if (firstWhy->empty() || (present && found.empty())) *firstWhy = why;
    }
    if (!more) break;
  }
  return found;
}

}  // namespace

std::vector<std::string> Disc::ImageFiles() const {
  return map_ ? map_->files : std::vector<std::string>();
}

const DiscFile* Disc::Find(const std::string& path) const {
  const auto found = byPath_.find(Normalized(path));
  return found == byPath_.end() ? nullptr : &files_[found->second];
}

std::unique_ptr<ByteSource> Disc::Open(const DiscFile& file, std::string* error) const {
  if (kind_ == DiscKind::kFolder) return fileSystem_->Open(file.hostPath, error);
  return std::unique_ptr<ByteSource>(new ExtentSource(map_, fileSystem_, file));
}

std::string FolderDiscName(const std::string& path) {
  std::string name = LastComponent(path);
  if (UpperAscii(name) == "PHOTO_CD" && !LastComponent(FolderOf(path)).empty()) {
    name = LastComponent(FolderOf(path));
  }
  return name.empty() ? "disc" : name;
}

std::unique_ptr<Disc> OpenDisc(FileSystem* files, const std::string& path, Refusal* refusal) {
  std::unique_ptr<Disc> disc(new Disc());
  disc->fileSystem_ = files;
  const PathKind kind = files->KindOf(path);
  if (kind == PathKind::kFolder) {
    disc->kind_ = DiscKind::kFolder;
    disc->name_ = FolderDiscName(path);
    std::set<std::string> entered;
    WalkFolder(files, path, std::string(), 0, &entered, &disc->files_, &disc->refused_);
  } else if (kind == PathKind::kFile) {
    Image image;
    if (!OpenImage(files, path, &image, refusal)) return nullptr;
    disc->kind_ = image.kind;
    disc->layout_ = image.layout;
    disc->map_ = image.map;
    disc->refused_ = image.notes;
    SectorReader reader(image.map, files);
    std::string why;
    const std::vector<Volume> volumes =
        FindSessions(&reader, image.sessionStarts, &disc->refused_, &why);
    if (volumes.empty()) {
      refusal->where = LastComponent(path);
      refusal->what = "no ISO 9660 volume found: " + why;
      return nullptr;
    }
    for (size_t i = 0; i < volumes.size(); ++i) {
      DiscSession session;
      session.number = static_cast<int>(i + 1);
      session.start = volumes[i].start;
      session.volumeName = volumes[i].name;
      session.created = volumes[i].created;
      disc->sessions_.push_back(session);
    }
    std::vector<ListedFile> listed;
    ListVolume(&reader, volumes.back(), &listed, &disc->refused_);
    for (const ListedFile& entry : listed) {
      DiscFile file;
      file.path = entry.path;
      file.size = entry.size;
      file.extents = entry.extents;
      file.session = 1;
      if (!entry.extents.empty()) {
        for (const DiscSession& session : disc->sessions_) {
          if (session.start <= entry.extents.front().lba) file.session = session.number;
        }
      }
      disc->files_.push_back(file);
    }
    disc->name_ = volumes.back().name.empty() ? StemOf(path) : volumes.back().name;
  } else {
    refusal->where = path;
    refusal->what = kind == PathKind::kMissing ? "no such file or folder"
                                               : "neither a folder nor a regular file";
    return nullptr;
  }
  for (size_t i = 0; i < disc->files_.size(); ++i) {
    disc->byPath_.emplace(Normalized(disc->files_[i].path), i);
  }
  return disc;
}

}  // namespace discread
