/*
 * Gives the converter its Windows file handling: it spells wide names in the ANSI code page, takes
 * paths apart and joins them, tells whether two names mean one file, and walks folders for ".pcd"
 * files. The walk runs from FindImagePacs into the recursive Search, which asks FinalPath for each
 * folder's identity and records it in the caller's SearchedFolders set. Passing the same set to
 * several calls is what keeps overlapping inputs from being listed twice. The functions keep no
 * state of their own between calls; failures come back as false, -1, a PathKind or a SearchTrouble
 * entry.
 */
#include "file_names.h"

#include <ctype.h>
#include <wctype.h>

#include <windows.h>

#include <algorithm>

#include "console.h"

namespace pcdconvert {
namespace {

// Folders nested deeper than this are not searched. Final paths keep a
// link back up from being followed; this ends a loop they cannot show (a
// folder whose final path cannot be had).
constexpr int kMaxFolderDepth = 32;

// The ANSI spelling of `text` when it has an exact one.
bool ExactAnsi(const std::wstring& text, std::string* ansi) {
  // The conversion call rejects a length of zero, so an empty name is turned away here.
  if (text.empty()) return false;
  const UINT codePage = GetACP();
  // The UTF-8 code page spells everything and takes no best-fit flags.
  const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  // With the UTF-8 code page the conversion fails if given a used-default pointer, so none is
  // passed; the read-back below still checks the result.
  BOOL* usedDefaultOut = codePage == CP_UTF8 ? nullptr : &usedDefault;
  const int size = WideCharToMultiByte(CP_ACP, flags, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, usedDefaultOut);
  if (size <= 0 || usedDefault) return false;
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, text.data(), static_cast<int>(text.size()), &out[0], size,
                      nullptr, usedDefaultOut);
  if (usedDefault) return false;
  // Read back, it must give the very same name.
  const int back = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, out.data(),
                                       static_cast<int>(out.size()), nullptr, 0);
  std::wstring again(static_cast<size_t>(back > 0 ? back : 0), L'\0');
  if (back > 0) {
    MultiByteToWideChar(CP_ACP, 0, out.data(), static_cast<int>(out.size()), &again[0], back);
  }
  // A zero inside the name would end it early for anyone reading it as a C string. `ansi` is
  // written only once every check has passed.
  if (again != text || out.find('\0') != std::string::npos) return false;
  *ansi = out;
  return true;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Index where the last component begins: 8 for "C:\pics\a.pcd", 2 for "C:a.pcd". A path ending in
// a separator gives its full length, hence an empty component.
size_t LastComponentStart(const std::wstring& path) {
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1]) && path[i - 1] != L':') --i;
  return i;
}

// towlower is enough here, as the letters compared against are plain ASCII.
bool EndsWithPcd(const std::wstring& name) {
  if (name.size() < 4) return false;
  std::wstring tail = name.substr(name.size() - 4);
  for (wchar_t& c : tail) c = static_cast<wchar_t>(towlower(c));
  return tail == L".pcd";
}

void Search(const std::wstring& folder, int depth, SearchedFolders* searched,
            std::vector<std::wstring>* found, std::vector<SearchTrouble>* troubles) {
  std::wstring final;
  // Met before by another name: a link to it, or one back up to a folder
  // that holds it.
  if (FinalPath(folder, &final) && !searched->insert(final).second) return;
  // The starting folder has depth 0, so depth 32 is still searched and depth 33 is reported
  // instead.
  if (depth > kMaxFolderDepth) {
    troubles->push_back(
        {Utf8FromWide(folder),
         "not searched: it lies more than " + std::to_string(kMaxFolderDepth) + " folders deep"});
    return;
  }
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(JoinPath(folder, L"*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return;  // an empty folder
    troubles->push_back({Utf8FromWide(folder), "cannot list the folder: " + SystemErrorText(code)});
    return;
  }
  // Subfolders are gathered first and entered after FindClose, so that one search handle is open
  // at a time however deep the recursion goes.
  std::vector<std::wstring> folders;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    // The folder test comes first, so a folder named "x.pcd" is searched and not taken for an
    // image.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      folders.push_back(JoinPath(folder, name));
    } else if (EndsWithPcd(name)) {
      found->push_back(JoinPath(folder, name));
    }
  } while (FindNextFileW(search, &data));
  FindClose(search);
  // In order of name, so that of two names for one folder the first is the
  // one searched, whatever order the system lists them in.
  std::sort(folders.begin(), folders.end());
  for (const std::wstring& inner : folders) Search(inner, depth + 1, searched, found, troubles);
}

}  // namespace

bool NameForModule(const std::wstring& path, std::string* ansi, std::string* error) {
  if (ExactAnsi(path, ansi)) return true;
  // The sizing call counts the terminating zero, while a successful second call does not. A second
  // result of `size` or more therefore means that the name no longer fits, and it is not used.
  const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size > 0) {
    std::wstring shortName(size, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), &shortName[0], size);
    if (length > 0 && length < size) {
      shortName.resize(length);
      if (ExactAnsi(shortName, ansi)) return true;
    }
  }
  *error = "the name has characters outside the system's code page (" + std::to_string(GetACP()) +
           "), which is all the filter module can take, and the file has no short name that "
           "avoids them; rename the file or its folder";
  return false;
}

