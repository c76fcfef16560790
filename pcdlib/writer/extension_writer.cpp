#include "writer/extension_writer.h"

#include <string.h>

#include <algorithm>

#include "core/image_pac.h"
#include "core/upsample.h"
#include "residual/extension.h"
#include "residual/residual_layout.h"
#include "writer/huffman_builder.h"

namespace pcd {

namespace {

constexpr int kLumaRecord = 1536, kChromaRecord = 768;  // four records a row
constexpr int kLowest = -85, kHighest = 84;             // 170 values a table
constexpr int kFewestEntries = 4;
// INFO.IC: the header's fields, then the descriptions, the names and the
// tables at fixed places; the pointer tables from the next sector boundary
// past the 2048 bytes readers take the tables from.
constexpr size_t kDescriptions = 0x40, kNames = 0x90, kTables = 0xE0;
constexpr size_t kDescriptionBytes = 22;
constexpr size_t kPointerBytes = 6;
constexpr char kIdentification[] = "PHOTO_CD IMAGE PAC EXTENSION 64BASE";

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v >> 16);
  Put16(p + 2, v & 0xFFFF);
}

// Residuals target - U(lower), clipped; `decoded` what a decoder rebuilds.
void PlaneResiduals(const std::vector<uint8_t>& lower, int w, int h,
                    const std::vector<uint8_t>& target, std::vector<uint8_t>* residual,
                    std::vector<uint8_t>* decoded, uint64_t* clipped) {
  std::vector<uint8_t> prediction(static_cast<size_t>(w) * h * 4);
  UpsamplePlane(lower.data(), w, h, prediction.data());
  residual->resize(prediction.size());
  decoded->resize(prediction.size());
  for (size_t i = 0; i < prediction.size(); ++i) {
    int r = target[i] - prediction[i];
    if (r < kLowest || r > kHighest) {
      r = std::clamp(r, kLowest, kHighest);
      ++*clipped;
    }
    (*residual)[i] = static_cast<uint8_t>(r);
    (*decoded)[i] = static_cast<uint8_t>(std::clamp(prediction[i] + r, 0, 255));
  }
}

// A code for `residual` whose table has at least kFewestEntries entries.
HuffmanCode CodeFor(const std::vector<uint8_t>& residual) {
  uint64_t counts[256] = {};
  for (uint8_t r : residual) ++counts[r];
  int used = 0;
  for (uint64_t c : counts) used += c > 0;
  // Small values first, never written: 1, -1, 2, -2 ...
  for (int v = 1; used < kFewestEntries; ++v) {
    for (int s : {v, -v}) {
      uint64_t& c = counts[static_cast<uint8_t>(s)];
      if (c == 0 && used < kFewestEntries) {
        c = 1;
        ++used;
      }
    }
  }
  return BuildHuffmanCode(counts);
}

struct Layer {
  int plane;
  int width, height, length;
  const std::vector<uint8_t>* residual;
  HuffmanCode code;
  std::vector<uint8_t> table;
  std::vector<uint8_t> pointers;  // the table in INFO.IC's layout
};

// The records of rows [first, last) of `layer` into a new file `name`
// (index `file` of the list), noting each record's place.
WrittenExtension::File RecordFile(Layer* layer, int first, int last, int file, const char* name) {
  WrittenExtension::File out;
  out.name = name;
  BitWriter bits(&out.bytes);
  const int perRow = layer->width / layer->length;
  for (int row = first; row < last; ++row) {
    for (int s = 0; s < perRow; ++s) {
      uint8_t entry[kPointerBytes];
      Put16(entry, static_cast<uint32_t>(file));
      Put32(entry + 2, static_cast<uint32_t>(out.bytes.size()));
      layer->pointers.insert(layer->pointers.end(), entry, entry + kPointerBytes);
      bits.Put(0xFFFFFE, 24);
      bits.Put(static_cast<uint32_t>(layer->plane << 20 | row << 6 | s << 1), 24);
      const uint8_t* r =
          layer->residual->data() + static_cast<size_t>(row) * layer->width + s * layer->length;
      for (int i = 0; i < layer->length; ++i)
        bits.Put(layer->code.code[r[i]], layer->code.length[r[i]]);
      bits.Flush();
    }
  }
  out.bytes.resize(out.bytes.size() + 8, 0);
  out.bytes.resize((out.bytes.size() + kSectorBytes - 1) / kSectorBytes * kSectorBytes, 0);
  return out;
}

}  // namespace

