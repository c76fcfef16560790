// File names and files as the host sees them: it works with wide names
// throughout and uses the wide file functions for its own files; only the
// filter module and our library take 8-bit names, in the system's ANSI code
// page, for which NameForModule finds a faithful spelling.
#ifndef PCDCONVERT_FILE_NAMES_H_
#define PCDCONVERT_FILE_NAMES_H_

#include <stdint.h>

#include <set>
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

// Whether something stands at `path`, even where nothing can be opened
// there: a link whose target is missing passes for no file at all to
// wine's file functions, and only creating the name shows it taken. The
// probe creates nothing that outlives it.
bool NameTaken(const std::wstring& path);

// A name as the file system compares names: in upper case by the
// invariant table, which covers every letter (the C runtime's towlower
// changes ASCII only, so names that differ in the case of an accented or
// Greek letter would pass for two and one output would replace the other).
std::wstring FoldCase(const std::wstring& text);

// Where `path` leads once every link on the way is followed: the system's
// own name for the file or folder, the same for every name that leads to
// it. False when it cannot be had.
bool FinalPath(const std::wstring& path, std::wstring* final);
// The same for a file already open (a HANDLE): the file the handle reads,
// which is a link's target when the name opened was a link.
bool FinalPathOfOpen(void* file, std::wstring* final);

// The folders a run has searched, each by its final path, so that one
// reached by several names (a link back up, a link to a sibling, two
// inputs that overlap) is searched once.
using SearchedFolders = std::set<std::wstring>;

// What kept a folder from being searched: its name and why, in words.
struct SearchTrouble {
  std::string name;
  std::string words;
};

// Every file under `folder` (all levels down) whose name ends in ".pcd" in
// any letter case, sorted by full name. A folder whose final path is in
// `searched` is not searched again, and each one searched is added to it.
// A folder that cannot be listed adds to `troubles`; the search goes on
// without it.
void FindImagePacs(const std::wstring& folder, SearchedFolders* searched,
                   std::vector<std::wstring>* found, std::vector<SearchTrouble>* troubles);

// The text of a Windows error code, without its trailing newline or stop.
std::string SystemErrorText(uint32_t error);

}  // namespace pcdconvert

#endif  // PCDCONVERT_FILE_NAMES_H_
