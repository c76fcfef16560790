#include "writer/pac_writer.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>

#include "core/image_pac.h"
#include "core/pack_info.h"
#include "core/upsample.h"
#include "residual/residual_layout.h"
#include "residual/residual_stream.h"
#include "writer/huffman_builder.h"

namespace pcd {

namespace {

constexpr size_t kSector = kSectorBytes;
// A Base-only file: the plain levels, then one empty sector.
constexpr size_t kBaseOnlyBytes = kMinImagePacBytes + kSector;
// The attribute block starts two bytes before the attribute byte.
constexpr size_t kAttributeBlock = kAttributeOffset - 2;
constexpr size_t kAttributeBlockBytes = 10;

// The level sizes the residual levels are made at.
const PlainLevelGeometry kBaseGeometry = GetPlainLevelGeometry(kBase);
// Samples in a 16Base luma row and in a 16Base chroma row.
constexpr int k16LumaRow = k16BaseWidth, k16ChromaRow = k16BaseWidth / 2;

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

// Plain level `level` (rung level + 1) of `pac` into its sectors of `file`:
// row pairs of two luma rows, then one row of each chroma plane.
void WritePlainLevel(PlainLevel level, const WrittenPac& pac, std::vector<uint8_t>* file) {
  const PlainLevelGeometry g = GetPlainLevelGeometry(level);
  const int rung = level + 1;
  const int w = g.width;
  uint8_t* p = file->data() + g.firstSector * kSector;
  for (int pair = 0; pair < g.height / 2; ++pair) {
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

namespace {

bool ValidRequest(const RgbImage& picture, const WriterOptions& options) {
  return picture.width > 0 && picture.height > 0 &&
         picture.rgb.size() == static_cast<size_t>(picture.width) * picture.height * 3 &&
         options.topRung >= 3 && options.topRung <= 6 && options.rotation >= -1 &&
         options.rotation <= 3 && options.sparse16 >= 1 && options.gain >= 1.0f &&
         options.gain <= 2.0f;
}

// Display RGB times `gain`: luma, and chroma about its neutral value.
void ApplyGain(float gain, FloatPlane* y, FloatPlane* c1, FloatPlane* c2) {
  if (gain == 1.0f) return;
  for (float& v : y->v) v *= gain;
  for (float& v : c1->v) v = 156.0f + (v - 156.0f) * gain;
  for (float& v : c2->v) v = 137.0f + (v - 137.0f) * gain;
}

// What each level should show, by rung (1 up to the top one, 5 or 6): luma
// reduced from the top level's size step by step, chroma from its full-size
// planes likewise, always half the luma's size.
struct LevelTargets {
  std::vector<uint8_t> y[7], c1[7], c2[7];
};

LevelTargets MakeTargets(const RgbImage& picture, bool portrait, int topRung, float gain) {
  LevelTargets t;
  const int top = topRung == 6 ? 6 : 5;
  const int scale = top == 6 ? 2 : 1;
  FloatPlane y, c1, c2;
  {
    const RgbImage fitted = FitInto(portrait ? TurnClockwise(picture) : picture,
                                    scale * k16BaseWidth, scale * k16BaseHeight);
    RgbToYcc(fitted, &y, &c1, &c2);
  }
  ApplyGain(gain, &y, &c1, &c2);
  c1 = Reduce(c1);
  c2 = Reduce(c2);
  for (int rung = top; rung >= 1; --rung) {
    t.y[rung] = Quantize(y);
    t.c1[rung] = Quantize(c1);
    t.c2[rung] = Quantize(c2);
    if (rung > 1) {
      y = Reduce(y);
      c1 = Reduce(c1);
      c2 = Reduce(c2);
    }
  }
  return t;
}

// The file up to Base: the three plain levels as they are (they are stored
// exactly, so the targets are what a decoder reads).
void WritePlainLevels(const LevelTargets& t, WrittenPac* out) {
  for (int rung = 1; rung <= 3; ++rung) {
    out->y[rung] = t.y[rung];
    out->c1[rung] = t.c1[rung];
    out->c2[rung] = t.c2[rung];
  }
  out->bytes.assign(kBaseOnlyBytes, 0);
  for (PlainLevel level : {kBase16, kBase4, kBase}) WritePlainLevel(level, *out, &out->bytes);
}

// The 4Base table and stream after Base; 4Base luma is Base's enlarged plus
// the residuals, its chroma Base's enlarged. Returns the sector the stream's
// end marker ends in.
size_t Write4Base(const LevelTargets& t, WrittenPac* out) {
  const int bw = kBaseGeometry.width, bh = kBaseGeometry.height;
  std::vector<uint8_t> r4;
  Residuals(t.y[4], Upsampled(out->y[3], bw, bh), &r4, &out->y[4], &out->clipped);
  out->c1[4] = Upsampled(out->c1[3], bw / 2, bh / 2);
  out->c2[4] = Upsampled(out->c2[3], bw / 2, bh / 2);

  std::vector<uint8_t>& file = out->bytes;
  const HuffmanCode code4 = CodeFor({&r4});
  const std::vector<uint8_t> table4 = SerializeHuffmanTable(code4);
  file.resize(k4BaseTableSector * kSector);
  file.insert(file.end(), table4.begin(), table4.end());
  // Readers that take three tables here see two one-entry tables in the
  // zeros that follow; count them.
  file.resize(StreamStart(file.size() + 10, k4BaseStreamSector * kSector), 0);
  const size_t begin4 = file.size();
  BitWriter bits(&file);
  const auto row = [&](int r) { return &r4[static_cast<size_t>(r) * k4BaseWidth]; };
  for (int r = 0; r < k4BaseHeight; ++r) PutRecord(&bits, code4, kPlaneY, r, row(r), k4BaseWidth);
  const int last = k4BaseHeight - 1;
  const size_t end4 = EndStream(
      &bits, &file, k4BaseHeight,
      [&] { PutRecord(&bits, code4, kPlaneY, last, row(last), k4BaseWidth); }, nullptr);
  out->stream4Bytes = file.size() - begin4;
  out->stop4 = static_cast<int>(end4 + 1);
  return end4;
}

// The 16Base residuals of every plane (sets out's rung 5 planes). Row pairs
// that sparse16 leaves out keep their prediction: residual 0.
void Make16BaseResiduals(const LevelTargets& t, const WriterOptions& options, WrittenPac* out,
                         std::vector<uint8_t>* ry, std::vector<uint8_t>* rc1,
                         std::vector<uint8_t>* rc2) {
  const int w4 = k4BaseWidth, h4 = k4BaseHeight;
  const std::vector<uint8_t> predY = Upsampled(out->y[4], w4, h4);
  const std::vector<uint8_t> predC1 = Upsampled(out->c1[4], w4 / 2, h4 / 2);
  const std::vector<uint8_t> predC2 = Upsampled(out->c2[4], w4 / 2, h4 / 2);
  Residuals(t.y[5], predY, ry, &out->y[5], &out->clipped);
  Residuals(t.c1[5], predC1, rc1, &out->c1[5], &out->clipped);
  Residuals(t.c2[5], predC2, rc2, &out->c2[5], &out->clipped);
  if (options.sparse16 == 1) return;
  for (int p = 0; p < k16BaseHeight / 2; ++p) {
    if (p % options.sparse16 == 0) continue;
    for (int k = 0; k < 2; ++k) {
      const size_t o = (2u * p + k) * k16LumaRow;
      memset(&(*ry)[o], 0, k16LumaRow);
      memcpy(&out->y[5][o], &predY[o], k16LumaRow);
    }
    const size_t o = p * k16ChromaRow;
    memset(&(*rc1)[o], 0, k16ChromaRow);
    memset(&(*rc2)[o], 0, k16ChromaRow);
    memcpy(&out->c1[5][o], &predC1[o], k16ChromaRow);
    memcpy(&out->c2[5][o], &predC2[o], k16ChromaRow);
  }
}

// The three 16Base tables and the stream, after the 4Base stream that ends
// in sector `end4`, its records in the order options.order16 asks for.
void Write16Base(const LevelTargets& t, const WriterOptions& options, size_t end4,
                 WrittenPac* out) {
  std::vector<uint8_t> ry, rc1, rc2;
  Make16BaseResiduals(t, options, out, &ry, &rc1, &rc2);
  const HuffmanCode codeY = CodeFor({&ry});
  const HuffmanCode codeC1 = CodeFor({&rc1});
  const HuffmanCode codeC2 = CodeFor({&rc2});

  std::vector<uint8_t>& file = out->bytes;
  const size_t tablesSector = end4 + 1 + k16BaseTablesAfterStop4;
  file.resize(tablesSector * kSector, 0);
  for (const HuffmanCode* c : {&codeY, &codeC1, &codeC2}) {
    const std::vector<uint8_t> table = SerializeHuffmanTable(*c);
    file.insert(file.end(), table.begin(), table.end());
  }
  file.resize(StreamStart(file.size(), (tablesSector + k16BaseStreamAfterTables) * kSector), 0);
  const size_t begin16 = file.size();
  BitWriter bits(&file);
  std::function<void()> last;
  // Each record writer also leaves behind how to write it again.
  auto putY = [&](int row) {
    const uint8_t* r = &ry[static_cast<size_t>(row) * k16LumaRow];
    PutRecord(&bits, codeY, kPlaneY, row, r, k16LumaRow);
    last = [&bits, &codeY, row, r] { PutRecord(&bits, codeY, kPlaneY, row, r, k16LumaRow); };
  };
  auto putC = [&](int plane, int p) {
    const HuffmanCode* code = plane == kPlaneC1 ? &codeC1 : &codeC2;
    const uint8_t* r =
        (plane == kPlaneC1 ? rc1 : rc2).data() + static_cast<size_t>(p) * k16ChromaRow;
    PutRecord(&bits, *code, plane, 2 * p, r, k16ChromaRow);
    last = [&bits, code, plane, p, r] { PutRecord(&bits, *code, plane, 2 * p, r, k16ChromaRow); };
  };
  const int pairs = k16BaseHeight / 2;
  auto written = [&](int p) { return p % options.sparse16 == 0; };
  if (options.order16 == RowOrder::kPlanar) {
    for (int p = 0; p < pairs; ++p) {
      if (written(p)) putY(2 * p), putY(2 * p + 1);
    }
    for (int plane : {kPlaneC1, kPlaneC2}) {
      for (int p = 0; p < pairs; ++p) {
        if (written(p)) putC(plane, p);
      }
    }
  } else {
    const bool reversed = options.order16 == RowOrder::kReversed;
    for (int k = 0; k < pairs; ++k) {
      const int p = reversed ? pairs - 1 - k : k;
      if (!written(p)) continue;
      putY(2 * p);
      putY(2 * p + 1);
      putC(kPlaneC1, p);
      putC(kPlaneC2, p);
    }
  }
  const size_t end16 = EndStream(&bits, &file, k16BaseHeight, last, nullptr);
  out->stream16Bytes = file.size() - begin16;
  out->stop16 = static_cast<int>(end16 + 1);
}

void PutText(uint8_t* ipi, PackInfoText field, const char* text) {
  memset(ipi + field.offset, ' ', field.bytes);
  memcpy(ipi + field.offset, text, std::min<size_t>(strlen(text), field.bytes));
}

void PutBigEndian32(uint8_t* p, uint32_t v) {
  PutBigEndian16(p, static_cast<int>(v >> 16));
  PutBigEndian16(p + 2, static_cast<int>(v & 0xFFFF));
}

// The signature and the Image Pack Information: version 0.6, software
// release 1.0, magnification 1.0, the times, a synthetic image and who made
// it; the scanner's text blank and its pixel size not recorded, the
// photofinisher's name blank in the 95-character set, no scene balance
// data, copyright not specified.
void WritePackInfo(uint32_t scanTime, std::vector<uint8_t>* file) {
  uint8_t* ipi = file->data() + kSignatureOffset;
  memcpy(ipi, kSignature, sizeof kSignature - 1);
  const uint8_t versions[6] = {0, 6, 1, 0, 1, 0};
  memcpy(ipi + kInfoVersion, versions, sizeof versions);
  PutBigEndian32(ipi + kInfoScanTime, scanTime);
  PutBigEndian32(ipi + kInfoModifiedTime, scanTime);
  ipi[kInfoMedium] = kMediumSynthetic;
  PutText(ipi, kInfoProductType, kWriterProductType);
  for (PackInfoText blank :
       {kInfoScannerVendor, kInfoScannerProduct, kInfoFirmware, kInfoFirmwareDate, kInfoSerial,
        kInfoPhotofinisher, kInfoCopyrightFile}) {
    PutText(ipi, blank, "");
  }
  ipi[kInfoPixelSize] = ipi[kInfoPixelSize + 1] = 0xFF;
  PutText(ipi, kInfoWorkstation, kWriterWorkstation);
  ipi[kInfoCharacterSet] = 3;
  memset(ipi + kInfoCharacterSet + 1, 0xFF, kInfoPhotofinisher.offset - kInfoCharacterSet - 1);
  ipi[kInfoCopyright] = 0xFF;
}

// The attribute block (`resolution`: 0 Base, 1 4Base, 2 16Base) and its
// redundant copy in sector 0.
void WriteAttributeBlock(int resolution, WrittenPac* out) {
  uint8_t attributes[kAttributeBlockBytes] = {};
  attributes[kAttributeOffset - kAttributeBlock] =
      static_cast<uint8_t>(out->rotation | (resolution << 2));
  PutBigEndian16(attributes + 3, out->stop4);
  PutBigEndian16(attributes + 5, out->stop16);
  attributes[9] = 1;  // interleave ratio: no audio
  std::vector<uint8_t>& file = out->bytes;
  memset(file.data(), 0xFF, 32);
  for (size_t k = 0; k < kAttributeBlockBytes; ++k) {
    memset(file.data() + 0x20 + 4 * (8 + k), attributes[k], 4);
  }
  memcpy(file.data() + kAttributeBlock, attributes, sizeof attributes);
}

}  // namespace

bool WriteImagePac(const RgbImage& picture, const WriterOptions& options, WrittenPac* out) {
  if (!ValidRequest(picture, options)) return false;
  *out = WrittenPac();
  const bool portrait = picture.height > picture.width;
  out->rotation = options.rotation >= 0 ? options.rotation : portrait ? 1 : 0;

  const LevelTargets targets = MakeTargets(picture, portrait, options.topRung, options.gain);
  WritePlainLevels(targets, out);
  int resolution = 0;
  if (options.topRung >= 4) {
    resolution = 1;
    const size_t end4 = Write4Base(targets, out);
    if (options.topRung >= 5) {
      resolution = 2;
      Write16Base(targets, options, end4, out);
    }
  }
  if (options.topRung == 6) {
    WriteExtension(out->y[5], out->c1[5], out->c2[5], targets.y[6], targets.c1[6], targets.c2[6],
                   &out->extension, &out->y[6], &out->c1[6], &out->c2[6]);
    out->clipped += out->extension.clipped;
  }
  WritePackInfo(options.scanTime != 0 ? options.scanTime : static_cast<uint32_t>(time(nullptr)),
                &out->bytes);
  WriteAttributeBlock(resolution, out);
  return true;
}

}  // namespace pcd
