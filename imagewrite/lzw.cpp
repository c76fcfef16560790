// The TIFF form of LZW (lzw.h). The table is a hash of (string, byte) to
// the code of the longer string, probed linearly; a Clear empties it by
// starting a new era, so that no slot need be touched.
#include "lzw.h"

#include <algorithm>

namespace imagewrite {
namespace {

constexpr uint32_t kClearCode = 256;
constexpr uint32_t kEndCode = 257;
constexpr uint32_t kFirstCode = 258;
// The table is cleared once it holds 4094 entries (codes up to 4093), which
// a reader, adding its entries a code behind, never needs 13 bits for.
constexpr uint32_t kFullCode = 4094;
constexpr int kFirstWidth = 9;
constexpr int kEraShift = 20;  // below it: prefix << 8 | byte
constexpr uint32_t kEras = 1u << (32 - kEraShift);

}  // namespace

LzwEncoder::LzwEncoder(std::vector<uint8_t>* out)
    : out_(out), keys_(size_t{1} << kSlotBits, 0), codes_(size_t{1} << kSlotBits, 0) {
  Put(kClearCode);
  Clear();
}

void LzwEncoder::Clear() {
  width_ = kFirstWidth;
  next_ = kFirstCode;
  if (++era_ == kEras) {
    std::fill(keys_.begin(), keys_.end(), 0);
    era_ = 1;  // era 0 is that of a slot never used
  }
}

void LzwEncoder::Put(uint32_t code) {
  bits_ = (bits_ << width_) | code;
  pending_ += width_;
  while (pending_ >= 8) {
    pending_ -= 8;
    out_->push_back(static_cast<uint8_t>(bits_ >> pending_));
  }
  bits_ &= (1u << pending_) - 1;
}

void LzwEncoder::Add(const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  size_t i = 0;
  if (string_ < 0) string_ = bytes[i++];
  uint32_t string = static_cast<uint32_t>(string_);
  const uint32_t mask = (1u << kSlotBits) - 1;
  for (; i < count; ++i) {
    const uint32_t key = era_ << kEraShift | string << 8 | bytes[i];
    uint32_t slot = (key * 0x9E3779B1u) >> (32 - kSlotBits);
    for (;;) {
      const uint32_t held = keys_[slot];
      if (held == key || held >> kEraShift != era_) break;
      slot = (slot + 1) & mask;
    }
    if (keys_[slot] == key) {
      string = codes_[slot];
      continue;
    }
    Put(string);
    keys_[slot] = key;
    codes_[slot] = static_cast<uint16_t>(next_++);
    if (next_ == kFullCode) {
      Put(kClearCode);
      Clear();
    } else if (next_ == 1u << width_) {
      ++width_;
    }
    string = bytes[i];
  }
  string_ = static_cast<int32_t>(string);
}

void LzwEncoder::Finish() {
  if (string_ >= 0) {
    Put(static_cast<uint32_t>(string_));
    // The entry a reader adds on reading that code (at most the last it
    // may hold) decides the end code's width.
    if (++next_ == 1u << width_) ++width_;
    string_ = -1;
  }
  Put(kEndCode);
  if (pending_ > 0) out_->push_back(static_cast<uint8_t>(bits_ << (8 - pending_)));
  pending_ = 0;
  bits_ = 0;
}

}  // namespace imagewrite
