#include "shim/host_source.h"

#include <new>

namespace {

class HostSource : public pcd::ByteSource {
 public:
  explicit HostSource(const PcdByteSource& source)
      : source_(source), size_(uint64_t{source.sizeHigh} << 32 | source.sizeLow) {}

  uint64_t Size() const override { return size_; }

  size_t ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset >= size_) return 0;
    if (n > size_ - offset) n = static_cast<size_t>(size_ - offset);
    uint8_t* to = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
      const uint64_t at = offset + done;
      const uint32_t ask = static_cast<uint32_t>(n - done > kPiece ? kPiece : n - done);
      const uint32_t got = source_.readAt(source_.context, static_cast<uint32_t>(at),
                                          static_cast<uint32_t>(at >> 32), to + done, ask);
      // A count beyond what was asked is no count at all: nothing read.
      if (got > ask) return done;
      done += got;
      if (got < ask) break;
    }
    return done;
  }

 private:
  static constexpr uint32_t kPiece = 1u << 30;

  const PcdByteSource source_;
  const uint64_t size_;
};

}  // namespace

bool CheckHostSource(const PcdByteSource* source, const char** why) {
  if (source->structBytes < sizeof(PcdByteSource)) {
    *why = "a byte source record shorter than PcdByteSource";
    return false;
  }
  if (source->readAt == nullptr) {
    *why = "a byte source without readAt";
    return false;
  }
  return true;
}

std::unique_ptr<pcd::ByteSource> MakeHostSource(const PcdByteSource& source) {
  return std::unique_ptr<pcd::ByteSource>(new (std::nothrow) HostSource(source));
}
