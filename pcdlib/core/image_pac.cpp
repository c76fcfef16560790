#include "core/image_pac.h"

#include <string.h>

#include <bitset>
#include <new>

#include "core/upsample.h"

#include "platform/pcd_library.h"

namespace pcd {
namespace {

// Reads a plain level as row pairs (luma 2p, luma 2p+1, C1 p, C2 p), a
// chunk of whole row pairs at a time. Two chunks are kept: the output stage
// asks for chroma of pair p + 1 while it still reads luma of pair p, so at a
// chunk boundary both are wanted at once. Reading the level top to bottom
// thus reads each byte once and holds two chunks. A pass that takes each
// whole pair once (YccSource::StoredPair) needs one chunk, and gets one
// twice the size, in half as many reads.
//
// A chunk is 36 864 bytes, 18 sectors (twice that for one pass), which is
// whole row pairs at every level (16 of Base, 32 of Base/4, 64 of
// Base/16): so each chunk is whole sectors of the file, and each of its
// sectors is looked at whole for the zeros of a lost sector
// (core/plain_damage.h) as it is loaded. The rows such a sector touches
// are marked lost and, when repairing, made from the level below instead.
class PlainLevelSource : public YccSource {
 public:
  // `pac` null: a picture stored as `level` is, from byte `firstByte` of
  // `source`, with nothing to repair it from (an overview's thumbnail).
  PlainLevelSource(const ImagePac* pac, ByteSource* source, uint64_t firstByte, PlainLevel level,
                   Trace* trace, PlainDamage* damage, bool repair, bool onePass)
      : pac_(pac),
        source_(source),
        level_(level),
        geometry_(GetPlainLevelGeometry(level)),
        firstByte_(firstByte),
        trace_(trace),
        damage_(damage),
        repair_(repair && pac != nullptr),
        chunkCount_(onePass ? 1 : 2) {
    pairBytes_ = 3 * geometry_.width;
    pairsPerChunk_ = (onePass ? 2 * kChunkBytes : kChunkBytes) / pairBytes_;
  }

