#include "output_file.h"

#include <windows.h>

#include <atomic>

#include "file_names.h"

namespace pcdconvert {
namespace {

// Bytes gathered before they go to the file in one write.
constexpr size_t kFileBufferBytes = 1 << 20;
// Temporary names tried before giving up (each taken one is skipped).
constexpr int kTempNameTries = 64;

std::atomic<uint32_t> tempCounter{0};

// "pcd" and eight hexadecimal digits: the low half of the process id and a
// counter, so that the threads and processes writing into one folder
// rarely meet, and the name stays short whatever the output's name is.
std::wstring TempName() {
  const uint32_t value = ((GetCurrentProcessId() & 0xFFFFu) << 16) | (tempCounter++ & 0xFFFFu);
  wchar_t name[16];
  static const wchar_t kDigits[] = L"0123456789abcdef";
  name[0] = L'p';
  name[1] = L'c';
  name[2] = L'd';
  for (int i = 0; i < 8; ++i) name[3 + i] = kDigits[(value >> (28 - 4 * i)) & 0xF];
  name[11] = L'\0';
  return std::wstring(name) + L".tmp";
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
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      file_ = file;
      temp_ = temp;
      open_ = true;
      buffer_.reserve(kFileBufferBytes);
      return true;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      *error = SystemErrorText(code);
      return false;
    }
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
  CloseHandle(static_cast<HANDLE>(file_));
  file_ = nullptr;
  if (!ok) {
    *error = SystemErrorText(errorCode_);
    Abandon();
    return false;
  }
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(temp_.c_str(), path_.c_str(), flags)) {
    const DWORD code = GetLastError();
    *error = !replace && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
                 ? std::string("exists")
                 : SystemErrorText(code);
    Abandon();
    return false;
  }
  temp_.clear();
  open_ = false;
  return true;
}

void OutputFile::Abandon() {
  if (file_ != nullptr) CloseHandle(static_cast<HANDLE>(file_));
  file_ = nullptr;
  if (!temp_.empty()) DeleteFileW(temp_.c_str());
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

}  // namespace pcdconvert
