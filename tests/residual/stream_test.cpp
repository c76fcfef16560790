// Huffman tables, the bit reader and the residual stream on small streams
// built here: every record order, and damage of every kind, decoded under
// the sanitizers.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <vector>

#include "core/byte_sources.h"
#include "residual/bit_reader.h"
#include "residual/huffman.h"
#include "residual/residual_stream.h"
#include "writer/huffman_builder.h"

namespace pcd {
namespace {

// Checks the residual decoder from the bottom up, feeding it tables and bit streams assembled in
// memory. Table writes serialized Huffman tables by hand, so that malformed ones can be made too,
// while BitWriter packs the matching codes. For whole streams, Interleaved lists the records,
// Build turns them into bits with the fixture's code_, and ResidualStream decodes them with
// table_, which is parsed from that same code. Residual supplies the samples on both sides, so
// expected lines are computed again instead of stored.
std::vector<uint8_t> Table(std::initializer_list<std::array<int, 3>> entries) {
  // {length, code (right-aligned), value}
  std::vector<uint8_t> t{static_cast<uint8_t>(entries.size() - 1)};
  for (const auto& e : entries) {
    // Codes are stored left-aligned in 16 bits, high byte first: the 2-bit code 2 (binary 10)
    // becomes 2 << 14 = 0x8000. Lengths are stored less one, so 1 to 16 become 0 to 15.
    const uint32_t aligned = static_cast<uint32_t>(e[1]) << (16 - e[0]);
    t.push_back(static_cast<uint8_t>(e[0] - 1));
    t.push_back(static_cast<uint8_t>(aligned >> 8));
    t.push_back(static_cast<uint8_t>(aligned));
    t.push_back(static_cast<uint8_t>(e[2]));
  }
  return t;
}

TEST(HuffmanTable, ParseChecks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Status expect;
  };
  std::vector<uint8_t> length17 = Table({{1, 0, 0}, {2, 2, 1}});
  // Byte 0 is the entry count less one and each entry takes four bytes, so byte 5 is where the
  // second entry begins.
  length17[5] = 16;  // second entry: length 17
  std::vector<uint8_t> truncated = Table({{1, 0, 0}, {2, 2, 1}, {2, 3, 2}});
  // Only the last value byte goes. The count still promises three entries, and Parse must notice
  // that the third is incomplete.
  truncated.pop_back();
  // A clash must be found whichever code is entered first. The 13-bit code 8 is the start of the
  // 15-bit code 33 (33 >> 2 = 8), and so is the 12-bit code 4 (33 >> 3 = 4).
  const Case cases[] = {
      {"valid", Table({{1, 0, 5}, {2, 2, 6}, {2, 3, 7}}), Status::kOk},
      {"all-ones code accepted", Table({{1, 0, 5}, {1, 1, 6}}), Status::kOk},
      {"long codes", Table({{1, 0, 1}, {13, 0x1000, 2}, {16, 0xFFFF, 3}}), Status::kOk},
      {"length 17", length17, Status::kCorrupt},
      {"duplicate code", Table({{2, 1, 0}, {2, 1, 1}}), Status::kCorrupt},
      {"prefix short first", Table({{1, 0, 0}, {3, 1, 1}}), Status::kCorrupt},
      {"prefix long first", Table({{3, 1, 1}, {1, 0, 0}}), Status::kCorrupt},
      {"prefix of a long code", Table({{2, 0, 0}, {14, 5, 1}}), Status::kCorrupt},
      {"long code under a long code", Table({{13, 8, 0}, {15, 33, 1}}), Status::kCorrupt},
      {"long first then short prefix", Table({{15, 33, 1}, {12, 4, 0}}), Status::kCorrupt},
      {"entries past the data", truncated, Status::kTruncated},
      {"empty", {}, Status::kTruncated},
  };
  for (const Case& c : cases) {
    HuffmanDecoder d;
    size_t used = 0;
    EXPECT_EQ(d.Parse(c.bytes.data(), c.bytes.size(), &used), c.expect) << c.name;
    if (c.expect == Status::kOk) {
      EXPECT_EQ(used, c.bytes.size()) << c.name;
    }
  }
}

// Through the one decoder the streams use: codes of 1, 3, 13 and 16 bits,
// short ones several to a lookup, long ones through the second step, and a
// pattern that matches no code.
TEST(HuffmanTable, DecodesShortAndLongCodes) {
  const std::vector<uint8_t> t = Table({{1, 0, 1}, {13, 0x1000, 2}, {16, 0xFFFF, 3}, {3, 5, 4}});
  HuffmanDecoder d;
  size_t used;
  ASSERT_EQ(d.Parse(t.data(), t.size(), &used), Status::kOk);
  std::vector<uint8_t> bytes;
  BitWriter w(&bytes);
  const int values[] = {1, 4, 1, 1, 2, 3, 4, 2, 1};
  // Pairs of code and length, indexed by value; row 0 is a filler because no code here has the
  // value 0.
  const uint32_t codes[5][2] = {{0, 0}, {0, 1}, {0x1000, 13}, {0xFFFF, 16}, {5, 3}};
  for (int v : values) w.Put(codes[v][0], static_cast<int>(codes[v][1]));
  w.Put(0x3, 2);  // 11 then zeros: 110... is no code
  // With these zeros 18 bits follow the last good code, more than the longest code's 16, so the
  // failure below comes from the pattern and not from running out of data.
  w.Put(0, 16);
  w.Flush();
  MemoryByteSource src(bytes.data(), bytes.size());
  BitReader r(&src, 0, bytes.size());
  uint8_t out[9] = {};
  ASSERT_TRUE(r.DecodeCodes(d, 9, out));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], values[i]) << "code " << i;
  // The nine lengths add up to 52 bits. A lookup that yields several codes at once must still stop
  // after the ninth and leave the next bits unread.
  EXPECT_EQ(r.Position(), 1u + 3 + 1 + 1 + 13 + 16 + 3 + 13 + 1);
  uint8_t bad = 0;
  EXPECT_FALSE(r.DecodeCodes(d, 1, &bad));
}

