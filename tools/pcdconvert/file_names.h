// File names and files as the host sees them: it works with wide names
// throughout and uses the wide file functions for its own files; only the
// filter module and our library take 8-bit names, in the system's ANSI code
// page, for which NameForModule finds a faithful spelling.
#ifndef PCDCONVERT_FILE_NAMES_H_
#define PCDCONVERT_FILE_NAMES_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace pcdconvert {

// The name to give the module for `path`: its ANSI spelling when every
// character has one (no best-fit substitutes), else the file's short name
// when the system keeps one and that is representable. Returns false with
// `error` in words when neither exists.
bool NameForModule(const std::wstring& path, std::string* ansi, std::string* error);

enum class PathKind { kMissing, kFile, kFolder, kOther };
PathKind KindOfPath(const std::wstring& path);

// Size of a file in bytes; -1 when it cannot be had.
int64_t FileSize(const std::wstring& path);

// True when both names lead to one and the same file (same volume and file
// index), whatever their spelling: a relative or differently cased name, a
// hard link. False when either does not exist.
bool SameFile(const std::wstring& a, const std::wstring& b);

// The last component of a path, and that without its extension.
std::wstring BaseName(const std::wstring& path);
std::wstring StemOf(const std::wstring& path);
// The extension of the last component, lower case, without its dot; "" when
// it has none.
std::string ExtensionOf(const std::wstring& path);
// `folder` joined with `name` by one backslash.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
// The folder part of a path with its trailing separator ("" for a bare name).
std::wstring FolderOf(const std::wstring& path);

// Every file under `folder` (all levels down) whose name ends in ".pcd" in
// any letter case, sorted by full name. Returns false with `error` when the
// folder cannot be read.
bool FindImagePacs(const std::wstring& folder, std::vector<std::wstring>* found,
                   std::string* error);

// The text of a Windows error code, without its trailing newline or stop.
std::string SystemErrorText(uint32_t error);

}  // namespace pcdconvert

#endif  // PCDCONVERT_FILE_NAMES_H_
