#include "output_file.h"

#include <string.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "console.h"
#include "file_names.h"
#include "imagewrite/work_pool.h"

namespace pcdconvert {
namespace {

// Bytes gathered before they go to the file in one write: enough to make
// the writes few, little enough not to weigh in a conversion's memory.
constexpr size_t kFileBufferBytes = 256 << 10;
// Temporary names tried before giving up (each taken one is skipped).
constexpr int kTempNameTries = 64;
// The status of a run that was interrupted, as shells report a process
// ended by SIGINT.
constexpr UINT kExitInterrupted = 130;
// How long an interrupt waits, its line written, before it ends the process
// (OnConsoleEvent says why).
constexpr DWORD kInterruptSettleMs = 100;

// A temporary name is this prefix, eight lower-case hexadecimal digits and
// this suffix; RemoveLeftovers takes no other name. Short, so that it fits
// wherever the output's own name does.
constexpr wchar_t kTempPrefix[] = L"pcdconvert-";
constexpr wchar_t kTempSuffix[] = L".tmp";
constexpr size_t kTempDigits = 8;

std::atomic<uint32_t> tempCounter{0};

// A temporary file is made, and loses its mark and gains its final name,
// only under this lock. An interrupt takes it for good before it ends the
// process, so that the process never ends between the two steps.
std::mutex& NamingLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// The digits: the low half of the process id and a counter, so that the
// threads and processes writing into one folder rarely meet.
std::wstring TempName() {
  const uint32_t value = ((GetCurrentProcessId() & 0xFFFFu) << 16) | (tempCounter++ & 0xFFFFu);
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring name = kTempPrefix;
  for (size_t i = 0; i < kTempDigits; ++i) name += kDigits[(value >> (28 - 4 * i)) & 0xF];
  return name + kTempSuffix;
}

bool IsTempName(const std::wstring& name) {
  const size_t prefix = wcslen(kTempPrefix);
  const size_t suffix = wcslen(kTempSuffix);
  if (name.size() != prefix + kTempDigits + suffix || name.compare(0, prefix, kTempPrefix) != 0 ||
      name.compare(prefix + kTempDigits, suffix, kTempSuffix) != 0) {
    return false;
  }
  for (size_t i = prefix; i < prefix + kTempDigits; ++i) {
    if (wcschr(L"0123456789abcdef", name[i]) == nullptr) return false;
  }
  return true;
}

// Marks an open file to be removed when its last handle closes, or takes
// the mark away again.
bool SetGoesOnClose(HANDLE file, bool goes) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = goes ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

// The lock that says a living process holds a temporary file: on its first
// byte. Wine keeps it as a lock of the host system too, so that it also
// shows to the processes of another wine server, to which the sharing mode
// of a handle means nothing.
bool LockFirstByte(HANDLE file) {
  OVERLAPPED at = {};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

// Gives the open file `file` the name `path` (a name as CreateFileW takes
// it: a bare name is taken in the current folder, not in the file's own).
bool RenameOpenFile(HANDLE file, const std::wstring& path, bool replace) {
  const size_t nameBytes = path.size() * sizeof(wchar_t);
  // The record ends with the name and a terminating zero.
  std::vector<uint8_t> record(sizeof(FILE_RENAME_INFO) + nameBytes + sizeof(wchar_t));
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(record.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  memcpy(info->FileName, path.data(), nameBytes);
  return SetFileInformationByHandle(file, FileRenameInfo, info,
                                    static_cast<DWORD>(record.size())) != 0;
}

// Every console event ends the run; the system calls this on a thread of
// its own. The temporary files go as the process's handles close (one the
// file system would not mark stays: output_file.h); holding the naming lock
// keeps a file from being caught between losing its mark and gaining its
// final name. No thread is starting when the process ends (under wine that
// can crash it), and nothing is written after the line. Under wine the
// thread the interrupt came in on may still be inside wine's own handler,
// which made this thread; ending the process before it has left can leave
// the process hanging for good, so it gets a tenth of a second to leave.
BOOL WINAPI OnConsoleEvent(DWORD /*event*/) {
  imagewrite::HoldThreadStarts();
  NamingLock().lock();  // never given back
  PrintErrLast(
      "pcdconvert: interrupted (what was converted is kept, nothing half written is left)");
  Sleep(kInterruptSettleMs);
  TerminateProcess(GetCurrentProcess(), kExitInterrupted);
  return TRUE;
}

}  // namespace

std::unique_ptr<Output> OpenOutput(const std::wstring& path, std::string* error) {
  if (path == L"-") return std::unique_ptr<Output>(new StandardOutput());
  std::unique_ptr<OutputFile> file(new OutputFile());
  if (!file->Open(path, error)) return nullptr;
  return std::unique_ptr<Output>(file.release());
}

bool OutputFile::Open(const std::wstring& path, std::string* error) {
  Abandon();
  path_ = path;
  failed_ = false;
  errorCode_ = 0;
  buffer_.clear();
  if (KindOfPath(path) == PathKind::kFolder) {
    *error = "is a folder";
    return false;
  }
  const std::wstring folder = FolderOf(path);
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    const std::wstring temp = JoinPath(folder, TempName());
    const std::lock_guard<std::mutex> naming(NamingLock());
    // Shared with no one from the start, then marked and locked at once.
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        *error = SystemErrorText(code);
        return false;
      }
      continue;
    }
    // Where the file system cannot mark it, it is removed by name.
    const bool goes = SetGoesOnClose(file, true);
    // Only a process of another wine server can have taken the new file in
    // the moment before it was locked, to remove it: then another name is
    // taken.
    if (!LockFirstByte(file)) {
      CloseHandle(file);
      if (!goes) DeleteFileW(temp.c_str());
      continue;
    }
    goesOnClose_ = goes;
    file_ = file;
    temp_ = temp;
    open_ = true;
    buffer_.reserve(kFileBufferBytes);
    return true;
  }
  *error = "cannot find a free temporary name in its folder";
  return false;
}

