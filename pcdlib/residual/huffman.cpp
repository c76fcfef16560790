#include "residual/huffman.h"

namespace pcd {

Status HuffmanDecoder::Parse(const uint8_t* data, size_t size, size_t* consumed) {
  constexpr uint32_t kSlots = uint32_t{1} << kLookupBits;
  lengths_.assign(kSlots, 0);
  values_.assign(kSlots, 0);
  long_.clear();
  if (size < 1) return Status::kTruncated;
  const int count = data[0] + 1;
  const size_t bytes = 1 + static_cast<size_t>(count) * 4;
  if (bytes > size) return Status::kTruncated;

  // First the one code each slot starts with: `single` holds value and
  // length (bits 8-12) of codes up to kLookupBits long; long codes fill
  // their second-step tables. Every slot a code covers must still be free;
  // a slot already taken means one code is a prefix of the other (or they
  // are equal).
  std::vector<uint16_t> single(kSlots, 0);
  std::vector<uint8_t> isLong(kSlots, 0);
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = data + 1 + i * 4;
    const int length = e[0] + 1;
    if (length > 16) return Status::kCorrupt;
    const uint32_t code = ((static_cast<uint32_t>(e[1]) << 8) | e[2]) >> (16 - length);
    const uint16_t entry = static_cast<uint16_t>((length << 8) | e[3]);
    if (length <= kLookupBits) {
      const uint32_t first = code << (kLookupBits - length);
      const uint32_t n = uint32_t{1} << (kLookupBits - length);
      for (uint32_t s = first; s < first + n; ++s) {
        if (single[s] != 0 || isLong[s]) return Status::kCorrupt;
        single[s] = entry;
      }
    } else {
      const uint32_t head = code >> (length - kLookupBits);
      if (single[head] != 0) return Status::kCorrupt;  // a shorter code is a prefix of this one
      if (!isLong[head]) {
        isLong[head] = 1;
        values_[head] = long_.size() >> kLongBits;
        long_.resize(long_.size() + (size_t{1} << kLongBits), 0);
      }
      uint16_t* sub = long_.data() + (static_cast<size_t>(values_[head]) << kLongBits);
      const uint32_t tail = code & ((uint32_t{1} << (length - kLookupBits)) - 1);
      const uint32_t first = tail << (16 - length);
      const uint32_t n = uint32_t{1} << (16 - length);
      for (uint32_t s = first; s < first + n; ++s) {
        if (sub[s] != 0) return Status::kCorrupt;
        sub[s] = entry;
      }
    }
  }
  // Then as many whole codes per slot as its bits hold.
  for (uint32_t index = 0; index < kSlots; ++index) {
    if (isLong[index]) {
      lengths_[index] = kLongCode << 12;
      continue;
    }
    uint64_t values = 0;
    int used = 0, codes = 0, firstLength = 0;
    while (codes < kCodesPerLookup && used < kLookupBits) {
      // The code starting `used` bits in; it counts only when it ends
      // within the known bits.
      const uint16_t e = single[(index << used) & (kSlots - 1)];
      const int length = (e >> 8) & 31;
      if (length == 0 || length > kLookupBits - used) break;
      values |= static_cast<uint64_t>(e & 0xFF) << (8 * codes);
      if (codes == 0) firstLength = length;
      used += length;
      ++codes;
    }
    values_[index] = values;
    lengths_[index] = static_cast<uint16_t>(used | codes << 8 | firstLength << 12);
  }
  *consumed = bytes;
  return Status::kOk;
}

int HuffmanDecoder::Decode(uint32_t bits16, uint8_t* value) const {
  const uint32_t index = (bits16 & 0xFFFF) >> kLongBits;
  const uint16_t lengths = lengths_[index];
  if ((lengths >> 12) == kLongCode) {
    const uint16_t e = long_[(static_cast<size_t>(values_[index]) << kLongBits) |
                             (bits16 & ((1u << kLongBits) - 1))];
    *value = static_cast<uint8_t>(e);
    return (e >> 8) & 31;
  }
  *value = static_cast<uint8_t>(values_[index]);
  return lengths >> 12;
}

}  // namespace pcd
