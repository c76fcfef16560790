#include "core/image_pac.h"

#include <string.h>

#include <new>

#include "platform/pcd_library.h"

namespace pcd {
namespace {

// Reads a plain level as row pairs (luma 2p, luma 2p+1, C1 p, C2 p), a
// chunk of whole row pairs at a time. Two chunks are kept: the output stage
// asks for chroma of pair p + 1 while it still reads luma of pair p, so at a
// chunk boundary both are wanted at once. Reading the level top to bottom
// thus reads each byte once and holds two chunks.
class PlainLevelSource : public YccSource {
 public:
  PlainLevelSource(ByteSource* source, PlainLevelGeometry geometry, Trace* trace)
      : source_(source), geometry_(geometry), trace_(trace) {
    pairBytes_ = 3 * geometry.width;
    pairsPerChunk_ = kChunkBytes / pairBytes_;
    if (pairsPerChunk_ < 1) pairsPerChunk_ = 1;
  }

  bool Init() {
    for (Chunk& chunk : chunks_) {
      chunk.bytes.reset(new (std::nothrow)
                            uint8_t[static_cast<size_t>(pairsPerChunk_) * pairBytes_]);
      if (!chunk.bytes) return false;
    }
    return true;
  }

  int Width() const override { return geometry_.width; }
  int Height() const override { return geometry_.height; }

  Status ReadLuma(int y, uint8_t* out) override {
    if (y < 0 || y >= geometry_.height) return Status::kBadArgument;
    const uint8_t* pair = nullptr;
    const Status status = Pair(y / 2, &pair);
    if (!Ok(status)) return status;
    memcpy(out, pair + (y % 2) * geometry_.width, geometry_.width);
    return Status::kOk;
  }

  Status ReadChroma(int p, uint8_t* c1, uint8_t* c2) override {
    if (p < 0 || p >= geometry_.height / 2) return Status::kBadArgument;
    const uint8_t* pair = nullptr;
    const Status status = Pair(p, &pair);
    if (!Ok(status)) return status;
    const int half = geometry_.width / 2;
    memcpy(c1, pair + 2 * geometry_.width, half);
    memcpy(c2, pair + 2 * geometry_.width + half, half);
    return Status::kOk;
  }

 private:
  static constexpr int kChunkBytes = 32 * 1024;

  struct Chunk {
    std::unique_ptr<uint8_t[]> bytes;
    int first = 0;
    int count = 0;  // 0: holds nothing
  };

  // Points `*pair` at row pair `p`, loading the chunk that holds it into
  // the slot used less recently.
  Status Pair(int p, const uint8_t** pair) {
    int slot = -1;
    for (int i = 0; i < 2; ++i) {
      if (p >= chunks_[i].first && p < chunks_[i].first + chunks_[i].count) slot = i;
    }
    if (slot < 0) {
      slot = 1 - lastUsed_;
      Chunk& chunk = chunks_[slot];
      const int pairs = geometry_.height / 2;
      const int first = p - p % pairsPerChunk_;
      const int count = first + pairsPerChunk_ <= pairs ? pairsPerChunk_ : pairs - first;
      const size_t bytes = static_cast<size_t>(count) * pairBytes_;
      const uint64_t offset =
          uint64_t{static_cast<uint32_t>(geometry_.firstSector)} * kSectorBytes +
          uint64_t{static_cast<uint32_t>(first)} * pairBytes_;
      chunk.count = 0;  // holds nothing until the read succeeds
      if (source_->ReadAt(offset, chunk.bytes.get(), bytes) != bytes) {
        const bool past = offset + bytes > source_->Size();
        TraceReason(trace_, offset, "%d x %d level: row pairs %d-%d %s", geometry_.width,
                    geometry_.height, first, first + count - 1,
                    past ? "lie past the end of the file" : "could not be read");
        return past ? Status::kTruncated : Status::kIoError;
      }
      chunk.first = first;
      chunk.count = count;
    }
    lastUsed_ = slot;
    const Chunk& chunk = chunks_[slot];
    *pair = chunk.bytes.get() + static_cast<size_t>(p - chunk.first) * pairBytes_;
    return Status::kOk;
  }

  ByteSource* source_;
  PlainLevelGeometry geometry_;
  Trace* trace_;
  int pairBytes_;
  int pairsPerChunk_;
  Chunk chunks_[2];
  int lastUsed_ = 1;
};

}  // namespace

PlainLevelGeometry GetPlainLevelGeometry(PlainLevel level) {
  switch (level) {
    case kBase16: return {PcdRungWidth(1), PcdRungHeight(1), 4};
    case kBase4: return {PcdRungWidth(2), PcdRungHeight(2), 23};
    case kBase: break;
  }
  return {PcdRungWidth(3), PcdRungHeight(3), 96};
}

std::unique_ptr<ImagePac> ImagePac::Open(std::unique_ptr<ByteSource> source, Status* status,
                                         Trace* trace) {
  *status = Status::kNotAnImagePac;
  if (!source) return nullptr;
  const uint64_t size = source->Size();
  // The signature first, where the file reaches it, so that a file of
  // another kind is told as such and not as an Image Pac cut short.
  char signature[sizeof kSignature - 1];
  if (size >= kSignatureOffset + sizeof signature) {
    if (source->ReadAt(kSignatureOffset, signature, sizeof signature) != sizeof signature) {
      TraceReason(trace, kSignatureOffset, "the signature could not be read");
      *status = Status::kIoError;
      return nullptr;
    }
    if (memcmp(signature, kSignature, sizeof signature) != 0) {
      TraceReason(trace, kSignatureOffset, "no %s signature", kSignature);
      return nullptr;
    }
  }
  // Every plain level lies below the end of Base, so this one check keeps all
  // their reads inside the file.
  if (size < kMinImagePacBytes) {
    TraceReason(trace, size, "the file ends before its Base image does (byte %u)",
                static_cast<unsigned>(kMinImagePacBytes));
    return nullptr;
  }

  uint8_t block[3];  // attribute byte, stop4
  if (source->ReadAt(kAttributeOffset, block, sizeof block) != sizeof block) {
    TraceReason(trace, kAttributeOffset, "the attribute block could not be read");
    *status = Status::kIoError;
    return nullptr;
  }

  std::unique_ptr<ImagePac> pac(new (std::nothrow) ImagePac());
  if (!pac) {
    *status = Status::kNoMemory;
    return nullptr;
  }
  pac->source_ = std::move(source);
  pac->trace_ = trace;
  pac->fileSize_ = size;
  pac->attribute_ = block[0];
  pac->stop4_ = static_cast<uint16_t>(block[1] << 8 | block[2]);
  *status = Status::kOk;
  return pac;
}

std::unique_ptr<YccSource> ImagePac::OpenPlainLevel(PlainLevel level, Status* status) const {
  if (level < kBase16 || level > kBase) {
    *status = Status::kBadArgument;
    return nullptr;
  }
  std::unique_ptr<PlainLevelSource> plain(
      new (std::nothrow) PlainLevelSource(source_.get(), GetPlainLevelGeometry(level), trace_));
  if (!plain || !plain->Init()) {
    *status = Status::kNoMemory;
    return nullptr;
  }
  *status = Status::kOk;
  return plain;
}

}  // namespace pcd