bool OutputFile::Fail(uint32_t code) {
  if (!failed_) {
    failed_ = true;
    // A write that takes no byte may leave no error code behind.
    errorCode_ = code != 0 ? code : ERROR_WRITE_FAULT;
  }
  return false;
}

bool OutputFile::WriteThrough(const uint8_t* bytes, size_t size) {
  size_t left = size;
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    if (!WriteFile(static_cast<HANDLE>(file_), bytes, chunk, &written, nullptr) || written == 0) {
      return Fail(GetLastError());
    }
    bytes += written;
    left -= written;
    inFile_ += written;
  }
  return true;
}

bool OutputFile::Flush() {
  if (failed_) return false;
  if (buffer_.empty()) return true;
  if (!WriteThrough(buffer_.data(), buffer_.size())) return false;
  buffer_.clear();
  return true;
}

bool OutputFile::Write(const void* data, size_t size) {
  if (failed_ || !open_) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (buffer_.size() + size > kFileBufferBytes && !Flush()) return false;
  if (size >= kFileBufferBytes) {
    // Large pieces go straight to the file.
    return WriteThrough(bytes, size);
  }
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  return true;
}

bool OutputFile::Overwrite(uint64_t offset, const void* data, size_t size) {
  if (failed_ || !open_) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (offset > inFile_ + buffer_.size() || size > inFile_ + buffer_.size() - offset) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // What still lies in the buffer changes there; the rest in the file,
  // through a write at that place, after which the file's end is where
  // writing goes on.
  if (offset + size > inFile_) {
    const uint64_t at = std::max(offset, inFile_);
    const size_t n = static_cast<size_t>(offset + size - at);
    memcpy(buffer_.data() + (at - inFile_), bytes + (at - offset), n);
    size -= n;
  }
  if (size == 0) return true;
  HANDLE file = static_cast<HANDLE>(file_);
  LARGE_INTEGER place, end;
  place.QuadPart = static_cast<LONGLONG>(offset);
  end.QuadPart = 0;
  if (!SetFilePointerEx(file, place, nullptr, FILE_BEGIN)) return Fail(GetLastError());
  const uint64_t before = inFile_;
  const bool written = WriteThrough(bytes, size);
  inFile_ = before;
  if (!SetFilePointerEx(file, end, nullptr, FILE_END)) return Fail(GetLastError());
  return written;
}

