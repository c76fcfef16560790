#include "core/byte_sources.h"

#include <string.h>
#include <sys/stat.h>

#include <new>

namespace pcd {
namespace {

class FileByteSource : public ByteSource {
 public:
  FileByteSource(FILE* file, uint64_t size) : file_(file), size_(size) {}
  ~FileByteSource() override { fclose(file_); }
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  uint64_t Size() const override { return size_; }

  size_t ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset >= size_) return 0;
    if (n > size_ - offset) n = static_cast<size_t>(size_ - offset);
    // Sequential reads (the usual pattern: row pairs top to bottom) need no
    // seek, which keeps stdio's buffer useful.
    if (offset != position_) {
      if (!Seek(offset)) {
        position_ = kUnknownPosition;
        return 0;
      }
      position_ = offset;
    }
    const size_t got = fread(out, 1, n, file_);
    position_ = got == n ? offset + got : kUnknownPosition;
    if (got != n) clearerr(file_);
    return got;
  }

 private:
  static constexpr uint64_t kUnknownPosition = ~uint64_t{0};

  bool Seek(uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file_, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
  }

  FILE* file_;
  uint64_t size_;
  uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const char* path, Status* status,
                                           FileIdentity* identity) {
  *status = Status::kIoError;
  if (path == nullptr || path[0] == '\0') return nullptr;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return nullptr;
    // Some systems open a directory for reading without complaint and then
    // fail every read, so the kind of file is checked on the open stream.
#if defined(_WIN32)
  struct _stat64 info;
  const bool regular = _fstat64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat info;
  const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
#endif
  if (!regular || info.st_size < 0) {
    fclose(file);
    return nullptr;
  }
  if (identity != nullptr) *identity = IdentifyStream(file);
  std::unique_ptr<ByteSource> source(new (std::nothrow)
                                         FileByteSource(file, static_cast<uint64_t>(info.st_size)));
  if (!source) {
    fclose(file);
    *status = Status::kNoMemory;
    return nullptr;
  }
  *status = Status::kOk;
  return source;
}

size_t MemoryByteSource::ReadAt(uint64_t offset, void* out, size_t n) {
  if (offset >= size_) return 0;
  if (n > size_ - offset) n = static_cast<size_t>(size_ - offset);
  memcpy(out, data_ + offset, n);
  return n;
}

}  // namespace pcd
