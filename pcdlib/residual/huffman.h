// Huffman code tables of the residual streams: parsing with every check a
// table from a file needs, and the lookup tables the decoder reads codes
// with.
//
// Table layout in the file: one byte "entry count - 1", then four bytes per
// entry: code length - 1, the code word left-aligned in 16 bits (big-endian,
// bits below the length ignored), and the residual as a two's-complement
// byte. Tables follow each other without alignment.
//
// Lookup: the next kLookupBits stream bits index two tables. Lengths() says
// how many whole codes those bits hold from their start (up to
// kCodesPerLookup), their total length and the first one's length;
// Values() holds their values, first code in the lowest byte. Codes longer
// than kLookupBits (up to 16) have no whole code in their first bits; for
// them the entry points to a second-step table of the 16 - kLookupBits
// bits that follow.
#ifndef PCDLIB_RESIDUAL_HUFFMAN_H_
#define PCDLIB_RESIDUAL_HUFFMAN_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "core/status.h"

namespace pcd {

// Longest table in bytes: 256 entries.
constexpr size_t kMaxHuffmanTableBytes = 1 + 256 * 4;

// Where and why Parse refused a table, for the library's trace.
struct HuffmanProblem {
  size_t at = 0;          // byte of the table where the problem lies
  const char* what = "";  // a few words
};

class HuffmanDecoder {
 public:
  // Bits looked up at once, and the most codes one lookup yields (their
  // values fill one 64-bit word).
  static constexpr int kLookupBits = 12;
  static constexpr int kCodesPerLookup = 8;
  static constexpr int kLongBits = 16 - kLookupBits;
  // The decoder takes a lookup's index from a word that the lookup before
  // has moved up to kLookupBits bits: a word read at any bit of a byte holds
  // at least 25 stream bits, which leaves an index's worth.
  static_assert(2 * kLookupBits <= 25, "an index must fit in a moved word");

  // Parses one table from `data` (`size` bytes available). On success sets
  // `*consumed` to the table's length in bytes. Refuses (kTruncated) a table
  // running past `size`, and (kCorrupt) a code length outside 1..16, two
  // entries with the same code, or one code that is a prefix of another;
  // kNoMemory when its lookup tables cannot be allocated.
  // Codes made only of one-bits are accepted: this decoder counts codes per
  // row instead of watching for syncs between them.
  // `problem`, when given, says where and why for a table refused as
  // truncated or corrupt.
  Status Parse(const uint8_t* data, size_t size, size_t* consumed,
               HuffmanProblem* problem = nullptr);

  // Lengths() entries: bits 0-7 the total length of the whole codes the
  // bits hold (so that a byte load gives it), bits 8-11 their number, bits
  // 12-15 the first one's length. No whole code: number 0, and first
  // length kLongCode when a code longer than kLookupBits starts here (then
  // Values() holds the index of its second-step table), else 0.
  static constexpr int kLongCode = 15;
  const uint16_t* Lengths() const { return lengths_.get(); }
  const uint64_t* Values() const { return values_.get(); }
  // Second-step entries, 1 << kLongBits per table: bits 0-7 the value,
  // bits 8-12 the code's whole length (0: no code).
  const uint16_t* LongCodes() const { return long_.get(); }

  // Decodes the one code at the top of `bits16` (the next 16 stream bits,
  // MSB first). Returns its length (0 when no code matches) and its value.
  int Decode(uint32_t bits16, uint8_t* value) const;

 private:
  std::unique_ptr<uint16_t[]> lengths_;  // 1 << kLookupBits entries
  std::unique_ptr<uint64_t[]> values_;   // 1 << kLookupBits entries
  std::unique_ptr<uint16_t[]> long_;     // 1 << kLongBits entries per second-step table
};

}  // namespace pcd

#endif  // PCDLIB_RESIDUAL_HUFFMAN_H_
