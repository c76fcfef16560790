#include "residual/extension_files.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "core/byte_sources.h"

namespace pcd {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

enum class Case { kAsGiven, kLower, kUpper };

// The parts of an Image Pac's path the extension's folder is made of.
struct PcdPathParts {
  size_t rootLength = 0;      // of the path's start that is the disc root
  const char* rootMore = "";  // what follows it: "../" when the root is the folder's parent
  size_t stem = 0, stemLength = 0;
  char separator = '/';
};

bool SplitPcdPath(const char* path, PcdPathParts* parts) {
  const size_t n = strlen(path);
  // The folder part ends after the last separator (or a drive's colon).
  size_t folder = 0;
  for (size_t i = 0; i < n; ++i) {
    if (IsSeparator(path[i])) {
      folder = i + 1;
      parts->separator = path[i];
    } else if (path[i] == ':' && i == 1) {
      folder = 2;
    }
  }
  const char* name = path + folder;
  const char* dot = strrchr(name, '.');
  parts->stem = folder;
  parts->stemLength = dot != nullptr ? static_cast<size_t>(dot - name) : strlen(name);
  if (parts->stemLength == 0) return false;
  const bool drive = folder >= 2 && path[1] == ':';
  if (folder == 0 || (drive && folder == 2)) {
    // The Image Pac is in the current folder: the root is its parent.
    parts->rootLength = folder;
    parts->rootMore = parts->separator == '\\' ? "..\\" : "../";
    return true;
  }
  // The folder's own last component, without the separators after it.
  size_t end = folder;
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  if (end == 0 || (drive && end == 2)) {
    parts->rootLength = folder;  // the root folder is its own parent
    return true;
  }
  size_t begin = end;
  while (begin > 0 && !IsSeparator(path[begin - 1]) && !(drive && begin == 2)) --begin;
  const size_t length = end - begin;
  if ((length == 1 && path[begin] == '.') ||
      (length == 2 && path[begin] == '.' && path[begin + 1] == '.')) {
    parts->rootLength = folder;
    parts->rootMore = parts->separator == '\\' ? "..\\" : "../";
    return true;
  }
  parts->rootLength = begin;
  return true;
}

// Appends `text` in `letters` case to `out` (`*used` of `size` taken).
bool Append(char* out, size_t size, size_t* used, const char* text, size_t n, Case letters) {
  if (n >= size - *used) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    out[(*used)++] = letters == Case::kLower ? Lower(c) : letters == Case::kUpper ? Upper(c) : c;
  }
  out[*used] = '\0';
  return true;
}

bool Folder(const char* path, Case fixed, Case stem, char* out, size_t size) {
  PcdPathParts parts;
  if (size == 0 || !SplitPcdPath(path, &parts)) return false;
  const char sep[2] = {parts.separator, '\0'};
  size_t used = 0;
  out[0] = '\0';
  return Append(out, size, &used, path, parts.rootLength, Case::kAsGiven) &&
         Append(out, size, &used, parts.rootMore, strlen(parts.rootMore), Case::kAsGiven) &&
         Append(out, size, &used, "IPE", 3, fixed) && Append(out, size, &used, sep, 1, fixed) &&
         Append(out, size, &used, path + parts.stem, parts.stemLength, stem) &&
         Append(out, size, &used, sep, 1, fixed) && Append(out, size, &used, "64BASE", 6, fixed) &&
         Append(out, size, &used, sep, 1, fixed);
}

// The file system's files.
class FileOpener : public PathOpener {
 public:
  std::unique_ptr<ByteSource> Open(const char* path, Status* status) override {
    return OpenFileSource(path, status);
  }
};

// Opens the files of one folder by the names an extension lists.
class FolderFiles : public ExtensionFiles {
 public:
  FolderFiles(const char* folder, size_t length, std::unique_ptr<PathOpener> opener)
      : length_(length), opener_(std::move(opener)) {
    memcpy(path_, folder, length);
    path_[length] = '\0';
  }

  std::unique_ptr<ByteSource> Open(const char* name, Status* status) override {
    *status = Status::kIoError;
    for (Case letters : {Case::kAsGiven, Case::kLower, Case::kUpper}) {
      size_t used = length_;
      if (!Append(path_, sizeof path_, &used, name, strlen(name), letters)) return nullptr;
      std::unique_ptr<ByteSource> source = opener_->Open(path_, status);
      path_[length_] = '\0';
      if (source || *status == Status::kNoMemory) return source;
    }
    return nullptr;
  }

 private:
  char path_[kExtensionPathBytes];
  size_t length_;
  const std::unique_ptr<PathOpener> opener_;
};

}  // namespace

bool LowerCaseStem(const char* pcdPath) {
  PcdPathParts parts;
  if (!SplitPcdPath(pcdPath, &parts)) return false;
  for (size_t i = 0; i < parts.stemLength; ++i) {
    if (IsLower(pcdPath[parts.stem + i])) return true;
  }
  return false;
}

bool ExtensionFolder(const char* pcdPath, bool lowerCase, char* out, size_t outBytes) {
  return Folder(pcdPath, lowerCase ? Case::kLower : Case::kUpper, Case::kAsGiven, out, outBytes);
}

std::unique_ptr<ByteSource> OpenExtensionDescriptor(const char* pcdPath,
                                                    std::unique_ptr<ExtensionFiles>* files,
                                                    char* tried, size_t triedBytes, Status* status,
                                                    std::unique_ptr<PathOpener> opener) {
  *status = Status::kNotHeld;
  if (tried != nullptr && triedBytes > 0) tried[0] = '\0';
  if (pcdPath == nullptr) return nullptr;
  if (!opener) opener.reset(new (std::nothrow) FileOpener());
  if (!opener) {
    *status = Status::kNoMemory;
    return nullptr;
  }
  const bool lowerFirst = LowerCaseStem(pcdPath);
  const Case first = lowerFirst ? Case::kLower : Case::kUpper;
  const Case second = lowerFirst ? Case::kUpper : Case::kLower;
  // The stem as given under either case of the fixed names, then the whole
  // path's new part in one case.
  const struct {
    Case fixed, stem;
  } kTries[] = {{first, Case::kAsGiven},
                {second, Case::kAsGiven},
                {Case::kUpper, Case::kUpper},
                {Case::kLower, Case::kLower}};
  char path[kExtensionPathBytes];
  bool any = false;
  for (const auto& t : kTries) {
    if (!Folder(pcdPath, t.fixed, t.stem, path, sizeof path)) continue;
    const size_t folder = strlen(path);
    size_t used = folder;
    if (!Append(path, sizeof path, &used, "INFO.IC", 7, t.fixed)) continue;
    if (!any && tried != nullptr && triedBytes > 0) snprintf(tried, triedBytes, "%s", path);
    any = true;
    Status opened = Status::kOk;
    std::unique_ptr<ByteSource> source = opener->Open(path, &opened);
    if (opened == Status::kNoMemory) {
      *status = opened;
      return nullptr;
    }
    if (!source) continue;
    files->reset(new (std::nothrow) FolderFiles(path, folder, std::move(opener)));
    if (!*files) {
      *status = Status::kNoMemory;
      return nullptr;
    }
    if (tried != nullptr && triedBytes > 0) snprintf(tried, triedBytes, "%s", path);
    *status = Status::kOk;
    return source;
  }
  return nullptr;
}

}  // namespace pcd
