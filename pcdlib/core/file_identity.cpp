#include "core/file_identity.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace pcd {

FileIdentity IdentifyStream(FILE* stream) {
  FileIdentity identity;
  if (stream == nullptr) return identity;
#if defined(_WIN32)
  // The C library's stat reports no file number on Windows; the system's
  // own record of the open file does.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
    return identity;
  }
  identity.volume = info.dwVolumeSerialNumber;
  identity.file = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
#else
  struct stat info;
  if (fstat(fileno(stream), &info) != 0) return identity;
  identity.volume = static_cast<uint64_t>(info.st_dev);
  identity.file = static_cast<uint64_t>(info.st_ino);
#endif
  identity.known = true;
  return identity;
}

}  // namespace pcd
