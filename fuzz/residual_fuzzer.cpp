// libFuzzer target: Huffman tables and residual streams on small inputs.
//
// Input: up to three tables from the front (a table that does not parse
// leaves its plane without one), then the stream bytes. Control bytes from
// the end choose the level's size (16-256 samples by 2-64 rows), the bit
// reader's chunk size (small ones cross chunk boundaries everywhere) and the
// order lines are asked in.
//
// Two checks besides the sanitizers': the table decoder against a plain
// bit-by-bit walk of the same codes (same values, same stopping point, same
// success), and no line the stream hands out runs past its length.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <utility>
#include <vector>

#include "core/byte_sources.h"
#include "fuzz_input.h"
#include "residual/bit_reader.h"
#include "residual/huffman.h"
#include "residual/residual_stream.h"

namespace {

// The codes of one table, as the file lists them: (length, code) -> value.
using CodeMap = std::map<std::pair<int, uint32_t>, uint8_t>;

CodeMap Codes(const uint8_t* table) {
  CodeMap codes;
  const int count = table[0] + 1;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = table + 1 + 4 * i;
    const int length = e[0] + 1;
    codes[{length, ((uint32_t{e[1]} << 8 | e[2]) >> (16 - length))}] = e[3];
  }
  return codes;
}

// Decodes `n` codes bit by bit from bit `bit` of `bytes`; returns false when
// a pattern of 16 bits matches no code or the bits run out.
bool WalkCodes(const CodeMap& codes, const uint8_t* bytes, size_t size, uint64_t* bit, int n,
               uint8_t* out) {
  for (int i = 0; i < n; ++i) {
    uint32_t code = 0;
    int length = 0;
    for (;;) {
      if (*bit >= uint64_t{size} * 8 || length == 16) return false;
      code = code << 1 | ((bytes[*bit / 8] >> (7 - *bit % 8)) & 1);
      ++*bit;
      ++length;
      const auto it = codes.find({length, code});
      if (it != codes.end()) {
        out[i] = it->second;
        break;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pcd_fuzz::Controls controls(data, &size);
  const int width = 16 * (1 + controls.Byte() % 16);
  const int height = 2 * (1 + controls.Byte() % 32);
  const size_t chunk = 8 + controls.Byte() * 16;
  const uint8_t order = controls.Byte();

  pcd::HuffmanDecoder tables[3];
  const uint8_t* tableStart[3] = {nullptr, nullptr, nullptr};
  size_t used = 0;
  for (int i = 0; i < 3; ++i) {
    size_t n = 0;
    if (!pcd::Ok(tables[i].Parse(data + used, size - used, &n))) break;
    tableStart[i] = data + used;
    used += n;
  }
  if (!tableStart[0]) return 0;
  const uint8_t* stream = data + used;
  const size_t streamBytes = size - used;

  // The decoder against the walk, over the stream bytes from bit 0, a row
  // of codes at a time, until either stops.
  {
    const CodeMap codes = Codes(tableStart[0]);
    pcd::MemoryByteSource bytes(stream, streamBytes);
    pcd::BitReader reader(&bytes, 0, streamBytes, chunk);
    std::vector<uint8_t> got(width), want(width);
    uint64_t bit = 0;
    for (int row = 0; row < height; ++row) {
      const bool ok = reader.DecodeCodes(tables[0], width, got.data());
      const bool walked = WalkCodes(codes, stream, streamBytes, &bit, width, want.data());
      if (ok != walked) __builtin_trap();
      if (!ok) break;
      if (got != want || reader.Position() != bit) __builtin_trap();
    }
  }

  // The stream: lines asked for in one of four orders.
  pcd::MemoryByteSource bytes(stream, streamBytes);
  pcd::ResidualStreamConfig config;
  config.begin = 0;
  config.end = streamBytes;
  config.width = width;
  config.height = height;
  config.tables[pcd::kPlaneY] = &tables[0];
  if (tableStart[1]) config.tables[pcd::kPlaneC1] = &tables[1];
  if (tableStart[2]) config.tables[pcd::kPlaneC2] = &tables[2];
  pcd::ResidualStream residual(&bytes, config);
  if (!pcd::Ok(residual.Init())) return 0;
  // One byte more than a line, to see that nothing is written past it.
  std::vector<uint8_t> luma(width + 1, 0xA5), chroma(width / 2 + 1, 0xA5);
  auto read = [&](int plane, int row) {
    std::vector<uint8_t>& line = plane == pcd::kPlaneY ? luma : chroma;
    bool present = false;
    if (!pcd::Ok(residual.ReadLine(plane, row, line.data(), &present))) __builtin_trap();
    if (line.back() != 0xA5) __builtin_trap();
  };
  for (int k = 0; k < height; ++k) {
    const int row = (order & 3) == 1 ? height - 1 - k : (order & 3) == 2 ? (k * 7) % height : k;
    read(pcd::kPlaneY, row);
    if ((order & 3) != 3 && row % 2 == 1) {
      read(pcd::kPlaneC1, row / 2);
      read(pcd::kPlaneC2, row / 2);
    }
  }
  if ((order & 3) == 3) {
    for (int k = 0; k < height / 2; ++k) read(pcd::kPlaneC1, k);
    for (int k = 0; k < height / 2; ++k) read(pcd::kPlaneC2, k);
  }
  return 0;
}
