// Huffman code tables of the residual streams: parsing with every check a
// table from a file needs, and a two-level lookup decoder.
//
// Table layout in the file: one byte "entry count - 1", then four bytes per
// entry: code length - 1, the code word left-aligned in 16 bits (big-endian,
// bits below the length ignored), and the residual as a two's-complement
// byte. Tables follow each other without alignment.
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
  // Bits looked up at once; longer codes take a second 4-bit step.
  static constexpr int kPrimaryBits = 12;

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

  // Lookup entries: bits 0-7 value, bits 8-12 code length (0: no code
  // matches), bit 15 set: index of a secondary table in bits 0-14.
  static constexpr uint16_t kSecondary = 0x8000;
  const uint16_t* Primary() const { return primary_.get(); }
  const uint16_t* Secondary() const { return secondary_.get(); }

  // For the next kPrimaryBits stream bits: how many whole codes (0-3) they
  // hold from their start, in bits 24-25, their total length in bits 26-29,
  // and their values in bits 0-7, 8-15, 16-23. Lets the decoder take
  // several short codes per lookup.
  const uint32_t* Multi() const { return multi_.get(); }

 private:
  std::unique_ptr<uint16_t[]> primary_;    // 1 << kPrimaryBits entries
  std::unique_ptr<uint16_t[]> secondary_;  // 16 entries per second-step table
  std::unique_ptr<uint32_t[]> multi_;      // 1 << kPrimaryBits entries
};

}  // namespace pcd

#endif  // PCDLIB_RESIDUAL_HUFFMAN_H_
