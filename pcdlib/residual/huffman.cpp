#include "residual/huffman.h"

#include <new>

namespace pcd {

namespace {

Status Refuse(Status status, size_t at, const char* what, HuffmanProblem* problem) {
  if (problem != nullptr) {
    problem->at = at;
    problem->what = what;
  }
  return status;
}

}  // namespace

Status HuffmanDecoder::Parse(const uint8_t* data, size_t size, size_t* consumed,
                             HuffmanProblem* problem) {
  lengths_.reset();
  values_.reset();
  long_.reset();
  if (size < 1) return Refuse(Status::kTruncated, 0, "the data ends before the table", problem);
  const int count = data[0] + 1;
  const size_t bytes = 1 + static_cast<size_t>(count) * 4;
  if (bytes > size) {
    return Refuse(Status::kTruncated, size, "the data ends inside the table", problem);
  }

  constexpr uint32_t kSlots = uint32_t{1} << kLookupBits;
  // First the lengths, and how many second-step tables the codes longer
  // than kLookupBits need (one per distinct head), so that every table is
  // allocated once, at its size.
  uint8_t isLong[kSlots / 8] = {};
  size_t longTables = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = data + 1 + i * 4;
    const int length = e[0] + 1;
    if (length > 16) {
      return Refuse(Status::kCorrupt, 1 + i * 4, "a code longer than 16 bits", problem);
    }
    if (length <= kLookupBits) continue;
    const uint32_t code = ((static_cast<uint32_t>(e[1]) << 8) | e[2]) >> (16 - length);
    const uint32_t head = code >> (length - kLookupBits);
    if (isLong[head / 8] & (1u << (head % 8))) continue;
    isLong[head / 8] |= static_cast<uint8_t>(1u << (head % 8));
    ++longTables;
  }
  lengths_.reset(new (std::nothrow) uint16_t[kSlots]());
  values_.reset(new (std::nothrow) uint64_t[kSlots]());
  if (longTables > 0) long_.reset(new (std::nothrow) uint16_t[longTables << kLongBits]());
  if (!lengths_ || !values_ || (longTables > 0 && !long_)) return Status::kNoMemory;

  // Then the one code each slot starts with: `single` holds value and
  // length (bits 8-12) of codes up to kLookupBits long; long codes fill
  // their second-step tables, whose index their head's Values() entry
  // keeps. Every slot a code covers must still be free; a slot already
  // taken means one code is a prefix of the other (or they are equal).
  uint16_t single[kSlots] = {};
  uint8_t longMade[kSlots / 8] = {};
  size_t longUsed = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = data + 1 + i * 4;
    const int length = e[0] + 1;
    const uint32_t code = ((static_cast<uint32_t>(e[1]) << 8) | e[2]) >> (16 - length);
    const uint16_t entry = static_cast<uint16_t>((length << 8) | e[3]);
    if (length <= kLookupBits) {
      const uint32_t first = code << (kLookupBits - length);
      const uint32_t n = uint32_t{1} << (kLookupBits - length);
      for (uint32_t s = first; s < first + n; ++s) {
        if (single[s] != 0 || (isLong[s / 8] & (1u << (s % 8)))) {
          return Refuse(Status::kCorrupt, 1 + i * 4, "a code that another code begins with",
                        problem);
        }
        single[s] = entry;
      }
    } else {
      const uint32_t head = code >> (length - kLookupBits);
      if (single[head] != 0) {
        return Refuse(Status::kCorrupt, 1 + i * 4, "a code that begins with a shorter one",
                      problem);
      }
      if (!(longMade[head / 8] & (1u << (head % 8)))) {
        longMade[head / 8] |= static_cast<uint8_t>(1u << (head % 8));
        values_[head] = longUsed++;
      }
      uint16_t* sub = long_.get() + (static_cast<size_t>(values_[head]) << kLongBits);
      const uint32_t tail = code & ((uint32_t{1} << (length - kLookupBits)) - 1);
      const uint32_t first = tail << (16 - length);
      const uint32_t n = uint32_t{1} << (16 - length);
      for (uint32_t s = first; s < first + n; ++s) {
        if (sub[s] != 0) {
          return Refuse(Status::kCorrupt, 1 + i * 4, "a code that another code begins with",
                        problem);
        }
        sub[s] = entry;
      }
    }
  }
  // Then as many whole codes per slot as its bits hold.
  for (uint32_t index = 0; index < kSlots; ++index) {
    if (isLong[index / 8] & (1u << (index % 8))) {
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