  bool Init() {
    for (int i = 0; i < chunkCount_; ++i) {
      chunks_[i].bytes.reset(new (std::nothrow)
                                 uint8_t[static_cast<size_t>(pairsPerChunk_) * pairBytes_]);
      if (!chunks_[i].bytes) return false;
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
    if (repair_ && lostLuma_[y] && Ok(RebuildLuma(y, out))) {
      if (damage_ != nullptr) damage_->rowsRebuilt[level_].set(y);
      return Status::kOk;
    }
    memcpy(out, pair + (y % 2) * geometry_.width, geometry_.width);
    return Status::kOk;
  }

  Status ReadChroma(int p, uint8_t* c1, uint8_t* c2) override {
    if (p < 0 || p >= geometry_.height / 2) return Status::kBadArgument;
    const uint8_t* pair = nullptr;
    const Status status = Pair(p, &pair);
    if (!Ok(status)) return status;
    if (repair_ && lostChroma_[p] && Ok(RebuildChroma(p, c1, c2))) {
      if (damage_ != nullptr) {
        damage_->rowsRebuilt[level_].set(2 * p);
        damage_->rowsRebuilt[level_].set(2 * p + 1);
      }
      return Status::kOk;
    }
    const int half = geometry_.width / 2;
    memcpy(c1, pair + 2 * geometry_.width, half);
    memcpy(c2, pair + 2 * geometry_.width + half, half);
    return Status::kOk;
  }

  Status StoredPair(int p, const uint8_t** pair) override {
    *pair = nullptr;
    if (p < 0 || p >= geometry_.height / 2) return Status::kBadArgument;
    const uint8_t* stored = nullptr;
    const Status status = Pair(p, &stored);
    if (!Ok(status)) return status;
    // A pair with a lost row is read row by row, which rebuilds it.
    if (!repair_ || !(lostLuma_[2 * p] || lostLuma_[2 * p + 1] || lostChroma_[p])) *pair = stored;
    return Status::kOk;
  }

 private:
  static constexpr int kChunkBytes = 18 * kSectorBytes;

  struct Chunk {
    std::unique_ptr<uint8_t[]> bytes;
    int first = 0;
    int count = 0;  // 0: holds nothing
  };

  // Points `*pair` at row pair `p`, loading the chunk that holds it into
  // the slot used less recently (the one slot of a one-pass source).
  Status Pair(int p, const uint8_t** pair) {
    int slot = -1;
    for (int i = 0; i < chunkCount_; ++i) {
      if (p >= chunks_[i].first && p < chunks_[i].first + chunks_[i].count) slot = i;
    }
    if (slot < 0) {
      slot = chunkCount_ == 2 ? 1 - lastUsed_ : 0;
      Chunk& chunk = chunks_[slot];
      const int pairs = geometry_.height / 2;
      const int first = p - p % pairsPerChunk_;
      const int count = first + pairsPerChunk_ <= pairs ? pairsPerChunk_ : pairs - first;
      const size_t bytes = static_cast<size_t>(count) * pairBytes_;
      const uint64_t offset = firstByte_ + uint64_t{static_cast<uint32_t>(first)} * pairBytes_;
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
      FindZeroSectors(chunk, offset);
    }
    lastUsed_ = slot;
    const Chunk& chunk = chunks_[slot];
    *pair = chunk.bytes.get() + static_cast<size_t>(p - chunk.first) * pairBytes_;
    return Status::kOk;
  }

  // Notes the sectors of `chunk` (read from byte `offset`) that hold
  // nothing but zeros, and marks the rows whose bytes lie in them lost.
  void FindZeroSectors(const Chunk& chunk, uint64_t offset) {
    const size_t bytes = static_cast<size_t>(chunk.count) * pairBytes_;
    for (size_t at = 0; at + kSectorBytes <= bytes; at += kSectorBytes) {
      const uint8_t* sector = chunk.bytes.get() + at;
      bool zero = true;
      for (int i = 0; i < kSectorBytes && zero; ++i) zero = sector[i] == 0;
      if (!zero) continue;
      const uint64_t sectorIndex = (offset + at) / kSectorBytes;
      if (damage_ != nullptr && sectorIndex < kPlainSectors) damage_->zeroSectors.set(sectorIndex);
      // Bytes [from, to) of the level's data.
      const size_t from = static_cast<size_t>(chunk.first) * pairBytes_ + at;
      const size_t to = from + kSectorBytes;
      const int width = geometry_.width;
      for (size_t p = from / pairBytes_; p * pairBytes_ < to; ++p) {
        const size_t pairStart = p * pairBytes_;
        auto touches = [&](size_t begin, size_t end) {
          return pairStart + begin < to && pairStart + end > from;
        };
        if (touches(0, width)) lostLuma_.set(2 * p);
        if (touches(width, 2 * width)) lostLuma_.set(2 * p + 1);
        if (touches(2 * width, 3 * width)) lostChroma_.set(p);
      }
    }
  }

  // The level the lost rows are made from: the one below, enlarged; for
  // Base/16, the one above (Base/4), reduced, read without repair of its own
  // so that the two never ask each other.
  Status Neighbour(YccSource** neighbour) {
    if (!neighbour_) {
      Status status = Status::kOk;
      const bool up = level_ == kBase16;
      const PlainLevel other = up ? kBase4 : static_cast<PlainLevel>(level_ - 1);
      if (!pac_->Holds(other)) return Status::kNotHeld;
      neighbour_ = pac_->OpenPlainLevel(other, &status, up ? nullptr : damage_, !up);
      if (!neighbour_) return status;
      const int w = neighbour_->Width();
      for (auto& row : rows_) {
        row.reset(new (std::nothrow) uint8_t[static_cast<size_t>(w)]);
        if (!row) {
          neighbour_.reset();
          return Status::kNoMemory;
        }
      }
    }
    *neighbour = neighbour_.get();
    return Status::kOk;
  }

  // Three rows of the neighbour, centred on `row`, the edges repeated.
  template <typename Read>
  Status ReadAround(int row, int rows, const Read& read) {
    for (int k = 0; k < 3; ++k) {
      int r = row - 1 + k;
      r = r < 0 ? 0 : r >= rows ? rows - 1 : r;
      const Status status = read(r, rows_[k].get());
      if (!Ok(status)) return status;
    }
    return Status::kOk;
  }

  // Row `y` of a plane of `width` samples from the neighbour's three rows
  // around row i (ReadAround): enlarged, y = 2i or 2i + 1 from rows i and
  // i + 1 (the last row standing for the one below it); reduced, i = 2y, the
  // [1 2 1] x [1 2 1] mean centred on the even samples of row 2y, which the
  // enlargement keeps where they are.
  void Make(int y, int width, uint8_t* out) const {
    if (level_ != kBase16) {
      UpsampleRows(rows_[1].get(), rows_[2].get(), width / 2, y % 2 == 0 ? out : nullptr,
                   y % 2 == 0 ? nullptr : out);
      return;
    }
    const int last = 2 * width - 1;
    for (int j = 0; j < width; ++j) {
      const int c = 2 * j, l = c > 0 ? c - 1 : 0, r = c < last ? c + 1 : last;
      unsigned sum = 0;
      for (int k = 0; k < 3; ++k) {
        const uint8_t* row = rows_[k].get();
        sum += (row[l] + 2u * row[c] + row[r]) * (k == 1 ? 2u : 1u);
      }
      out[j] = static_cast<uint8_t>((sum + 8) >> 4);
    }
  }

  Status RebuildLuma(int y, uint8_t* out) {
    YccSource* neighbour = nullptr;
    Status status = Neighbour(&neighbour);
    if (!Ok(status)) return status;
    const int rows = neighbour->Height();
    const auto read = [neighbour](int r, uint8_t* row) { return neighbour->ReadLuma(r, row); };
    status = ReadAround(level_ == kBase16 ? 2 * y : y / 2, rows, read);
    if (!Ok(status)) return status;
    Make(y, geometry_.width, out);
    return Status::kOk;
  }

  Status RebuildChroma(int p, uint8_t* c1, uint8_t* c2) {
    YccSource* neighbour = nullptr;
    Status status = Neighbour(&neighbour);
    if (!Ok(status)) return status;
    const int rows = neighbour->Height() / 2;
    const int half = neighbour->Width() / 2;
    std::unique_ptr<uint8_t[]> other(new (std::nothrow) uint8_t[static_cast<size_t>(half)]);
    if (!other) return Status::kNoMemory;
    for (int plane = 0; plane < 2; ++plane) {
      const auto read = [&](int r, uint8_t* row) {
        return plane == 0 ? neighbour->ReadChroma(r, row, other.get())
                          : neighbour->ReadChroma(r, other.get(), row);
      };
      status = ReadAround(level_ == kBase16 ? 2 * p : p / 2, rows, read);
      if (!Ok(status)) return status;
      Make(p, geometry_.width / 2, plane == 0 ? c1 : c2);
    }
    return Status::kOk;
  }

  const ImagePac* pac_;
  ByteSource* source_;
  PlainLevel level_;
  PlainLevelGeometry geometry_;
  uint64_t firstByte_;
  Trace* trace_;
  PlainDamage* damage_;
  bool repair_;
  int pairBytes_;
  int chunkCount_;
  int pairsPerChunk_;
  Chunk chunks_[2];
  int lastUsed_ = 1;
  // Rows found to lie (in part) in a sector of zeros.
  std::bitset<512> lostLuma_;
  std::bitset<256> lostChroma_;
  // The level lost rows are made from, opened when first needed, and three
  // of its rows.
  std::unique_ptr<YccSource> neighbour_;
  std::unique_ptr<uint8_t[]> rows_[3];
};

}  // namespace

uint64_t PlainLevelEnd(PlainLevel level) {
  const PlainLevelGeometry g = GetPlainLevelGeometry(level);
  return uint64_t{static_cast<uint32_t>(g.firstSector)} * kSectorBytes +
         uint64_t{static_cast<uint32_t>(g.width)} * static_cast<uint32_t>(g.height) * 3 / 2;
}

const char* PlainLevelName(PlainLevel level) {
  switch (level) {
    case kBase16: return "Base/16";
    case kBase4: return "Base/4";
    case kBase: break;
  }
  return "Base";
}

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
  // A file cut after Base/16 still serves the levels it holds whole
  // (Holds), which OpenPlainLevel checks for each level.
  if (size < kMinOpenBytes) {
    TraceReason(trace, size, "the file ends before its Base/16 image does (byte %u)",
                static_cast<unsigned>(kMinOpenBytes));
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

PlainLevel ImagePac::LargestHeld() const {
  return Holds(kBase) ? kBase : Holds(kBase4) ? kBase4 : kBase16;
}

std::unique_ptr<YccSource> ImagePac::OpenPlainLevel(PlainLevel level, Status* status,
                                                    PlainDamage* damage, bool repair,
                                                    Reading reading) const {
  if (level < kBase16 || level > kBase) {
    *status = Status::kBadArgument;
    return nullptr;
  }
  if (!Holds(level)) {
    const PlainLevelGeometry g = GetPlainLevelGeometry(level);
    TraceReason(trace_, fileSize_, "the file ends inside its %s image (%d x %d), at byte %llu",
                PlainLevelName(level), g.width, g.height,
                static_cast<unsigned long long>(fileSize_));
    *status = Status::kNotHeld;
    return nullptr;
  }
  const uint64_t firstByte =
      uint64_t{static_cast<uint32_t>(GetPlainLevelGeometry(level).firstSector)} * kSectorBytes;
  std::unique_ptr<PlainLevelSource> plain(new (std::nothrow) PlainLevelSource(
      this, source_.get(), firstByte, level, trace_, damage, repair, reading == Reading::kOnePass));
  if (!plain || !plain->Init()) {
    *status = Status::kNoMemory;
    return nullptr;
  }
  *status = Status::kOk;
  return plain;
}

std::unique_ptr<YccSource> OpenStoredBase16(ByteSource* source, uint64_t firstByte, Trace* trace,
                                            Status* status) {
  const PlainLevelGeometry g = GetPlainLevelGeometry(kBase16);
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(g.width)} * g.height * 3 / 2;
  if (firstByte > source->Size() || source->Size() - firstByte < bytes) {
    TraceReason(trace, source->Size(), "the file ends before the %d x %d picture at byte %llu does",
                g.width, g.height, static_cast<unsigned long long>(firstByte));
    *status = Status::kNotHeld;
    return nullptr;
  }
  std::unique_ptr<PlainLevelSource> plain(new (std::nothrow) PlainLevelSource(
      nullptr, source, firstByte, kBase16, trace, nullptr, false, false));
  if (!plain || !plain->Init()) {
    *status = Status::kNoMemory;
    return nullptr;
  }
  *status = Status::kOk;
  return plain;
}

}  // namespace pcd
