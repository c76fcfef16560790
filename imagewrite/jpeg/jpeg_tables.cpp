#include "imagewrite/jpeg/jpeg_tables.h"

#include <string.h>

#include <algorithm>

namespace imagewrite {
namespace jpeg {

const uint8_t kLumaQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,   //
};

const uint8_t kChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
};

void ScaleQuantTable(const uint8_t base[64], int quality, uint8_t out[64]) {
  quality = std::min(100, std::max(1, quality));
  const int percent = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  for (int i = 0; i < 64; ++i) {
    const int value = (base[i] * percent + 50) / 100;
    out[i] = static_cast<uint8_t>(std::min(255, std::max(1, value)));
  }
}

namespace {

// The example tables list the symbols of their short codes one by one; the
// symbols of their 16-bit codes are every other symbol of the table's kind
// in increasing order. DC symbols are sizes 0 to 11; AC symbols are a run
// of zeros (high nibble) and a size 1 to 10 (low nibble), end of block
// (0x00) and a run of sixteen zeros (0xF0).
bool IsAcSymbol(int s) { return s == 0x00 || s == 0xF0 || ((s & 15) >= 1 && (s & 15) <= 10); }

HuffmanTableDef MakeTableDef(const uint8_t counts[16], const uint8_t* listed, int listedCount,
                             bool ac) {
  HuffmanTableDef def = {};
  memcpy(def.counts, counts, 16);
  for (int i = 0; i < listedCount; ++i) def.symbols[def.symbolCount++] = listed[i];
  if (ac) {
    bool seen[256] = {};
    for (int i = 0; i < listedCount; ++i) seen[listed[i]] = true;
    for (int s = 0; s < 256; ++s) {
      if (IsAcSymbol(s) && !seen[s]) def.symbols[def.symbolCount++] = static_cast<uint8_t>(s);
    }
  }
  return def;
}

constexpr uint8_t kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

}  // namespace

const HuffmanTableDef& StandardLumaDc() {
  static const uint8_t counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  static const HuffmanTableDef def = MakeTableDef(counts, kDcSymbols, 12, false);
  return def;
}

const HuffmanTableDef& StandardChromaDc() {
  static const uint8_t counts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  static const HuffmanTableDef def = MakeTableDef(counts, kDcSymbols, 12, false);
  return def;
}

const HuffmanTableDef& StandardLumaAc() {
  static const uint8_t counts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125};
  static const uint8_t shortCodes[] = {
      0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13,
      0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42,
      0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82,
  };
  static const HuffmanTableDef def = MakeTableDef(counts, shortCodes, sizeof shortCodes, true);
  return def;
}

const HuffmanTableDef& StandardChromaAc() {
  static const uint8_t counts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119};
  static const uint8_t shortCodes[] = {
      0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
      0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
      0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1,
  };
  static const HuffmanTableDef def = MakeTableDef(counts, shortCodes, sizeof shortCodes, true);
  return def;
}

void CodesFromTable(const HuffmanTableDef& def, HuffmanCodes* codes) {
  memset(codes, 0, sizeof *codes);
  uint32_t code = 0;
  int next = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < def.counts[length - 1]; ++i) {
      const uint8_t symbol = def.symbols[next++];
      codes->code[symbol] = static_cast<uint16_t>(code++);
      codes->length[symbol] = static_cast<uint8_t>(length);
    }
    code <<= 1;
  }
}

void TableFromCounts(const uint32_t counts[256], HuffmanTableDef* def) {
  // The symbols counted, and one more (index 256) counted once: it takes
  // the all-ones code of the longest length, which no symbol may have, and
  // is left out of the table at the end.
  constexpr int kReserved = 256;
  int leaves[257];
  uint64_t weight[257];
  int n = 0;
  for (int s = 0; s < 256; ++s) {
    if (counts[s] > 0) {
      leaves[n] = s;
      weight[n++] = counts[s];
    }
  }
  if (n == 0) {
    leaves[n] = 0;
    weight[n++] = 1;
  }
  leaves[n] = kReserved;
  weight[n++] = 1;

  // Huffman's construction on groups of leaves: the two lightest groups
  // merge, and every leaf in them goes one level deeper. next[] chains each
  // group's leaves; head[] is -1 for a group merged into another.
  int depth[257] = {};
  int next[257], head[257], tail[257];
  uint64_t groupWeight[257];
  for (int i = 0; i < n; ++i) {
    next[i] = -1;
    head[i] = tail[i] = i;
    groupWeight[i] = weight[i];
  }
  for (int merges = 0; merges < n - 1; ++merges) {
    int a = -1, b = -1;
    for (int g = 0; g < n; ++g) {
      if (head[g] < 0) continue;
      if (a < 0 || groupWeight[g] < groupWeight[a]) {
        b = a;
        a = g;
      } else if (b < 0 || groupWeight[g] < groupWeight[b]) {
        b = g;
      }
    }
    for (int leaf = head[a]; leaf >= 0; leaf = next[leaf]) ++depth[leaf];
    for (int leaf = head[b]; leaf >= 0; leaf = next[leaf]) ++depth[leaf];
    next[tail[a]] = head[b];
    tail[a] = tail[b];
    groupWeight[a] += groupWeight[b];
    head[b] = -1;
  }

  // How many codes of each length; lengths beyond 16 are brought down by
  // moving a pair of the longest codes up one level, one of them into the
  // place of a shorter code that becomes two, until none is left beyond 16
  // (the total of 2^-length stays 1).
  int perLength[258] = {};
  int longest = 0;
  for (int i = 0; i < n; ++i) {
    ++perLength[depth[i]];
    longest = std::max(longest, depth[i]);
  }
  for (int length = longest; length > 16; --length) {
    while (perLength[length] > 0) {
      int shorter = length - 2;
      while (perLength[shorter] == 0) --shorter;
      perLength[length] -= 2;
      perLength[length - 1] += 1;
      perLength[shorter + 1] += 2;
      perLength[shorter] -= 1;
    }
  }

  // Shorter codes for more frequent symbols; the reserved leaf sorts last,
  // so it has a longest code, and the last one in code order.
  int order[257];
  for (int i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order, order + n, [&](int x, int y) {
    if (leaves[x] == kReserved || leaves[y] == kReserved) return leaves[y] == kReserved && x != y;
    return weight[x] > weight[y];
  });
  memset(def, 0, sizeof *def);
  int placed = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < perLength[length]; ++i) {
      const int leaf = order[placed++];
      if (leaves[leaf] == kReserved) continue;
      ++def->counts[length - 1];
      def->symbols[def->symbolCount++] = static_cast<uint8_t>(leaves[leaf]);
    }
  }
}

}  // namespace jpeg
}  // namespace imagewrite
