#include "residual/bit_reader.h"

#include <string.h>

#include <new>

namespace pcd {

namespace {

constexpr size_t kSmallestChunk = 16;

// A lookup's values are stored with one 8-byte copy of their 64-bit word,
// whose lowest byte is the first code's: the byte order of x86.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "values are stored in little-endian order");

}  // namespace

const uint8_t BitReader::kNoData[BitReader::kSlack] = {};

BitReader::BitReader(ByteSource* source, uint64_t begin, uint64_t end, size_t chunk)
    : source_(source),
      begin_(begin),
      end_(end < begin ? begin : end),
      chunk_(chunk < kSmallestChunk ? kSmallestChunk : chunk),
      buffer_(new (std::nothrow) uint8_t[chunk_ + kSlack]()) {
  // Without a window there are no bytes: the data ends at once.
  failed_ = !buffer_;
  atEnd_ = failed_ || begin_ == end_;
}

void BitReader::Fill() {
  if (!buffer_) {
    atEnd_ = true;
    return;
  }
  const uint64_t offset = begin_ + base_ + length_;
  uint64_t want = end_ > offset ? end_ - offset : 0;
  if (want > chunk_ - length_) want = chunk_ - length_;
  const size_t got =
      want > 0 ? source_->ReadAt(offset, buffer_.get() + length_, static_cast<size_t>(want)) : 0;
  if (got != want) failed_ = true;  // a short read ends the data here
  length_ += got;
  atEnd_ = failed_ || begin_ + base_ + length_ >= end_;
  memset(buffer_.get() + length_, 0, kSlack);
}

void BitReader::Slide() {
  const size_t byte = bit_ / 8;
  if (atEnd_) {
    // Far past the data: every bit from here on is zero.
    base_ += byte;
    bit_ &= 7;
    length_ = 0;
    if (buffer_) memset(buffer_.get(), 0, kSlack);
    return;
  }
  const size_t keep = length_ - byte;
  memmove(buffer_.get(), buffer_.get() + byte, keep);
  base_ += byte;
  bit_ &= 7;
  length_ = keep;
  Fill();
}

void BitReader::Seek(uint64_t bit) {
  if (bit > LimitBits()) bit = LimitBits();
  const uint64_t byte = bit / 8;
  if (byte < base_ || byte > base_ + length_ || (byte == base_ + length_ && !atEnd_)) {
    // Going back, keep most of the new window before the target: a reader
    // stepping backwards through records then finds the next ones loaded.
    const uint64_t behind = byte < base_ ? chunk_ - chunk_ / 3 : 0;
    base_ = byte > behind ? byte - behind : 0;
    length_ = 0;
    atEnd_ = false;
    Fill();
  }
  bit_ = static_cast<size_t>(bit - base_ * 8);
}

bool BitReader::FindSync() {
  const uint64_t limit = LimitBits();
  while (Position() + 24 <= limit) {
    const uint32_t w = Peek(24);
    if (w == 0xFFFFFE) {
      Skip(24);
      return true;
    }
    const uint32_t ones = w >> 1;  // the first 23 bits
    if (ones == 0x7FFFFF) {
      Skip(1);  // 24 ones: a sync may start one bit later
      continue;
    }
    // A sync cannot start at or before the last zero among the 23 bits.
    const uint32_t zeros = ~ones & 0x7FFFFF;
    const int lastZero = 22 - __builtin_ctz(zeros);
    Skip(lastZero + 1);
  }
  Seek(limit);
  return false;
}

bool BitReader::DecodeCodes(const HuffmanDecoder& table, int n, uint8_t* out) {
  // Everything the loops touch lives in locals: the byte stores to `out`
  // could alias any member and would force reloads.
  const uint16_t* const lengths = table.Lengths();
  const uint64_t* const values = table.Values();
  const uint16_t* const longCodes = table.LongCodes();
  constexpr int kIndexShift = 32 - HuffmanDecoder::kLookupBits;
  constexpr int kLongShift = 32 - 16;
  constexpr uint32_t kLongMask = (1u << HuffmanDecoder::kLongBits) - 1;
  int i = 0;
  bool ok = true;
  while (i < n) {
    Ensure();
    const uint8_t* const buffer = Data();
    size_t bit = bit_;
    // The fast loop: while a whole word lies in the window's data and eight
    // values fit in `out`, each lookup stores eight values and moves on by
    // as many codes as it found. Its one refill is the word at the new
    // position, read every time; the lookup after it takes its index from
    // the word before, shifted by the bits just used (at least 13 of its
    // bits are still stream bits, and an index needs 12), so that the read
    // is not on the path from one lookup to the next.
    if (length_ >= 4) {
      const size_t lastBit = (length_ - 4) * 8 + 7;  // the word ends at the data's end
      uint32_t word = WordAt(buffer, bit);
      int used = 0;  // bits of `word` behind the position
      while (i <= n - HuffmanDecoder::kCodesPerLookup && bit <= lastBit) {
        const uint32_t index = (word << used) >> kIndexShift;
        const uint32_t refill = WordAt(buffer, bit);
        const uint32_t found = lengths[index];
        if ((found & 0xF00) == 0) {
          // A long code (the refill has its 16 bits), or none.
          if ((found >> 12) != HuffmanDecoder::kLongCode) {
            ok = false;
            break;
          }
          const uint16_t e =
              longCodes[(static_cast<size_t>(values[index]) << HuffmanDecoder::kLongBits) |
                        ((refill >> kLongShift) & kLongMask)];
          if ((e >> 8) == 0) {
            ok = false;
            break;
          }
          out[i++] = static_cast<uint8_t>(e);
          bit += e >> 8;
          word = WordAt(buffer, bit);
          used = 0;
          continue;
        }
        memcpy(out + i, &values[index], 8);
        i += (found >> 8) & 15;
        used = found & 0xFF;
        bit += used;
        word = refill;
      }
    }
    bit_ = bit;
    if (!ok || i >= n) break;
    // Near the end of the window or of `out` (the fast loop's condition no
    // longer holds): one code at a time, the first of each lookup.
    Ensure();
    uint8_t value = 0;
    const int length = table.Decode(Word() >> 16, &value);
    if (length == 0) {
      ok = false;
      break;
    }
    out[i++] = value;
    bit_ += length;
  }
  return ok && !Overrun();
}

}  // namespace pcd
