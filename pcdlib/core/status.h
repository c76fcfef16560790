// Outcome of the decoder's operations. The shim maps these to the library's
// 16-bit statuses; nothing else needs to know them apart.
//
// Running out of memory, one rule for the whole library (core/, residual/,
// decoder/ and the shim; the writer, which only tools and tests run, is not
// bound by it): nothing in it throws. Every allocation is new (std::nothrow)
// with a check, and a failed one is kNoMemory, returned up the call chain
// like any other refusal; no standard container that allocates is used on
// the paths that open, select and read a file. An allocation that fails
// part-way through an operation leaves its object able to take the same
// request again (a row being made is marked as not made, a record being
// read is not consumed), so nothing is lost to it. The library's sources
// are compiled with -fno-exceptions, so a try, catch or throw in them does
// not build.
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
  kNoMemory,       // an allocation failed
  kIoError,
};

inline bool Ok(Status s) { return s == Status::kOk; }

// The name of `status` as the library's trace writes it: "NotHeld" for
// Status::kNotHeld, and so on.
constexpr const char* StatusName(Status status) {
  switch (status) {
    case Status::kOk: return "Ok";
    case Status::kNotAnImagePac: return "NotAnImagePac";
    case Status::kTruncated: return "Truncated";
    case Status::kCorrupt: return "Corrupt";
    case Status::kNotHeld: return "NotHeld";
    case Status::kBadArgument: return "BadArgument";
    case Status::kNoMemory: return "NoMemory";
    case Status::kIoError: return "IoError";
  }
  return "Unknown";
}

}  // namespace pcd

#endif  // PCDLIB_CORE_STATUS_H_