TEST(BitReader, SyncAtAnyBitAndZeroBitsPastTheEnd) {
  // The sync starts at bit 27 + shift, so the eight shifts cover each bit position within a byte.
  for (int shift = 0; shift < 8; ++shift) {
    std::vector<uint8_t> bytes(3, 0);
    BitWriter w(&bytes);
    w.Put(0, shift + 3);
    w.Put(0xFFFFFE, 24);
    w.Put(0xABC, 12);
    w.Flush();
    MemoryByteSource src(bytes.data(), bytes.size());
    BitReader r(&src, 0, bytes.size(), 4);  // tiny chunks: cross them
    ASSERT_TRUE(r.FindSync()) << shift;
    EXPECT_EQ(r.Position(), 24u + 3 + shift + 24);
    EXPECT_EQ(r.Peek(12), 0xABCu);
    r.Skip(12);
    EXPECT_FALSE(r.FindSync());
    // Searching to the end in vain is not an overrun. Skipping 16 bits from there is, and Peek
    // then supplies zeros.
    EXPECT_FALSE(r.Overrun());
    r.Skip(16);
    EXPECT_EQ(r.Peek(8), 0u);
    EXPECT_TRUE(r.Overrun());
  }
  // 24 and more ones before the zero: the sync is the last 23 of them.
  std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFE, 0x80};
  MemoryByteSource src(bytes.data(), bytes.size());
  BitReader r(&src, 0, bytes.size());
  ASSERT_TRUE(r.FindSync());
  // The first four bytes hold 31 ones and a zero, so the search must run on to the zero at bit 31
  // and stop just behind it.
  EXPECT_EQ(r.Position(), 32u);
  EXPECT_EQ(r.Peek(1), 1u);
}

