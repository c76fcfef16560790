#include "shim/host_source.h"

#include <string.h>

#include <new>

namespace {

// Reads through a host's source; a file a host's opener opened also goes
// back to its `close` when the source goes.
class HostSource : public pcd::ByteSource {
 public:
  explicit HostSource(const PcdByteSource& source, PcdCloseFileFn close = nullptr,
                      void* closeContext = nullptr)
      : source_(source),
        size_(uint64_t{source.sizeHigh} << 32 | source.sizeLow),
        close_(close),
        closeContext_(closeContext) {}
  ~HostSource() override {
    if (close_ != nullptr) close_(closeContext_, source_.context);
  }
  HostSource(const HostSource&) = delete;
  HostSource& operator=(const HostSource&) = delete;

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
  const PcdCloseFileFn close_;
  void* const closeContext_;
};

class HostOpener : public pcd::PathOpener {
 public:
  explicit HostOpener(const PcdExtensionSource& source) : source_(source) {}

  std::unique_ptr<pcd::ByteSource> Open(const char* path, pcd::Status* status) override {
    PcdByteSource file;
    memset(&file, 0, sizeof file);
    file.structBytes = sizeof file;
    *status = pcd::Status::kIoError;
    if (source_.open(source_.context, path, &file) == 0) return nullptr;
    const char* why = nullptr;
    if (!CheckHostSource(&file, &why)) {
      // Opened, but nothing the library can read: the host still gets it
      // back, and the file counts as missing.
      if (source_.close != nullptr) source_.close(source_.context, file.context);
      return nullptr;
    }
    std::unique_ptr<pcd::ByteSource> opened(new (std::nothrow)
                                                HostSource(file, source_.close, source_.context));
    if (!opened) {
      if (source_.close != nullptr) source_.close(source_.context, file.context);
      *status = pcd::Status::kNoMemory;
      return nullptr;
    }
    *status = pcd::Status::kOk;
    return opened;
  }

 private:
  const PcdExtensionSource source_;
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

bool CheckHostOpener(const PcdExtensionSource* source, const char** why) {
  if (source->structBytes < sizeof(PcdExtensionSource)) {
    *why = "an extension source record shorter than PcdExtensionSource";
    return false;
  }
  if (source->open == nullptr) {
    *why = "an extension source without open";
    return false;
  }
  return true;
}

std::unique_ptr<pcd::PathOpener> MakeHostOpener(const PcdExtensionSource& source) {
  return std::unique_ptr<pcd::PathOpener>(new (std::nothrow) HostOpener(source));
}
