// Outcome of the decoder's operations. The shim maps these to the library's
// 16-bit statuses; nothing else needs to know them apart.
#ifndef PCDLIB_CORE_STATUS_H_
#define PCDLIB_CORE_STATUS_H_

namespace pcd {

enum class Status {
  kOk = 0,
  kNotAnImagePac,  // no Image Pac signature, or too short to hold the Base image
  kTruncated,      // data ends before a structure it promises
  kCorrupt,        // a table, header or stream that cannot be decoded
  kNotHeld,        // the file does not hold that resolution
  kBadArgument,    // a rectangle, stride or code the caller may not ask for
  kNoMemory,
  kIoError,
};

inline bool Ok(Status s) { return s == Status::kOk; }

}  // namespace pcd

#endif  // PCDLIB_CORE_STATUS_H_
