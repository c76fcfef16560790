// What the fuzz targets share: the sparse file layout short inputs are
// spread over, and a reader of control bytes from the front of an input.
#ifndef PCDFILTER_FUZZ_FUZZ_INPUT_H_
#define PCDFILTER_FUZZ_FUZZ_INPUT_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "core/byte_source.h"
#include "core/byte_sources.h"
#include "core/image_pac.h"

namespace pcd_fuzz {

// An Image Pac is at least 786 432 bytes, mostly plain pixel rows whose
// values steer nothing, so inputs shorter than that are spread over a
// sparse file: the first 4096 bytes become sectors 0-1 (the header), the
// rest is placed from sector 384 on (where the residual levels start), and
// everything between reads as zeros.
constexpr size_t kHeaderBytes = 4096;
constexpr uint64_t kTailOffset = 384 * uint64_t{pcd::kSectorBytes};

class SparseSource : public pcd::ByteSource {
 public:
  SparseSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override {
    return size_ <= kHeaderBytes ? kTailOffset : kTailOffset + (size_ - kHeaderBytes);
  }
  size_t ReadAt(uint64_t offset, void* out, size_t n) override {
    const uint64_t total = Size();
    if (offset >= total) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, total - offset));
    uint8_t* dst = static_cast<uint8_t*>(out);
    for (size_t done = 0; done < n;) {
      const uint64_t at = offset + done;
      size_t run;
      if (at < kHeaderBytes) {
        run = static_cast<size_t>(std::min<uint64_t>(n - done, kHeaderBytes - at));
        const size_t have = at < size_ ? std::min<size_t>(run, size_ - at) : 0;
        memcpy(dst + done, data_ + at, have);
        memset(dst + done + have, 0, run - have);
      } else if (at < kTailOffset) {
        run = static_cast<size_t>(std::min<uint64_t>(n - done, kTailOffset - at));
        memset(dst + done, 0, run);
      } else {
        run = n - done;
        memcpy(dst + done, data_ + kHeaderBytes + (at - kTailOffset), run);
      }
      done += run;
    }
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// The file an input stands for: itself when it is long enough to be an
// Image Pac, else the sparse layout.
inline std::unique_ptr<pcd::ByteSource> FileOf(const uint8_t* data, size_t size) {
  if (size >= pcd::kMinImagePacBytes) {
    return std::unique_ptr<pcd::ByteSource>(new pcd::MemoryByteSource(data, size));
  }
  return std::unique_ptr<pcd::ByteSource>(new SparseSource(data, size));
}

// Takes control bytes off the end of an input (the end, so that the front
// keeps the file's own layout); zero once the input is used up.
class Controls {
 public:
  Controls(const uint8_t* data, size_t* size) : data_(data), size_(size) {}
  uint8_t Byte() { return *size_ > 0 ? data_[--*size_] : 0; }
  // The first byte taken is the low one. (Two calls in one expression would
  // leave their order to the compiler, and the libFuzzer build's and the
  // replay build's compilers order them differently.)
  uint16_t Word() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }

 private:
  const uint8_t* data_;
  size_t* size_;
};

}  // namespace pcd_fuzz

#endif  // PCDFILTER_FUZZ_FUZZ_INPUT_H_
