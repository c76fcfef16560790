#include "discread/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace discread {
namespace {

// A regular file read through stdio. Reads at the position the last one
// ended need no seek, which keeps stdio's buffer useful. One reader at a
// time: the disc reader gives every reading thread its own.
class StdioFile : public ByteSource {
 public:
  StdioFile(FILE* file, uint64_t size, std::string path)
      : file_(file), size_(size), path_(std::move(path)) {}
  ~StdioFile() override { fclose(file_); }
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;

  uint64_t Size() const override { return size_; }

  size_t ReadAt(uint64_t offset, void* out, size_t n) override {
    problem_.clear();
    if (offset >= size_) return 0;
    if (n > size_ - offset) n = static_cast<size_t>(size_ - offset);
    if (offset != position_ && !Seek(offset)) {
      position_ = kUnknown;
      problem_ = path_ + ": cannot seek to byte " + std::to_string(offset);
      return 0;
    }
    const size_t got = fread(out, 1, n, file_);
    position_ = got == n ? offset + got : kUnknown;
    if (got != n) {
      problem_ = path_ + ": read error at byte " + std::to_string(offset + got);
      clearerr(file_);
    }
    return got;
  }

  std::string Problem() const override { return problem_; }

 private:
  static constexpr uint64_t kUnknown = ~uint64_t{0};

  bool Seek(uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file_, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
  }

  FILE* file_;
  uint64_t size_;
  std::string path_;
  uint64_t position_ = 0;
  std::string problem_;
};

#if defined(_WIN32)
using StatRecord = struct _stat64;
int StatPath(const char* path, StatRecord* info) { return _stat64(path, info); }
int StatOpen(FILE* file, StatRecord* info) { return _fstat64(_fileno(file), info); }
bool IsRegular(const StatRecord& info) { return (info.st_mode & _S_IFMT) == _S_IFREG; }
bool IsFolder(const StatRecord& info) { return (info.st_mode & _S_IFMT) == _S_IFDIR; }
#else
using StatRecord = struct stat;
int StatPath(const char* path, StatRecord* info) { return stat(path, info); }
int StatOpen(FILE* file, StatRecord* info) { return fstat(fileno(file), info); }
bool IsRegular(const StatRecord& info) { return S_ISREG(info.st_mode); }
bool IsFolder(const StatRecord& info) { return S_ISDIR(info.st_mode); }
#endif

class Stdio : public FileSystem {
 public:
  std::unique_ptr<ByteSource> Open(const std::string& path, std::string* error) override {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
      *error = path + ": cannot open: " + strerror(errno);
      return nullptr;
    }
    // The kind is checked on the open stream: some systems open a folder
    // for reading and then fail every read.
    StatRecord info;
    if (StatOpen(file, &info) != 0 || !IsRegular(info) || info.st_size < 0) {
      fclose(file);
      *error = path + ": not a regular file";
      return nullptr;
    }
    return std::unique_ptr<ByteSource>(
        new StdioFile(file, static_cast<uint64_t>(info.st_size), path));
  }

  PathKind KindOf(const std::string& path, uint64_t* size) override {
    StatRecord info;
    if (StatPath(path.c_str(), &info) != 0) return PathKind::kMissing;
    if (IsRegular(info)) {
      if (size != nullptr) *size = info.st_size < 0 ? 0 : static_cast<uint64_t>(info.st_size);
      return PathKind::kFile;
    }
    return IsFolder(info) ? PathKind::kFolder : PathKind::kOther;
  }

  bool List(const std::string& path, std::vector<FolderEntry>* entries,
            std::string* error) override {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
      *error = path + ": cannot read the folder: " + strerror(errno);
      return false;
    }
    entries->clear();
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      FolderEntry found;
      found.name = name;
      found.kind = KindOf(JoinPath(path, name), &found.size);
      entries->push_back(found);
    }
    closedir(dir);
    return true;
  }
};

}  // namespace

size_t MemorySource::ReadAt(uint64_t offset, void* out, size_t n) {
  if (offset >= bytes_.size()) return 0;
  if (n > bytes_.size() - offset) n = static_cast<size_t>(bytes_.size() - offset);
  memcpy(out, bytes_.data() + offset, n);
  return n;
}

FileSystem& StdioFileSystem() {
  static Stdio stdio;
  return stdio;
}

std::unique_ptr<ByteSource> MemoryFileSystem::Open(const std::string& path, std::string* error) {
  const auto found = files_.find(path);
  if (found == files_.end()) {
    *error = path + ": no such file";
    return nullptr;
  }
  return std::unique_ptr<ByteSource>(new MemorySource(found->second));
}

PathKind MemoryFileSystem::KindOf(const std::string& path, uint64_t* size) {
  const auto file = files_.find(path);
  if (file != files_.end()) {
    if (size != nullptr) *size = file->second.size();
    return PathKind::kFile;
  }
  const std::string prefix = path.empty() ? std::string() : path + "/";
  const auto next = files_.lower_bound(prefix);
  if (next != files_.end() && next->first.compare(0, prefix.size(), prefix) == 0) {
    return PathKind::kFolder;
  }
  return PathKind::kMissing;
}

bool MemoryFileSystem::List(const std::string& path, std::vector<FolderEntry>* entries,
                            std::string* error) {
  if (KindOf(path) != PathKind::kFolder) {
    *error = path + ": no such folder";
    return false;
  }
  const std::string prefix = path.empty() ? std::string() : path + "/";
  entries->clear();
  for (auto it = files_.lower_bound(prefix);
       it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    const std::string rest = it->first.substr(prefix.size());
    const size_t slash = rest.find('/');
    FolderEntry entry;
    entry.name = rest.substr(0, slash);
    entry.kind = slash == std::string::npos ? PathKind::kFile : PathKind::kFolder;
    if (entry.kind == PathKind::kFile) entry.size = it->second.size();
    if (entries->empty() || entries->back().name != entry.name) entries->push_back(entry);
  }
  return true;
}

bool IsSeparator(char c) {
#if defined(_WIN32)
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (IsSeparator(folder.back())) return folder + name;
  return folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  if (end == 0) return std::string();
  if (end == 1) return path.substr(0, 1);  // "/x": the root
  return path.substr(0, end - 1);
}

std::string LastComponent(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  return path.substr(start, end - start);
}

std::string StemOf(const std::string& path) {
  const std::string name = LastComponent(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string UpperAscii(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace discread
