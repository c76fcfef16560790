// The two ByteSource implementations the library uses: a file read lazily
// through stdio (the DLL and the native tools) and bytes held in memory
// (tests and the fuzzer).
#ifndef PCDLIB_CORE_BYTE_SOURCES_H_
#define PCDLIB_CORE_BYTE_SOURCES_H_

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <vector>

#include "core/byte_source.h"
#include "core/file_identity.h"
#include "core/status.h"

namespace pcd {

// Opens a regular file for reading. Returns null and sets `*status` for a
// name that cannot be opened or that is not a regular file (a directory, a
// device); the file is only read when ReadAt asks for bytes. `identity`,
// when given, receives which file was opened (core/file_identity.h).
std::unique_ptr<ByteSource> OpenFileSource(const char* path, Status* status,
                                           FileIdentity* identity = nullptr);

// Bytes in memory. The view form does not copy: the caller keeps the bytes
// alive for the source's lifetime.
class MemoryByteSource : public ByteSource {
 public:
  MemoryByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit MemoryByteSource(std::vector<uint8_t> bytes)
      : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}

  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, void* out, size_t n) override;

 private:
  std::vector<uint8_t> owned_;
  const uint8_t* data_;
  size_t size_;
};

}  // namespace pcd

#endif  // PCDLIB_CORE_BYTE_SOURCES_H_
