// A byte sink that keeps the bytes in memory: for tests, and for a host
// that sends an image on only once it is complete. With a limit it behaves
// as a full disk does: the write that would take it past the limit fails,
// and so does every write after it.
#ifndef IMAGEWRITE_MEMORY_SINK_H_
#define IMAGEWRITE_MEMORY_SINK_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "imagewrite/byte_sink.h"

namespace imagewrite {

class MemorySink : public ByteSink {
 public:
  static constexpr size_t kNoLimit = SIZE_MAX;
  explicit MemorySink(size_t limit = kNoLimit) : limit_(limit) {}

  bool Write(const void* data, size_t size) override;
  std::string WriteError() const override { return error_; }
  bool Overwrite(uint64_t offset, const void* data, size_t size) override;

  // What the writes that succeeded appended.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  size_t limit_;
  std::vector<uint8_t> bytes_;
  std::string error_;
};

}  // namespace imagewrite

#endif  // IMAGEWRITE_MEMORY_SINK_H_