void WriteExtension(const std::vector<uint8_t>& y16, const std::vector<uint8_t>& c116,
                    const std::vector<uint8_t>& c216, const std::vector<uint8_t>& y,
                    const std::vector<uint8_t>& c1, const std::vector<uint8_t>& c2,
                    WrittenExtension* out, std::vector<uint8_t>* y64, std::vector<uint8_t>* c164,
                    std::vector<uint8_t>* c264) {
  *out = WrittenExtension();
  std::vector<uint8_t> ry, rc1, rc2;
  const int cw = k16BaseWidth / 2, ch = k16BaseHeight / 2;
  PlaneResiduals(y16, k16BaseWidth, k16BaseHeight, y, &ry, y64, &out->clipped);
  PlaneResiduals(c116, cw, ch, c1, &rc1, c164, &out->clipped);
  PlaneResiduals(c216, cw, ch, c2, &rc2, c264, &out->clipped);

  Layer layers[3] = {
      {0, k64BaseWidth, k64BaseHeight, kLumaRecord, &ry, {}, {}, {}},
      {1, k64BaseWidth / 2, k64BaseHeight / 2, kChromaRecord, &rc1, {}, {}, {}},
      {2, k64BaseWidth / 2, k64BaseHeight / 2, kChromaRecord, &rc2, {}, {}, {}},
  };
  for (Layer& l : layers) {
    l.code = CodeFor(*l.residual);
    l.table = SerializeHuffmanTable(l.code);
  }
  out->files.push_back(RecordFile(&layers[0], 0, k64BaseHeight / 2, 0, "Y0001.ICR"));
  out->files.push_back(RecordFile(&layers[0], k64BaseHeight / 2, k64BaseHeight, 1, "Y0002.ICR"));
  out->files.push_back(RecordFile(&layers[1], 0, k64BaseHeight / 2, 2, "C1_0001.ICR"));
  out->files.push_back(RecordFile(&layers[2], 0, k64BaseHeight / 2, 3, "C2_0001.ICR"));

  std::vector<uint8_t>& info = out->info;
  size_t tablesEnd = kTables;
  for (const Layer& l : layers) tablesEnd += l.table.size();
  const size_t pointers0 = (std::max(tablesEnd, kTables + kSectorBytes) + kSectorBytes - 1) /
                           kSectorBytes * kSectorBytes;
  info.assign(pointers0, 0);
  memcpy(info.data(), kIdentification, sizeof kIdentification - 1);
  Put32(&info[44], kDescriptions);
  Put32(&info[48], kNames);
  Put32(&info[52], static_cast<uint32_t>(pointers0));
  Put32(&info[56], kTables);
  Put16(&info[kDescriptions], 3);
  size_t table = kTables, pointers = pointers0;
  for (int i = 0; i < 3; ++i) {
    const Layer& l = layers[i];
    uint8_t* d = &info[kDescriptions + 2 + i * kDescriptionBytes];
    Put16(d, kDescriptionBytes);
    d[2] = static_cast<uint8_t>(i);
    Put16(d + 4, static_cast<uint32_t>(l.width));
    Put16(d + 6, static_cast<uint32_t>(l.height));
    Put16(d + 8, 0);  // the full frame: no column offset
    Put32(d + 10, static_cast<uint32_t>(l.length));
    Put32(d + 14, static_cast<uint32_t>(pointers));
    Put32(d + 18, static_cast<uint32_t>(table));
    memcpy(&info[table], l.table.data(), l.table.size());
    table += l.table.size();
    pointers += l.pointers.size();
  }
  Put16(&info[kNames], static_cast<uint32_t>(out->files.size()));
  for (size_t k = 0; k < out->files.size(); ++k) {
    uint8_t* e = &info[kNames + 2 + 16 * k];
    memcpy(e, out->files[k].name.data(), out->files[k].name.size());
    Put32(e + 12, static_cast<uint32_t>(out->files[k].bytes.size()));
  }
  for (const Layer& l : layers) info.insert(info.end(), l.pointers.begin(), l.pointers.end());
  info.resize((info.size() + kSectorBytes - 1) / kSectorBytes * kSectorBytes, 0);
}

}  // namespace pcd
