// Our LZW encoder against a strict reader (lzw_reader.h): streams that end
// at each turn of the codes (each widening, the Clear of a full table),
// given in pieces of many sizes; long runs, many Clears, nothing at all.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imagewrite/lzw.h"
#include "tests/imagewrite/lzw_reader.h"

namespace {

std::vector<uint8_t> Encode(const std::vector<uint8_t>& data, size_t length, size_t piece) {
  std::vector<uint8_t> out;
  imagewrite::LzwEncoder lzw(&out);
  for (size_t at = 0; at < length; at += piece)
    lzw.Add(data.data() + at, std::min(piece, length - at));
  lzw.Finish();
  return out;
}

// Every length around each place the codes widen or the table is cleared
// in a long stream, so that a stream ends at each: the end code's width
// depends on the entry the last code makes.
TEST(Lzw, StreamsEndingAtEachTurnReadBackExactly) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(4500);  // a code a byte or so: past the first Clear
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  lzwtest::LzwRead whole;
  std::vector<uint8_t> out = Encode(data, data.size(), data.size());
  ASSERT_TRUE(lzwtest::ReadLzw(out.data(), out.size(), data.size(), &whole));
  ASSERT_GE(whole.turns.size(), 4u) << "three widenings and a Clear";
  bool endedAt[13] = {}, afterWidening = false, afterClear = false;
  for (size_t turn : whole.turns) {
    for (size_t length = turn - 24; length < turn + 24; ++length) {
      out = Encode(data, length, 1 + length % 97);
      lzwtest::LzwRead read;
      ASSERT_TRUE(lzwtest::ReadLzw(out.data(), out.size(), length, &read)) << length << " bytes";
      ASSERT_EQ(read.bytes, std::vector<uint8_t>(data.begin(), data.begin() + length))
          << length << " bytes";
      endedAt[read.endWidth] = true;
      afterWidening = afterWidening || read.endAfterWidening;
      // (Past the widenings: the Clear of a full table, not the first.)
      afterClear = afterClear || (length > whole.turns[2] && read.lastFirstAfterClear);
    }
  }
  EXPECT_TRUE(endedAt[9] && endedAt[10] && endedAt[11] && endedAt[12]);
  EXPECT_TRUE(afterWidening) << "no stream's last code widened the codes";
  EXPECT_TRUE(afterClear) << "no stream's last code was the first after a full table's Clear";
}

// Long runs, many Clears, and the empty stream.
TEST(Lzw, RunsClearsAndNothing) {
  std::mt19937 random(11);
  std::vector<uint8_t> noise(300000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  const std::vector<uint8_t> cases[] = {std::vector<uint8_t>(200000, 0x5A), noise, {}};
  for (const std::vector<uint8_t>& data : cases) {
    const std::vector<uint8_t> out = Encode(data, data.size(), 4096);
    lzwtest::LzwRead read;
    ASSERT_TRUE(lzwtest::ReadLzw(out.data(), out.size(), data.size(), &read)) << data.size();
    EXPECT_EQ(read.bytes, data);
  }
}

}  // namespace
