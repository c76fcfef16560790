// Most-significant-bit-first reading of a byte range of a ByteSource, in
// chunks, so that a stream of megabytes never sits in memory. Reading past
// the end of the range yields zero bits and marks the reader as overrun; it
// never touches bytes outside the range.
#ifndef PCDLIB_RESIDUAL_BIT_READER_H_
#define PCDLIB_RESIDUAL_BIT_READER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "core/byte_source.h"
#include "residual/huffman.h"

namespace pcd {

class BitReader {
 public:
  // Reads bytes [begin, end) of `source`, `chunk` bytes at a time. The
  // chunk buffer is allocated here: check Allocated() before reading (a
  // reader without one reads as a failed read, zero bits and overrun).
  BitReader(ByteSource* source, uint64_t begin, uint64_t end, size_t chunk = 16384);
  bool Allocated() const { return buffer_ != nullptr; }

  // Moves to bit `bit` counted from `begin` (clamped to the end).
  void Seek(uint64_t bit);
  // True when bit `bit` lies in the chunk held now (Seek there reads nothing).
  bool Holds(uint64_t bit) const {
    return length_ > 0 && bit / 8 >= chunkBase_ && bit / 8 < chunkBase_ + length_;
  }
  // Bits consumed so far, counted from `begin`.
  uint64_t Position() const { return (chunkBase_ + pos_ + zerosFed_) * 8 - bits_; }
  uint64_t LimitBits() const { return (end_ - begin_) * 8; }
  // True once a bit past the end has been consumed, or a read failed.
  bool Overrun() const { return failed_ || Position() > LimitBits(); }

  // The next `n` bits (1..24), MSB first, without consuming them.
  uint32_t Peek(int n) {
    if (bits_ < n) Refill();
    return cache_ >> (32 - n);
  }
  void Skip(int n) {  // 1..24
    if (bits_ < n) Refill();
    cache_ <<= n;
    bits_ -= n;
  }

  // Advances to just after the next sync (23 one-bits and a zero-bit) that
  // lies wholly in the range. Returns false, positioned at the end, when
  // there is none.
  bool FindSync();

  // Decodes `n` codes with `table` into `out`. Returns false when a bit
  // pattern matches no code or the codes run past the end of the range; the
  // reader then stands just after the last good code (or past the end).
  bool DecodeCodes(const HuffmanDecoder& table, int n, uint8_t* out);

 private:
  void Refill();
  bool LoadChunk();

  ByteSource* source_;
  uint64_t begin_, end_;
  size_t chunk_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t chunkBase_ = 0;  // offset (from begin_) of buffer_[0]
  size_t length_ = 0;       // valid bytes in buffer_
  size_t pos_ = 0;          // next byte of buffer_ to enter the cache
  uint64_t zerosFed_ = 0;   // zero bytes fed after the end of the range
  // 32 bits, left-aligned: cheap on the 32-bit targets this runs on.
  uint32_t cache_ = 0;
  int bits_ = 0;  // valid bits in cache_
  bool failed_ = false;
};

}  // namespace pcd

#endif  // PCDLIB_RESIDUAL_BIT_READER_H_
