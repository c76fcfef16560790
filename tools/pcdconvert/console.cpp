#include "console.h"

#include <windows.h>

#include <mutex>

namespace pcdconvert {
namespace {

std::mutex& ConsoleLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// The progress line now shown on standard error, in characters; 0: none.
size_t progressWidth = 0;

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Writes without a line end; the caller holds the lock.
void WriteRaw(DWORD which, const std::string& text) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  if (IsConsole(handle)) {
    const std::wstring wide = WideFromUtf8(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  const char* bytes = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(left), &written, nullptr) || written == 0) {
      return;
    }
    bytes += written;
    left -= written;
  }
}

void ClearProgressLocked() {
  if (progressWidth == 0) return;
  WriteRaw(STD_ERROR_HANDLE, "\r" + std::string(progressWidth, ' ') + "\r");
  progressWidth = 0;
}

void PrintLine(DWORD which, const std::string& text) {
  std::lock_guard<std::mutex> hold(ConsoleLock());
  ClearProgressLocked();
  WriteRaw(which, text + "\r\n");
}

size_t Characters(const std::string& utf8) {
  size_t count = 0;
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
                        nullptr, nullptr);
  }
  return out;
}

std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
  }
  return out;
}

void PrintOut(const std::string& text) { PrintLine(STD_OUTPUT_HANDLE, text); }

void PrintErr(const std::string& text) { PrintLine(STD_ERROR_HANDLE, text); }

void PrintErrLast(const std::string& text) {
  ConsoleLock().lock();  // never given back
  ClearProgressLocked();
  WriteRaw(STD_ERROR_HANDLE, text + "\r\n");
}

bool ErrIsTerminal() { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }

void ShowProgressLine(const std::string& text) {
  std::lock_guard<std::mutex> hold(ConsoleLock());
  if (text.empty()) {
    ClearProgressLocked();
    return;
  }
  const size_t width = Characters(text);
  const std::string pad = width < progressWidth ? std::string(progressWidth - width, ' ') : "";
  WriteRaw(STD_ERROR_HANDLE, "\r" + text + pad);
  progressWidth = width;
}

uint64_t NowMs() { return GetTickCount64(); }

}  // namespace pcdconvert
