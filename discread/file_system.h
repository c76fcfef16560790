// How the disc reader reaches the files it is given: a folder tree, a disc
// image, a cue sheet and the files the sheet names. Paths are UTF-8 and use
// '/' between components (on Windows '\' too); a host with its own idea of
// files (wide names, long paths) passes its own FileSystem. Implementations
// are used from several threads at once and keep no state between calls.
#ifndef DISCREAD_FILE_SYSTEM_H_
#define DISCREAD_FILE_SYSTEM_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discread/byte_source.h"

namespace discread {

enum class PathKind { kMissing, kFile, kFolder, kOther };

struct FolderEntry {
  std::string name;  // one component, never "." or ".."
  PathKind kind = PathKind::kOther;
  uint64_t size = 0;  // of a file
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens the regular file at `path` for reading. Null, with `error` in
  // words, when there is none or it cannot be read.
  virtual std::unique_ptr<ByteSource> Open(const std::string& path, std::string* error) = 0;
  // What `path` names; `size` (when given) is set to a file's size.
  virtual PathKind KindOf(const std::string& path, uint64_t* size = nullptr) = 0;
  // The entries of the folder `path`, in no particular order. False, with
  // `error`, when it cannot be read.
  virtual bool List(const std::string& path, std::vector<FolderEntry>* entries,
                    std::string* error) = 0;
  // A name the folder `path` has however it is reached (through links, say),
  // so that a walk enters each folder once; "" when the file system cannot
  // tell, and then every path counts as a folder of its own.
  virtual std::string FolderIdentity(const std::string& path) {
    (void)path;
    return std::string();
  }
};

// Files through the C library: fopen and opendir, names in the system's
// 8-bit encoding (UTF-8 on Linux, the ANSI code page on Windows).
FileSystem& StdioFileSystem();

// Files held in memory, for tests and the fuzzer: each path of `files` is a
// file, and every folder above one is a folder.
class MemoryFileSystem : public FileSystem {
 public:
  void Add(const std::string& path, std::vector<uint8_t> bytes) { files_[path] = std::move(bytes); }
  std::unique_ptr<ByteSource> Open(const std::string& path, std::string* error) override;
  PathKind KindOf(const std::string& path, uint64_t* size = nullptr) override;
  bool List(const std::string& path, std::vector<FolderEntry>* entries,
            std::string* error) override;

 private:
  std::map<std::string, std::vector<uint8_t>> files_;
};

// True for the characters that separate path components here.
bool IsSeparator(char c);
// `folder` and `name` joined by one '/' ("" + name is name).
std::string JoinPath(const std::string& folder, const std::string& name);
// The path without its last component ("" for a bare name; "/" for "/x").
std::string FolderOf(const std::string& path);
// The last component of a path, trailing separators ignored.
std::string LastComponent(const std::string& path);
// That without its extension.
std::string StemOf(const std::string& path);
// ASCII letters in upper case, every other byte as it is.
std::string UpperAscii(const std::string& text);

}  // namespace discread

#endif  // DISCREAD_FILE_SYSTEM_H_
