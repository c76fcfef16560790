// Most-significant-bit-first reading of a byte range of a ByteSource
// through a window of `chunk` bytes, so that a stream of megabytes never
// sits in memory. Reading past the end of the range yields zero bits and
// marks the reader as overrun; it never touches bytes outside the range.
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
  // Reads bytes [begin, end) of `source`, `chunk` bytes at a time (at least
  // 16). The window is allocated here: check Allocated() before reading (a
  // reader without one reads as a failed read, zero bits and overrun).
  BitReader(ByteSource* source, uint64_t begin, uint64_t end, size_t chunk = 16384);
  bool Allocated() const { return buffer_ != nullptr; }

  // Moves to bit `bit` counted from `begin` (clamped to the end).
  void Seek(uint64_t bit);
  // True when bit `bit` lies in the bytes held now (Seek there reads
  // nothing).
  bool Holds(uint64_t bit) const { return bit / 8 >= base_ && bit / 8 < base_ + length_; }
  // Bits consumed so far, counted from `begin`.
  uint64_t Position() const { return base_ * 8 + bit_; }
  uint64_t LimitBits() const { return (end_ - begin_) * 8; }
  // True once a bit past the end has been consumed, or a read failed.
  bool Overrun() const { return failed_ || Position() > LimitBits(); }

  // The next `n` bits (1..24), MSB first, without consuming them.
  uint32_t Peek(int n) {
    Ensure();
    return Word() >> (32 - n);
  }
  void Skip(int n) {  // 1..24
    Ensure();
    bit_ += n;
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
  // Zero bytes kept after the window's data, so that a word can always be
  // read at the position.
  static constexpr size_t kSlack = 8;

  // Makes at least 4 bytes from the position on readable: the window moves
  // on when they are not in it, and past the end of the range they read as
  // zero.
  void Ensure() {
    if (bit_ / 8 + 4 > length_ && (!atEnd_ || bit_ / 8 + 4 > length_ + kSlack)) Slide();
  }
  void Slide();
  // Fills the window from `base_` on (length_ bytes are kept).
  void Fill();
  // The 32 bits of `data` from bit `bit` on, MSB first.
  static uint32_t WordAt(const uint8_t* data, size_t bit) {
    const uint8_t* p = data + bit / 8;
    const uint32_t w =
        (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return w << (bit & 7);
  }
  // The 32 bits from the position on (after Ensure).
  uint32_t Word() const { return WordAt(Data(), bit_); }

  // The window, or zeros when it could not be allocated.
  const uint8_t* Data() const { return buffer_ ? buffer_.get() : kNoData; }
  static const uint8_t kNoData[kSlack];

  ByteSource* source_;
  uint64_t begin_, end_;
  size_t chunk_;
  std::unique_ptr<uint8_t[]> buffer_;  // chunk_ + kSlack bytes
  uint64_t base_ = 0;                  // offset (from begin_) of buffer_[0]
  size_t length_ = 0;                  // bytes of data in buffer_
  // Bit position in buffer_; past length_ * 8 only after the end of the
  // range, where the slack's zeros are read.
  size_t bit_ = 0;
  bool atEnd_ = false;  // the window's data reaches the end of the range (or a read failed)
  bool failed_ = false;
};

}  // namespace pcd

#endif  // PCDLIB_RESIDUAL_BIT_READER_H_
