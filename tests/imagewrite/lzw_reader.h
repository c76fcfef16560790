// A reader of TIFF's LZW strips (compression 5) for the tests, as strict as
// the format: a Clear code first, codes one bit wider once the reader's
// table's next entry is 511, 1023 or 2047 (a code earlier than they would
// need), a Clear at any time and before the table has an entry 4094, the
// end code last, and nothing after it but the last byte's padding.
#ifndef TESTS_IMAGEWRITE_LZW_READER_H_
#define TESTS_IMAGEWRITE_LZW_READER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace lzwtest {

struct LzwRead {
  std::vector<uint8_t> bytes;
  int endWidth = 0;                  // the end code's width
  bool endAfterWidening = false;     // the last string's entry widened the codes
  bool lastFirstAfterClear = false;  // the last string's code the first after a Clear
  // The bytes read so far wherever the codes widened or a Clear came.
  std::vector<size_t> turns;
};

// Reads the stream `in` of `inSize` bytes into `read`; false when it breaks
// a rule or would give more than `most` bytes.
inline bool ReadLzw(const uint8_t* in, size_t inSize, size_t most, LzwRead* read) {
  struct Entry {
    int32_t prefix;  // -1 for a single byte
    uint32_t length;
    uint8_t last, first;
  };
  std::vector<Entry> table(4096);
  for (int i = 0; i < 256; ++i) {
    table[i] = {-1, 1, static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
  }
  size_t at = 0;
  uint32_t bits = 0;  // read, not yet used: the low `held`
  int held = 0;
  int width = 9;
  auto next_code = [&](uint32_t* code) {
    for (; held < width; held += 8) {
      if (at == inSize) return false;
      bits = bits << 8 | in[at++];
    }
    held -= width;
    *code = (bits >> held) & ((1u << width) - 1);
    return true;
  };
  std::vector<uint8_t>& out = read->bytes;
  out.clear();
  read->turns.clear();
  uint32_t code;
  if (!next_code(&code) || code != 256) return false;
  uint32_t next = 258;
  int32_t previous = -1;
  bool widened = false, first = false;
  for (;;) {
    if (!next_code(&code)) return false;
    if (code == 257) break;
    widened = false;
    if (code == 256) {
      read->turns.push_back(out.size());
      width = 9;
      next = 258;
      previous = -1;
      continue;
    }
    first = previous < 0;
    if (first) {
      if (code >= 256) return false;
    } else {
      if (code > next || next >= 4094) return false;
      const Entry& before = table[previous];
      const uint8_t first = code < next ? table[code].first : before.first;
      table[next++] = {previous, before.length + 1, first, before.first};
      if (next == (1u << width) - 1 && width < 12) {
        ++width;
        widened = true;
        read->turns.push_back(out.size());
      }
    }
    const size_t length = table[code].length;
    if (out.size() + length > most) return false;
    out.resize(out.size() + length);
    uint8_t* end = out.data() + out.size();
    for (int32_t c = static_cast<int32_t>(code); c >= 0; c = table[c].prefix)
      *--end = table[c].last;
    previous = static_cast<int32_t>(code);
  }
  read->endWidth = width;
  read->endAfterWidening = widened;
  read->lastFirstAfterClear = first;
  // Only the last byte's padding after the end code.
  return at == inSize;
}

}  // namespace lzwtest

#endif  // TESTS_IMAGEWRITE_LZW_READER_H_
