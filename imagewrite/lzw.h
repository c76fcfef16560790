// LZW as TIFF compresses strips with it (compression 5): codes of 9 to 12
// bits, most significant bit first, a Clear code first and whenever the
// table fills, an end code last; a code is one bit wider from the moment
// the table's next entry would need it a code early, as TIFF readers
// expect. Our own encoder, one stream at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace imagewrite {

class LzwEncoder {
 public:
  // Appends the stream to `*out` (which it grows as it goes).
  explicit LzwEncoder(std::vector<uint8_t>* out);
  // The next `count` bytes of the stream's data.
  void Add(const uint8_t* bytes, size_t count);
  // Ends the stream: the string in hand, the end code, the last bits.
  void Finish();

 private:
  static constexpr int kSlotBits = 13;  // twice the codes a table holds, rounded up
  void Put(uint32_t code);
  void Clear();
  // The code of the string `prefix` + `byte`, if the table has it, else
  // the slot where it goes.
  uint32_t Find(uint32_t key, uint32_t* slot) const;

  std::vector<uint8_t>* out_;
  uint32_t bits_ = 0;  // not yet written, in the low `pending_` bits
  int pending_ = 0;
  int width_ = 9;
  uint32_t next_ = 0;            // the next entry's code
  int32_t string_ = -1;          // the code of the string in hand, -1 for none
  uint32_t era_ = 0;             // tells this table's slots from an earlier one's
  std::vector<uint32_t> keys_;   // era << 20 | prefix << 8 | byte, per slot
  std::vector<uint16_t> codes_;  // the entry's code, per slot
};

}  // namespace imagewrite
