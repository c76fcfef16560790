// Building the Huffman code tables and the bit streams of residual levels.
#ifndef PCDLIB_WRITER_HUFFMAN_BUILDER_H_
#define PCDLIB_WRITER_HUFFMAN_BUILDER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace pcd {

// A prefix code for residual bytes 0..255 made from their counts.
struct HuffmanCode {
  uint8_t length[256] = {};  // 0: byte not coded
  uint16_t code[256] = {};   // right-aligned
};

// Code lengths are limited to 16. One extra, never-written code word takes
// the all-ones pattern of the longest length, so every code holds a zero
// bit and none starts with more than 15 ones: no run of code words can
// begin with a false sync. Bytes with a zero count get no code.
HuffmanCode BuildHuffmanCode(const uint64_t counts[256]);

// The table in the file's layout (entry count - 1, then 4 bytes an entry).
std::vector<uint8_t> SerializeHuffmanTable(const HuffmanCode& code);

// MSB-first bit writer appending to a byte vector.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
  void Put(uint32_t value, int bits) {  // bits 1..24
    acc_ = (acc_ << bits) | (value & ((1u << bits) - 1));
    n_ += bits;
    while (n_ >= 8) {
      n_ -= 8;
      out_->push_back(static_cast<uint8_t>(acc_ >> n_));
    }
  }
  // Pads with zero bits to a byte boundary.
  void Flush() {
    if (n_ > 0) Put(0, 8 - n_);
  }
  // Bits written, counted from the start of the vector.
  uint64_t BitCount() const { return uint64_t{out_->size()} * 8 + n_; }

 private:
  std::vector<uint8_t>* out_;
  uint64_t acc_ = 0;
  int n_ = 0;
};

}  // namespace pcd

#endif  // PCDLIB_WRITER_HUFFMAN_BUILDER_H_