TEST(BitReader, ReadsOnlyItsRange) {
  std::vector<uint8_t> bytes = {0x11, 0xFF, 0xFF, 0xFE, 0x22};
  MemoryByteSource src(bytes.data(), bytes.size());
  BitReader r(&src, 1, 4);  // the sync alone
  ASSERT_TRUE(r.FindSync());
  EXPECT_EQ(r.Peek(8), 0u);  // 0x22 lies outside
  // Seek counts from the start of the range, so bit 8 is the byte at index 2 and the next 16 bits
  // are FF FE. Counted from the start of the source they would be FF FF.
  r.Seek(8);
  EXPECT_EQ(r.Peek(16), 0xFFFEu);
}

// A level of 8 x 32 luma samples, chroma 4 x 16, all planes with one table.
constexpr int kW = 8, kH = 32;  // tall enough to overflow the queues

struct Rec {
  enum Kind { kRow, kEnd, kBadCode, kRaw } kind = kRow;
  int plane = 0, row = 0, seed = 0;
};

uint8_t Residual(int plane, int line, int i, int seed) {
  return static_cast<uint8_t>((plane * 5 + line * 3 + i + seed) % 12);  // values 0..11
}

class StreamTest : public ::testing::Test {
 protected:
  StreamTest() {
    uint64_t counts[256] = {};
    // Every value Residual can return needs a nonzero count here. If its modulus grows, this loop
    // must grow with it.
    for (int v = 0; v < 12; ++v) counts[v] = 10 + v;  // values 12.. have no code
    code_ = BuildHuffmanCode(counts);
    const std::vector<uint8_t> t = SerializeHuffmanTable(code_);
    size_t used;
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(table_.Parse(t.data(), t.size(), &used), Status::kOk);
  }

  std::vector<uint8_t> Build(const std::vector<Rec>& recs) {
    std::vector<uint8_t> bytes(5, 0);  // zeros before the first sync are skipped
    BitWriter w(&bytes);
    for (const Rec& r : recs) {
      w.Put(0xFFFFFE, 24);
      // The plane takes the top two bits and the row starts at bit 1: plane 2, row 6 gives 0x800C.
      // Records are not aligned to bytes; the next sync follows directly on the last code.
      w.Put(static_cast<uint32_t>((r.plane << 14) | (r.row << 1)), 16);
      if (r.kind == Rec::kEnd || r.kind == Rec::kRaw) continue;
      const int n = r.plane == 0 ? kW : kW / 2;
      const int line = r.plane == 0 ? r.row : r.row / 2;
      for (int i = 0; i < n; ++i) {
        // Two good samples come first, so the test also shows that a partly decoded row is dropped
        // whole.
        if (r.kind == Rec::kBadCode && i == 2) {
          w.Put(0xFFFF, 16);  // the reserved all-ones word is in no table
          break;
        }
        const uint8_t v = Residual(r.plane, line, i, r.seed);
        w.Put(code_.code[v], code_.length[v]);
      }
    }
    w.Flush();
    return bytes;
  }

  ResidualStreamConfig Config(size_t size) {
    ResidualStreamConfig c;
    c.begin = 0;
    c.end = size;
    c.width = kW;
    c.height = kH;
    // The config points at the fixture's table_, which outlives the streams because they are
    // locals of the test bodies.
    c.tables[kPlaneY] = c.tables[kPlaneC1] = c.tables[kPlaneC2] = &table_;
    return c;
  }

  HuffmanCode code_;
  HuffmanDecoder table_;
};

// This is the order in which the tests ask for lines. There are four records to each pair of luma
// rows, and the cases below edit by index: index 4, for example, is luma row 2.
std::vector<Rec> Interleaved() {
  std::vector<Rec> r;
  for (int p = 0; p < kH / 2; ++p) {
    r.push_back({Rec::kRow, 0, 2 * p});
    r.push_back({Rec::kRow, 0, 2 * p + 1});
    r.push_back({Rec::kRow, 2, 2 * p});
    r.push_back({Rec::kRow, 3, 2 * p});
  }
  return r;
}

using Key = std::pair<int, int>;  // plane, line

