// Random access to bytes: a container file (an .iso, a .bin), or one file
// read out of a disc. Everything the disc reader reads goes through this
// interface, so tests and the fuzzer can hand it bytes in memory and a host
// can hand it files opened its own way.
#ifndef DISCREAD_BYTE_SOURCE_H_
#define DISCREAD_BYTE_SOURCE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace discread {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Total size in bytes.
  virtual uint64_t Size() const = 0;
  // Copies up to `n` bytes at `offset` into `out`; returns how many were
  // copied: fewer only at the end of the data or when a read failed.
  virtual size_t ReadAt(uint64_t offset, void* out, size_t n) = 0;
  // Why the last read fell short of what it was asked for, in words; empty
  // when it stopped at the end of the data (or nothing failed).
  virtual std::string Problem() const { return std::string(); }
};

// Bytes in memory, owned.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  size_t ReadAt(uint64_t offset, void* out, size_t n) override;

 private:
  std::vector<uint8_t> bytes_;
};

// Reads exactly `n` bytes at `offset`; false when fewer are there.
inline bool ReadExactly(ByteSource* source, uint64_t offset, void* out, size_t n) {
  return source->ReadAt(offset, out, n) == n;
}

}  // namespace discread

#endif  // DISCREAD_BYTE_SOURCE_H_
