#include "writer/huffman_builder.h"

#include <algorithm>
#include <queue>
#include <utility>

namespace pcd {

namespace {

constexpr int kSymbols = 257;  // 256 bytes and the reserved all-ones word
constexpr int kReserved = 256;
constexpr int kMaxLength = 16;

// Plain Huffman code lengths for the symbols with non-zero weight.
void HuffmanLengths(const std::vector<uint64_t>& weight, int* length) {
  struct Node {
    uint64_t weight;
    int left, right;
  };
  std::vector<Node> nodes;
  using Item = std::pair<uint64_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
  for (int s = 0; s < kSymbols; ++s) {
    length[s] = 0;
    if (weight[s] > 0) {
      nodes.push_back({weight[s], -1 - s, 0});
      heap.push({weight[s], static_cast<int>(nodes.size()) - 1});
    }
  }
  while (heap.size() > 1) {
    const Item a = heap.top();
    heap.pop();
    const Item b = heap.top();
    heap.pop();
    nodes.push_back({a.first + b.first, a.second, b.second});
    heap.push({a.first + b.first, static_cast<int>(nodes.size()) - 1});
  }
  // Depth of every leaf, walking from the root.
  std::vector<std::pair<int, int>> stack{{static_cast<int>(nodes.size()) - 1, 0}};
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    if (nodes[n].left < 0) {
      length[-1 - nodes[n].left] = depth;
    } else {
      stack.push_back({nodes[n].left, depth + 1});
      stack.push_back({nodes[n].right, depth + 1});
    }
  }
}

}  // namespace

HuffmanCode BuildHuffmanCode(const uint64_t counts[256]) {
  std::vector<uint64_t> weight(kSymbols, 0);
  bool any = false;
  for (int s = 0; s < 256; ++s) {
    weight[s] = counts[s];
    any = any || counts[s] > 0;
  }
  if (!any) weight[0] = 1;  // a table needs one entry
  weight[kReserved] = 1;
  int length[kSymbols];
  // Flattening the weights until the longest code fits is not optimal but
  // costs little: it only bites for very rare residuals.
  for (;;) {
    HuffmanLengths(weight, length);
    if (*std::max_element(length, length + kSymbols) <= kMaxLength) break;
    for (uint64_t& w : weight) {
      if (w > 0) w = (w + 1) / 2;
    }
  }
  // The reserved word must be the last of the longest length, where the
  // canonical order puts the all-ones pattern: trade lengths if needed.
  const int longest = *std::max_element(length, length + kSymbols);
  if (length[kReserved] != longest) {
    for (int s = 0; s < 256; ++s) {
      if (length[s] == longest) {
        std::swap(length[s], length[kReserved]);
        break;
      }
    }
  }
  // Canonical codes: by length, then by symbol (the reserved word last).
  HuffmanCode result;
  uint32_t code = 0;
  for (int len = 1; len <= kMaxLength; ++len) {
    for (int s = 0; s < kSymbols; ++s) {
      if (length[s] != len) continue;
      if (s < 256) {
        result.length[s] = static_cast<uint8_t>(len);
        result.code[s] = static_cast<uint16_t>(code);
      }
      ++code;
    }
    code <<= 1;
  }
  return result;
}

std::vector<uint8_t> SerializeHuffmanTable(const HuffmanCode& code) {
  std::vector<uint8_t> out(1, 0);
  int entries = 0;
  for (int s = 0; s < 256; ++s) {
    const int len = code.length[s];
    if (len == 0) continue;
    const uint32_t aligned = static_cast<uint32_t>(code.code[s]) << (16 - len);
    out.push_back(static_cast<uint8_t>(len - 1));
    out.push_back(static_cast<uint8_t>(aligned >> 8));
    out.push_back(static_cast<uint8_t>(aligned));
    out.push_back(static_cast<uint8_t>(s));
    ++entries;
  }
  out[0] = static_cast<uint8_t>(entries - 1);
  return out;
}

}  // namespace pcd