TEST_F(StreamTest, OrdersAndDamage) {
  struct Case {
    const char* name;
    std::function<std::vector<Rec>()> recs;
    std::function<bool(Key)> missing;
    size_t cut = 0;  // bytes cut off the end
    bool redecodes = false;
    bool marker = true;
  };
  // The end marker is added after the edit, so it stays last even when the rows are reversed.
  auto with = [](std::function<void(std::vector<Rec>&)> f) {
    return [f] {
      std::vector<Rec> r = Interleaved();
      f(r);
      r.push_back({Rec::kEnd, 0, kH});
      return r;
    };
  };
  auto none = [](Key) { return false; };
  auto only = [](Key m) { return [m](Key k) { return k == m; }; };
  // A second decode is expected where records come in another order than the lines are requested,
  // or where the search for an absent line passes rows that are needed later. The cut last row
  // needs none, as nothing is requested after it.
  const Case cases[] = {
      {"interleaved", with([](auto&) {}), none},
      {"plane after plane",
       [] {
         std::vector<Rec> r;
         for (int plane : {0, 2, 3}) {
           for (int row = 0; row < kH; row += plane == 0 ? 1 : 2)
             r.push_back({Rec::kRow, plane, row});
         }
         r.push_back({Rec::kEnd, 0, kH});
         return r;
       },
       none, 0, true},
      {"reversed", with([](auto& r) { std::reverse(r.begin(), r.end()); }), none, 0, true},
      {"missing row", with([](auto& r) { r.erase(r.begin() + 4); }), only({0, 2}), 0, true},
      {"missing plane", with([](auto& r) {
         r.erase(std::remove_if(r.begin(), r.end(), [](const Rec& x) { return x.plane == 3; }),
                 r.end());
       }),
       [](Key k) { return k.first == 3; }, 0, true},
      {"no end marker", [] { return Interleaved(); }, none, 0, false, false},
      {"ends inside the last record", [] { return Interleaved(); }, only({3, kH / 2 - 1}), 1, false,
       false},
      {"row beyond the level", with([](auto& r) {
         r.insert(r.begin() + 1, {Rec::kRaw, 0, kH + 5});
       }),
       none},
      {"plane 1", with([](auto& r) {
         r.insert(r.begin() + 2, {Rec::kRow, 1, 0});
       }),
       none},
      {"unmatched code", with([](auto& r) { r[1].kind = Rec::kBadCode; }), only({0, 1}), 0, true},
      {"duplicate row: first kept", with([](auto& r) {
         // The copy differs in every sample and comes last, so if it replaced the first row in the
         // index, the second pass would show it.
         r.push_back({Rec::kRow, 0, 0, 7});
       }),
       none},
      {"records after the end marker",
       [] {
         std::vector<Rec> r = Interleaved();
         r.insert(r.begin() + 4, {Rec::kEnd, 0, kH});
         return r;
       },
       [](Key k) { return k.first == 0 ? k.second >= 2 : k.second >= 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Build(c.recs());
    bytes.resize(bytes.size() - c.cut);
    MemoryByteSource src(bytes.data(), bytes.size());
    ResidualStream stream(&src, Config(bytes.size()));
    ASSERT_EQ(stream.Init(), Status::kOk);
    // Twice: top to bottom, then again from the top (from the index).
    for (int pass = 0; pass < 2; ++pass) {
      for (int p = 0; p < kH / 2; ++p) {
        for (Key k : {Key{0, 2 * p}, Key{0, 2 * p + 1}, Key{2, p}, Key{3, p}}) {
          const int n = k.first == 0 ? kW : kW / 2;
          uint8_t out[kW];
          // The fill shows that a missing line is really written as zeros and not just left
          // untouched.
          memset(out, 0xEE, sizeof out);
          bool present = false;
          ASSERT_EQ(stream.ReadLine(k.first, k.second, out, &present), Status::kOk);
          const bool missing = c.missing(k);
          EXPECT_EQ(present, !missing) << "plane " << k.first << " line " << k.second;
          for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i], missing ? 0 : Residual(k.first, k.second, i, 0))
                << "plane " << k.first << " line " << k.second << " sample " << i;
          }
        }
      }
      if (pass == 0) {
        // Checked before the second pass, so that the count reflects one reading from top to
        // bottom.
        EXPECT_EQ(stream.Stats().redecoded > 0, c.redecodes);
        // The last line can be delivered before the marker behind it has been read, so the stream
        // is run to its end first.
        stream.ReadToEnd();
        EXPECT_EQ(stream.Stats().endedByMarker, c.marker);
      }
    }
  }
}