std::string OutputFile::WriteError() const {
  return failed_ ? SystemErrorText(errorCode_) : std::string();
}

bool OutputFile::Commit(bool replace, std::string* error) {
  if (!open_) {
    *error = "nothing to write";
    return false;
  }
  bool ok = Flush();
  // The data reaches the disk before the name does, so that the new name
  // never stands for a file whose contents a crash could still lose.
  if (ok && !FlushFileBuffers(static_cast<HANDLE>(file_))) ok = Fail(GetLastError());
  if (!ok) {
    *error = SystemErrorText(errorCode_);
    Abandon();
    return false;
  }
  HANDLE file = static_cast<HANDLE>(file_);
  DWORD code = 0;
  {
    // Renamed while still open and locked, so that no other process can
    // ever take it for a leftover.
    const std::lock_guard<std::mutex> naming(NamingLock());
    if (goesOnClose_ && !SetGoesOnClose(file, false)) {
      code = GetLastError();
    } else {
      goesOnClose_ = false;
      if (!RenameOpenFile(file, path_, replace)) {
        code = GetLastError();
        goesOnClose_ = SetGoesOnClose(file, true);
      }
    }
  }
  if (code != 0) {
    *error = !replace && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
                 ? std::string("exists")
                 : SystemErrorText(code);
    Abandon();
    return false;
  }
  CloseHandle(file);
  file_ = nullptr;
  temp_.clear();
  open_ = false;
  return true;
}

void OutputFile::Abandon() {
  if (file_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(file_));
    if (!goesOnClose_) DeleteFileW(temp_.c_str());
  }
  file_ = nullptr;
  goesOnClose_ = false;
  temp_.clear();
  std::vector<uint8_t>().swap(buffer_);
  open_ = false;
}

bool StandardOutput::Commit(bool /*replace*/, std::string* error) {
  if (!held_.WriteError().empty()) {
    *error = held_.WriteError();
    return false;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const uint8_t* bytes = held_.Bytes().data();
  size_t left = held_.Bytes().size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
    if (!WriteFile(out, bytes, chunk, &written, nullptr) || written == 0) {
      // A write that takes no byte may leave no error code behind.
      const DWORD code = GetLastError();
      *error = SystemErrorText(code != 0 ? code : ERROR_WRITE_FAULT);
      return false;
    }
    bytes += written;
    left -= written;
  }
  return true;
}

void RemoveLeftovers(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  const std::wstring pattern = std::wstring(kTempPrefix) + L"*" + kTempSuffix;
  HANDLE search = FindFirstFileW(JoinPath(folder, pattern).c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> names;
  do {
    const DWORD notFiles = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((data.dwFileAttributes & notFiles) == 0 && IsTempName(data.cFileName)) {
      names.push_back(data.cFileName);
    }
  } while (FindNextFileW(search, &data));
  FindClose(search);
  // Where the folder really is, to tell a file of its own from a link in
  // it: wine lists a link as the file it leads to and opens that file,
  // whatever the flags say, so only the opened file's final path shows a
  // link. Without it nothing is removed.
  std::wstring folderFinal;
  if (names.empty() || !FinalPath(folder, &folderFinal)) return;
  for (const std::wstring& name : names) {
    const std::wstring path = JoinPath(folder, name);
    // A run still going holds its file shared with no one (and on Windows
    // already marked to go), so this open fails; one of another wine
    // server holds the lock.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    std::wstring opened;
    const bool here = FinalPathOfOpen(file, &opened) && opened == JoinPath(folderFinal, name);
    const bool goes = here && LockFirstByte(file) && SetGoesOnClose(file, true);
    CloseHandle(file);
    if (goes) {
      PrintErr(Utf8FromWide(path) + ": removed: a temporary file left by an earlier run that " +
               "was stopped");
    }
  }
}

void EndRunOnInterrupt() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

}  // namespace pcdconvert