PathKind KindOfPath(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // Any failure to read the attributes counts as missing, not just an absent file.
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::kOther;
  return PathKind::kFile;
}

int64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  // The high half is widened before the shift, which would otherwise overflow 32 bits: high 1 and
  // low 5 give 4294967301.
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::wstring* names[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    // No access asked for: only the identity is read, and a file that is
    // open elsewhere can still be looked at.
    HANDLE file =
        CreateFileW(names[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const BOOL got = GetFileInformationByHandle(file, &info[i]);
    CloseHandle(file);
    if (!got) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

bool NameTaken(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // Creating the name fails when anything stands there; a name that was
  // free goes again when the probe is closed.
  HANDLE probe = CreateFileW(path.c_str(), DELETE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Only these two codes show that the name is in use. Other failures, such as a parent folder
    // that does not exist, give false.
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
  }
  CloseHandle(probe);
  return false;
}

std::wstring FoldCase(const std::wstring& text) {
  if (text.empty()) return text;
  const int length = static_cast<int>(text.size());
  const int size = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.data(), length, nullptr, 0);
  // When the mapping fails the name comes back unfolded, so callers always have something to
  // compare.
  if (size <= 0) return text;
  std::wstring folded(static_cast<size_t>(size), L'\0');
  LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.data(), length, &folded[0], size);
  return folded;
}

// FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder, which is what Search passes in. The
// handle is closed whether or not the name was found.
bool FinalPath(const std::wstring& path, std::wstring* final) {
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = FinalPathOfOpen(file, final);
  CloseHandle(file);
  return known;
}

bool FinalPathOfOpen(void* file, std::wstring* final) {
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(static_cast<HANDLE>(file), &name[0],
                                           static_cast<DWORD>(name.size()), 0);
  // On success the length leaves out the terminating zero, so it is below the buffer size. A
  // 300-character name returns 301 at first; the buffer grows to 301 and the second call returns
  // 300.
  if (length >= name.size()) {
    // Too small: the length asked for counts the terminating zero.
    name.assign(length, L'\0');
    length = GetFinalPathNameByHandleW(static_cast<HANDLE>(file), &name[0],
                                       static_cast<DWORD>(name.size()), 0);
  }
  // Zero is the call's failure value. `final` is left untouched on this path.
  if (length == 0 || length >= name.size()) return false;
  name.resize(length);
  *final = name;
  return true;
}

std::wstring BaseName(const std::wstring& path) { return path.substr(LastComponentStart(path)); }

std::wstring StemOf(const std::wstring& path) {
  const std::wstring name = BaseName(path);
  const size_t dot = name.find_last_of(L'.');
  // The last dot counts, so "a.b.pcd" gives "a.b"; a name whose only dot is in front, such as
  // ".pcd", is kept whole.
  return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string ExtensionOf(const std::wstring& path) {
  const std::wstring name = BaseName(path);
  const size_t dot = name.find_last_of(L'.');
  // Same dot rule as StemOf, so the two agree on where a name splits. A name ending in a dot also
  // yields "", since the loop below has nothing to copy.
  if (dot == std::wstring::npos || dot == 0) return std::string();
  std::string extension;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    const wchar_t c = name[i];
    // Only plain letters and digits make an extension we could know.
    if (c > 0x7F) return "?";
    extension.push_back(static_cast<char>(tolower(static_cast<int>(c))));
  }
  return extension;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  // After a bare drive such as "C:" a backslash would change the meaning: "C:a" is relative to the
  // drive's current folder, "C:\a" to its root.
  if (IsSeparator(folder.back()) || folder.back() == L':') return folder + name;
  return folder + L"\\" + name;
}

// Cuts at the same place as BaseName, so the two parts joined give back the path unchanged.
std::wstring FolderOf(const std::wstring& path) { return path.substr(0, LastComponentStart(path)); }

void FindImagePacs(const std::wstring& folder, SearchedFolders* searched,
                   std::vector<std::wstring>* found, std::vector<SearchTrouble>* troubles) {
  // Sorting a separate list leaves alone what `found` already holds from earlier inputs; this
  // folder's files are appended after it.
  std::vector<std::wstring> here;
  Search(folder, 0, searched, &here, troubles);
  std::sort(here.begin(), here.end());
  found->insert(found->end(), here.begin(), here.end());
}

std::string SystemErrorText(uint32_t error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a buffer of its own in `text`, hence the cast and the
  // LocalFree below. IGNORE_INSERTS is needed because no arguments are supplied for placeholders
  // in the message.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // A code without a system message is given as its number, for example "error 1234".
  std::string result = length != 0 && text != nullptr ? Utf8FromWide(std::wstring(text, length))
                                                      : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  return result;
}

}  // namespace pcdconvert
