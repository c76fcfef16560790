// Which file an open stream reads or writes, whatever name it was opened
// by: the volume it lies on and its number there (st_dev and st_ino; on
// Windows the volume serial number and the file index). Two names of one
// file (another spelling, a link) give the same identity.
#ifndef PCDLIB_CORE_FILE_IDENTITY_H_
#define PCDLIB_CORE_FILE_IDENTITY_H_

#include <stdint.h>
#include <stdio.h>

namespace pcd {

struct FileIdentity {
  bool known = false;  // false: the system would not say
  uint64_t volume = 0;
  uint64_t file = 0;
};

FileIdentity IdentifyStream(FILE* stream);

// True when both are known and the same file.
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.file == b.file;
}

}  // namespace pcd

#endif  // PCDLIB_CORE_FILE_IDENTITY_H_