TEST_F(StreamTest, RefusesRequestsOutsideTheLevel) {
  const std::vector<uint8_t> bytes = Build(Interleaved());
  MemoryByteSource src(bytes.data(), bytes.size());
  ResidualStream stream(&src, Config(bytes.size()));
  ASSERT_EQ(stream.Init(), Status::kOk);
  uint8_t out[kW];
  bool present;
  EXPECT_EQ(stream.ReadLine(1, 0, out, &present), Status::kBadArgument);
  EXPECT_EQ(stream.ReadLine(0, kH, out, &present), Status::kBadArgument);
  // Chroma has 16 lines, so 16 is the first one outside, though it would be a valid luma line.
  EXPECT_EQ(stream.ReadLine(2, kH / 2, out, &present), Status::kBadArgument);
  EXPECT_EQ(stream.ReadLine(0, -1, out, &present), Status::kBadArgument);
}

TEST_F(StreamTest, PlaneWithoutTableReadsAsZero) {
  const std::vector<uint8_t> bytes = Build(Interleaved());
  MemoryByteSource src(bytes.data(), bytes.size());
  ResidualStreamConfig c = Config(bytes.size());
  c.tables[kPlaneC1] = c.tables[kPlaneC2] = nullptr;  // as in a 4Base stream
  ResidualStream stream(&src, c);
  ASSERT_EQ(stream.Init(), Status::kOk);
  uint8_t out[kW];
  bool present;
  ASSERT_EQ(stream.ReadLine(2, 0, out, &present), Status::kOk);
  EXPECT_FALSE(present);
  for (int line = 0; line < kH; ++line) {
    ASSERT_EQ(stream.ReadLine(0, line, out, &present), Status::kOk);
    EXPECT_TRUE(present);
    EXPECT_EQ(out[3], Residual(0, line, 3, 0));
  }
  // The request for plane 2 came first, and it must not cost any luma row a second decode.
  EXPECT_EQ(stream.Stats().redecoded, 0);
}

// Every prefix of a valid stream, and every single-byte change of it, is
// decoded without a read outside the data (the sanitizers watch).
TEST_F(StreamTest, EveryTruncationAndByteFlipIsContained) {
  std::vector<Rec> recs = Interleaved();
  recs.push_back({Rec::kEnd, 0, kH});
  const std::vector<uint8_t> good = Build(recs);
  auto decodeAll = [&](const std::vector<uint8_t>& bytes) {
    MemoryByteSource src(bytes.data(), bytes.size());
    ResidualStream stream(&src, Config(bytes.size()));
    // Even an empty stream must give kOk here and from ReadLine: damage shows as absent lines, not
    // as an error. Samples are not compared, since a changed bit may form another valid code.
    ASSERT_EQ(stream.Init(), Status::kOk);
    uint8_t out[kW];
    bool present;
    for (int line = 0; line < kH; ++line) {
      ASSERT_EQ(stream.ReadLine(0, line, out, &present), Status::kOk);
      ASSERT_EQ(stream.ReadLine(2, line / 2, out, &present), Status::kOk);
      ASSERT_EQ(stream.ReadLine(3, line / 2, out, &present), Status::kOk);
    }
  };
  for (size_t n = 0; n <= good.size(); ++n) {
    // A separate vector of n bytes, so that a read past the cut can leave the allocation, where
    // the address sanitizer sees it.
    decodeAll(std::vector<uint8_t>(good.begin(), good.begin() + n));
  }
  for (size_t i = 0; i < good.size(); ++i) {
    // Flips the lowest bit, the highest bit and then all eight.
    for (uint8_t x : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> bad = good;
      bad[i] ^= x;
      decodeAll(bad);
    }
  }
}

}  // namespace
}  // namespace pcd
