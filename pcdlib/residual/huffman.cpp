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
  primary_.reset();
  secondary_.reset();
  multi_.reset();
  if (size < 1) return Refuse(Status::kTruncated, 0, "the data ends before the table", problem);
  const int count = data[0] + 1;
  const size_t bytes = 1 + static_cast<size_t>(count) * 4;
  if (bytes > size) {
    return Refuse(Status::kTruncated, size, "the data ends inside the table", problem);
  }

  constexpr int kSecondaryBits = 16 - kPrimaryBits;
  constexpr uint32_t kSlots = uint32_t{1} << kPrimaryBits;
  // First the lengths, and how many second-step tables the codes longer
  // than kPrimaryBits need (one per distinct head), so that every table is
  // allocated once, at its size.
  uint8_t headSeen[kSlots / 8] = {};
  size_t secondaryTables = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = data + 1 + i * 4;
    const int length = e[0] + 1;
    if (length > 16) {
      return Refuse(Status::kCorrupt, 1 + i * 4, "a code longer than 16 bits", problem);
    }
    if (length <= kPrimaryBits) continue;
    const uint32_t code = ((static_cast<uint32_t>(e[1]) << 8) | e[2]) >> (16 - length);
    const uint32_t head = code >> (length - kPrimaryBits);
    if (headSeen[head / 8] & (1u << (head % 8))) continue;
    headSeen[head / 8] |= static_cast<uint8_t>(1u << (head % 8));
    ++secondaryTables;
  }
  primary_.reset(new (std::nothrow) uint16_t[kSlots]());
  multi_.reset(new (std::nothrow) uint32_t[kSlots]());
  if (secondaryTables > 0) {
    secondary_.reset(new (std::nothrow) uint16_t[secondaryTables << kSecondaryBits]());
  }
  if (!primary_ || !multi_ || (secondaryTables > 0 && !secondary_)) return Status::kNoMemory;

  size_t secondaryUsed = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = data + 1 + i * 4;
    const int length = e[0] + 1;
    const uint32_t code = ((static_cast<uint32_t>(e[1]) << 8) | e[2]) >> (16 - length);
    const uint16_t entry = static_cast<uint16_t>((length << 8) | e[3]);
    // Every slot a code covers must still be free; a slot already taken
    // means one code is a prefix of the other (or they are equal).
    if (length <= kPrimaryBits) {
      const uint32_t first = code << (kPrimaryBits - length);
      const uint32_t n = uint32_t{1} << (kPrimaryBits - length);
      for (uint32_t s = first; s < first + n; ++s) {
        if (primary_[s] != 0) {
          return Refuse(Status::kCorrupt, 1 + i * 4, "a code that another code begins with",
                        problem);
        }
        primary_[s] = entry;
      }
    } else {
      const uint32_t head = code >> (length - kPrimaryBits);
      uint16_t& p = primary_[head];
      if (p == 0) {
        p = static_cast<uint16_t>(kSecondary | secondaryUsed++);
      } else if (!(p & kSecondary)) {
        return Refuse(Status::kCorrupt, 1 + i * 4, "a code that begins with a shorter one",
                      problem);
      }
      uint16_t* sub = secondary_.get() + (static_cast<size_t>(p & 0x7FFF) << kSecondaryBits);
      const uint32_t tail = code & ((uint32_t{1} << (length - kPrimaryBits)) - 1);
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
  for (uint32_t index = 0; index < kSlots; ++index) {
    uint32_t entry = 0;
    int used = 0, codes = 0;
    while (codes < 3) {
      // Only codes that end within the known bits count.
      const uint16_t e = primary_[(index << used) & (kSlots - 1)];
      const int length = (e >> 8) & 31;
      if ((e & kSecondary) || length == 0 || length > kPrimaryBits - used) break;
      entry |= static_cast<uint32_t>(e & 0xFF) << (8 * codes);
      used += length;
      ++codes;
    }
    multi_[index] =
        entry | (static_cast<uint32_t>(codes) << 24) | (static_cast<uint32_t>(used) << 26);
  }
  *consumed = bytes;
  return Status::kOk;
}

}  // namespace pcd
