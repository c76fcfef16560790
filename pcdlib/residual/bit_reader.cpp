#include "residual/bit_reader.h"

#include <new>

namespace pcd {

BitReader::BitReader(ByteSource* source, uint64_t begin, uint64_t end, size_t chunk)
    : source_(source),
      begin_(begin),
      end_(end < begin ? begin : end),
      chunk_(chunk),
      buffer_(new (std::nothrow) uint8_t[chunk]) {}

bool BitReader::LoadChunk() {
  chunkBase_ += length_;
  pos_ = 0;
  length_ = 0;
  const uint64_t offset = begin_ + chunkBase_;
  if (offset >= end_) return false;
  if (!buffer_) {
    failed_ = true;  // no buffer, no bytes: the data ends here
    return false;
  }
  uint64_t want = end_ - offset;
  if (want > chunk_) want = chunk_;
  const size_t got = source_->ReadAt(offset, buffer_.get(), static_cast<size_t>(want));
  if (got != want) failed_ = true;  // a short read ends the data here
  length_ = got;
  return got > 0;
}

void BitReader::Refill() {
  while (bits_ <= 24) {
    if (pos_ == length_ && (zerosFed_ > 0 || !LoadChunk())) {
      // Past the end: zero bits, counted so Position() shows the overrun.
      ++zerosFed_;
    } else {
      cache_ |= static_cast<uint32_t>(buffer_[pos_++]) << (24 - bits_);
    }
    bits_ += 8;
  }
}

void BitReader::Seek(uint64_t bit) {
  if (bit > LimitBits()) bit = LimitBits();
  const uint64_t byte = bit / 8;
  cache_ = 0;
  bits_ = 0;
  zerosFed_ = 0;
  if (byte >= chunkBase_ && byte <= chunkBase_ + length_ && length_ > 0) {
    pos_ = static_cast<size_t>(byte - chunkBase_);
  } else {
    // Going back, keep most of the new chunk before the target: a reader
    // stepping backwards through records then finds the next ones loaded.
    const uint64_t behind = byte < chunkBase_ ? chunk_ - chunk_ / 3 : 0;
    chunkBase_ = byte > behind ? byte - behind : 0;
    length_ = 0;
    LoadChunk();  // at chunkBase_, since length_ is 0
    pos_ = static_cast<size_t>(byte - chunkBase_);
    if (pos_ > length_) pos_ = length_;  // the data ended early
  }
  const int skip = static_cast<int>(bit % 8);
  if (skip) Skip(skip);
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
  // Everything the loop touches lives in locals: the byte stores to `out`
  // could alias any member and would force reloads.
  const uint16_t* const primary = table.Primary();
  const uint16_t* const secondary = table.Secondary();
  const uint32_t* const multi = table.Multi();
  const uint8_t* buffer = buffer_.get();
  size_t pos = pos_;
  size_t length = length_;
  uint32_t cache = cache_;
  int bits = bits_;
  bool ok = true;
  for (int i = 0; i < n;) {
    if (bits < 16) {
      if (length - pos >= 2 && zerosFed_ == 0) {
        // Two bytes at once while the chunk lasts; Refill crosses chunks
        // and feeds zeros past the end.
        cache |= ((static_cast<uint32_t>(buffer[pos]) << 8) | buffer[pos + 1]) << (16 - bits);
        pos += 2;
        bits += 16;
      } else {
        pos_ = pos;
        cache_ = cache;
        bits_ = bits;
        Refill();
        buffer = buffer_.get();
        pos = pos_;
        length = length_;
        cache = cache_;
        bits = bits_;
      }
    }
    const uint32_t m = multi[cache >> (32 - HuffmanDecoder::kPrimaryBits)];
    if ((m & (3u << 24)) && n - i >= 3) {
      out[i] = static_cast<uint8_t>(m);
      out[i + 1] = static_cast<uint8_t>(m >> 8);
      out[i + 2] = static_cast<uint8_t>(m >> 16);
      i += (m >> 24) & 3;
      const int used = m >> 26;
      cache <<= used;
      bits -= used;
      continue;
    }
    const uint32_t top = cache >> 16;
    uint32_t e = primary[top >> (16 - HuffmanDecoder::kPrimaryBits)];
    if (e & HuffmanDecoder::kSecondary) e = secondary[((e & 0x7FFF) << 4) | (top & 15)];
    const int codeLength = (e >> 8) & 31;
    if (codeLength == 0) {
      ok = false;
      break;
    }
    out[i++] = static_cast<uint8_t>(e);
    cache <<= codeLength;
    bits -= codeLength;
  }
  pos_ = pos;
  cache_ = cache;
  bits_ = bits;
  return ok && !Overrun();
}

}  // namespace pcd
