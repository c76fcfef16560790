#include "writer/pac_writer.h"

#include <string.h>

#include <algorithm>
#include <functional>

#include "core/upsample.h"
#include "writer/huffman_builder.h"

namespace pcd {

namespace {

constexpr size_t kSector = 2048;
constexpr int kPlainSector[4] = {0, 4, 23, 96};  // by rung

std::vector<uint8_t> Upsampled(const std::vector<uint8_t>& in, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  UpsamplePlane(in.data(), w, h, out.data());
  return out;
}

// Residuals target - prediction clipped to a byte, and the plane a decoder
// rebuilds from them.
void Residuals(const std::vector<uint8_t>& target, const std::vector<uint8_t>& prediction,
               std::vector<uint8_t>* residual, std::vector<uint8_t>* decoded, uint64_t* clipped) {
  residual->resize(target.size());
  decoded->resize(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    int r = target[i] - prediction[i];
    if (r < -128 || r > 127) {
      r = std::clamp(r, -128, 127);
      ++*clipped;
    }
    (*residual)[i] = static_cast<uint8_t>(r);
    (*decoded)[i] = static_cast<uint8_t>(std::clamp(prediction[i] + r, 0, 255));
  }
}

void PutBigEndian16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void WritePlainLevel(int rung, const WrittenPac& pac, std::vector<uint8_t>* file) {
  const int w = 96 << rung, h = 64 << rung;
  uint8_t* p = file->data() + kPlainSector[rung] * kSector;
  for (int pair = 0; pair < h / 2; ++pair) {
    memcpy(p, &pac.y[rung][static_cast<size_t>(2 * pair) * w], 2 * w);
    p += 2 * w;
    memcpy(p, &pac.c1[rung][static_cast<size_t>(pair) * w / 2], w / 2);
    p += w / 2;
    memcpy(p, &pac.c2[rung][static_cast<size_t>(pair) * w / 2], w / 2);
    p += w / 2;
  }
}

// One row record: sync, header, a code per sample.
void PutRecord(BitWriter* bits, const HuffmanCode& code, int plane, int row,
               const uint8_t* residual, int n) {
  bits->Put(0xFFFFFE, 24);
  bits->Put(static_cast<uint32_t>((plane << 14) | (row << 1)), 16);
  for (int i = 0; i < n; ++i) bits->Put(code.code[residual[i]], code.length[residual[i]]);
}

HuffmanCode CodeFor(const std::vector<const std::vector<uint8_t>*>& planes) {
  uint64_t counts[256] = {};
  for (const std::vector<uint8_t>* p : planes) {
    for (uint8_t r : *p) ++counts[r];
  }
  return BuildHuffmanCode(counts);
}

// Where a reader that skips 2047 bytes past its tables and rounds down to a
// multiple of 1024 starts looking for the stream; the stream starts no
// earlier than that.
size_t StreamStart(size_t tablesEnd, size_t sectorStart) {
  return std::max(sectorStart, (tablesEnd + 2047) / 1024 * 1024);
}

}  // namespace

size_t EndStream(BitWriter* bits, std::vector<uint8_t>* file, int height,
                 const std::function<void()>& repeatLast, int* repeated) {
  auto fits = [](uint64_t bit) {
    const uint64_t lastByte = (bit + 40 - 1) / 8;
    const uint64_t sectorEnd = (lastByte / kSector + 1) * kSector;
    return sectorEnd - (lastByte + 1) >= 8;
  };
  int repeats = 0;
  for (; repeats < 64 && !fits(bits->BitCount()); ++repeats) repeatLast();
  if (repeated) *repeated = repeats;
  bits->Put(0xFFFFFE, 24);
  bits->Put(static_cast<uint32_t>(height << 1), 16);
  bits->Flush();
  const size_t sector = (file->size() - 1) / kSector;
  file->resize((sector + 1) * kSector, 0);
  return sector;
}

bool WriteImagePac(const RgbImage& picture, const WriterOptions& options, WrittenPac* out) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgb.size() != static_cast<size_t>(picture.width) * picture.height * 3 ||
      options.topRung < 3 || options.topRung > 5 || options.rotation < -1 || options.rotation > 3 ||
      options.sparse16 < 1) {
    return false;
  }
  *out = WrittenPac();
  const bool portrait = picture.height > picture.width;
  out->rotation = options.rotation >= 0 ? options.rotation : portrait ? 1 : 0;

  // The levels' targets: luma reduced from 3072 x 2048 step by step, chroma
  // from its full-size planes likewise, always half the luma's size.
  std::vector<uint8_t> targetY[6], targetC1[6], targetC2[6];
  {
    const RgbImage fitted = FitInto(portrait ? TurnClockwise(picture) : picture, 3072, 2048);
    FloatPlane y, c1, c2;
    RgbToYcc(fitted, &y, &c1, &c2);
    c1 = Reduce(c1);
    c2 = Reduce(c2);
    for (int rung = 5; rung >= 1; --rung) {
      targetY[rung] = Quantize(y);
      targetC1[rung] = Quantize(c1);
      targetC2[rung] = Quantize(c2);
      if (rung > 1) {
        y = Reduce(y);
        c1 = Reduce(c1);
        c2 = Reduce(c2);
      }
    }
  }
  for (int rung = 1; rung <= 3; ++rung) {
    out->y[rung] = targetY[rung];
    out->c1[rung] = targetC1[rung];
    out->c2[rung] = targetC2[rung];
  }

  std::vector<uint8_t>& file = out->bytes;
  file.assign(385 * kSector, 0);
  for (int rung = 1; rung <= 3; ++rung) WritePlainLevel(rung, *out, &file);

  int resolution = 0;
  if (options.topRung >= 4) {
    resolution = 1;
    std::vector<uint8_t> r4;
    Residuals(targetY[4], Upsampled(out->y[3], 768, 512), &r4, &out->y[4], &out->clipped);
    out->c1[4] = Upsampled(out->c1[3], 384, 256);
    out->c2[4] = Upsampled(out->c2[3], 384, 256);

    const HuffmanCode code4 = CodeFor({&r4});
    const std::vector<uint8_t> table4 = SerializeHuffmanTable(code4);
    file.resize(388 * kSector);
    file.insert(file.end(), table4.begin(), table4.end());
    // Readers that take three tables here see two one-entry tables in the
    // zeros that follow; count them.
    file.resize(StreamStart(file.size() + 10, 389 * kSector), 0);
    const size_t begin4 = file.size();
    BitWriter bits(&file);
    for (int row = 0; row < 1024; ++row) PutRecord(&bits, code4, 0, row, &r4[row * 1536u], 1536);
    const size_t end4 = EndStream(
        &bits, &file, 1024, [&] { PutRecord(&bits, code4, 0, 1023, &r4[1023 * 1536u], 1536); },
        nullptr);
    out->stream4Bytes = file.size() - begin4;
    out->stop4 = static_cast<int>(end4 + 1);

    if (options.topRung == 5) {
      resolution = 2;
      std::vector<uint8_t> ry, rc1, rc2;
      Residuals(targetY[5], Upsampled(out->y[4], 1536, 1024), &ry, &out->y[5], &out->clipped);
      Residuals(targetC1[5], Upsampled(out->c1[4], 768, 512), &rc1, &out->c1[5], &out->clipped);
      Residuals(targetC2[5], Upsampled(out->c2[4], 768, 512), &rc2, &out->c2[5], &out->clipped);
      if (options.sparse16 > 1) {
        // Pairs left out keep their prediction: residual 0.
        std::vector<uint8_t> predY = Upsampled(out->y[4], 1536, 1024);
        std::vector<uint8_t> predC1 = Upsampled(out->c1[4], 768, 512);
        std::vector<uint8_t> predC2 = Upsampled(out->c2[4], 768, 512);
        for (int p = 0; p < 1024; ++p) {
          if (p % options.sparse16 == 0) continue;
          for (int k = 0; k < 2; ++k) {
            const size_t o = (2u * p + k) * 3072u;
            memset(&ry[o], 0, 3072);
            memcpy(&out->y[5][o], &predY[o], 3072);
          }
          const size_t o = p * 1536u;
          memset(&rc1[o], 0, 1536);
          memset(&rc2[o], 0, 1536);
          memcpy(&out->c1[5][o], &predC1[o], 1536);
          memcpy(&out->c2[5][o], &predC2[o], 1536);
        }
      }
      const HuffmanCode codeY = CodeFor({&ry});
      const HuffmanCode codeC1 = CodeFor({&rc1});
      const HuffmanCode codeC2 = CodeFor({&rc2});
      const size_t tables = (end4 + 13) * kSector;
      file.resize(tables, 0);
      for (const HuffmanCode* c : {&codeY, &codeC1, &codeC2}) {
        const std::vector<uint8_t> t = SerializeHuffmanTable(*c);
        file.insert(file.end(), t.begin(), t.end());
      }
      file.resize(StreamStart(file.size(), (end4 + 15) * kSector), 0);
      const size_t begin16 = file.size();
      BitWriter bits16(&file);
      std::function<void()> last;
      // Each record writer also leaves behind how to write it again.
      auto putY = [&](int row) {
        const uint8_t* r = &ry[row * 3072u];
        PutRecord(&bits16, codeY, 0, row, r, 3072);
        last = [&bits16, &codeY, row, r] { PutRecord(&bits16, codeY, 0, row, r, 3072); };
      };
      auto putC = [&](int plane, int p) {
        const HuffmanCode* code = plane == 2 ? &codeC1 : &codeC2;
        const uint8_t* r = plane == 2 ? &rc1[p * 1536u] : &rc2[p * 1536u];
        PutRecord(&bits16, *code, plane, 2 * p, r, 1536);
        last = [&bits16, code, plane, p, r] { PutRecord(&bits16, *code, plane, 2 * p, r, 1536); };
      };
      auto written = [&](int p) { return p % options.sparse16 == 0; };
      if (options.order16 == RowOrder::kPlanar) {
        for (int p = 0; p < 1024; ++p) {
          if (written(p)) putY(2 * p), putY(2 * p + 1);
        }
        for (int plane : {2, 3}) {
          for (int p = 0; p < 1024; ++p) {
            if (written(p)) putC(plane, p);
          }
        }
      } else {
        const bool reversed = options.order16 == RowOrder::kReversed;
        for (int k = 0; k < 1024; ++k) {
          const int p = reversed ? 1023 - k : k;
          if (!written(p)) continue;
          putY(2 * p);
          putY(2 * p + 1);
          putC(2, p);
          putC(3, p);
        }
      }
      const size_t end16 = EndStream(&bits16, &file, 2048, last, nullptr);
      out->stream16Bytes = file.size() - begin16;
      out->stop16 = static_cast<int>(end16 + 1);
    }
  }

  // The attribute block and its redundant copy in sector 0.
  uint8_t attributes[10] = {};
  attributes[2] = static_cast<uint8_t>(out->rotation | (resolution << 2));
  PutBigEndian16(attributes + 3, out->stop4);
  PutBigEndian16(attributes + 5, out->stop16);
  attributes[9] = 1;  // interleave ratio: no audio
  memset(file.data(), 0xFF, 32);
  for (int k = 0; k < 10; ++k) memset(file.data() + 0x20 + 4 * (8 + k), attributes[k], 4);
  memcpy(file.data() + 0x800, "PCD_IPI", 7);
  file[0x808] = 6;           // format version 0.6
  file[0x800 + 331] = 0xFF;  // copyright status: not specified
  memcpy(file.data() + 0xE00, attributes, sizeof attributes);
  return true;
}

}  // namespace pcd
