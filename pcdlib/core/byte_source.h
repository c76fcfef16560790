// Random-access reading of a file's bytes. The decoder reads through this
// interface only, in modest chunks, so that it never has to hold a whole
// file; tests and the fuzzer give it bytes in memory.
#ifndef PCDLIB_CORE_BYTE_SOURCE_H_
#define PCDLIB_CORE_BYTE_SOURCE_H_

#include <stddef.h>
#include <stdint.h>

namespace pcd {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Total size in bytes.
  virtual uint64_t Size() const = 0;
  // Copies up to `n` bytes at `offset` into `out`; returns how many were
  // copied (fewer only at the end of the data or on a read error).
  virtual size_t ReadAt(uint64_t offset, void* out, size_t n) = 0;
};

}  // namespace pcd

#endif  // PCDLIB_CORE_BYTE_SOURCE_H_
