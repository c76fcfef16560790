// jpegenc: our JPEG encoder from the command line, for the tests that
// decode its files with other programs.
//
//   jpegenc [--quality N] [--chroma half|full] [--restart ROWS] [--strips N]
//           [--huffman standard|optimised] [--kernels scalar|sse2|avx2]
//           [--bgr] [--app N:TEXT] [--comment TEXT] IN.ppm|IN.pgm OUT.jpg
//
// A PGM becomes a grey JPEG. The image is cut into N strips of whole
// restart intervals (as even as they come), each encoded on a thread of
// its own, joined in order. --bgr reverses each pixel's bytes before the
// encoder takes them as blue-green-red (the same picture, the other
// kernel path). Exit status 0, or 1 with a message.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "imagewrite/jpeg/jpeg_encoder.h"

using imagewrite::jpeg::AppSegment;
using imagewrite::jpeg::Chroma;
using imagewrite::jpeg::Encoder;
using imagewrite::jpeg::EncoderSettings;
using imagewrite::jpeg::HuffmanTables;
using imagewrite::jpeg::PixelOrder;
using imagewrite::jpeg::SymbolCounts;

namespace {

int Fail(const std::string& message) {
  fprintf(stderr, "jpegenc: %s\n", message.c_str());
  return 1;
}

// A binary PPM (P6) or PGM (P5) of maximum 255.
bool ReadNetpbm(const char* path, int* width, int* height, bool* grey, std::vector<uint8_t>* px) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char magic[3] = {};
  int maxval = 0;
  const bool ok = fscanf(f, "%2s %d %d %d", magic, width, height, &maxval) == 4 &&
                  (strcmp(magic, "P6") == 0 || strcmp(magic, "P5") == 0) && maxval == 255 &&
                  fgetc(f) != EOF && *width > 0 && *height > 0;
  if (ok) {
    *grey = magic[1] == '5';
    px->resize(static_cast<size_t>(*width) * *height * (*grey ? 1 : 3));
    const bool read = fread(px->data(), 1, px->size(), f) == px->size();
    fclose(f);
    return read;
  }
  fclose(f);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  EncoderSettings settings;
  int strips = 1;
  bool optimised = false, bgr = false;
  std::vector<AppSegment> segments;
  std::string comment;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--quality" && value) {
      settings.quality = atoi(value), ++i;
    } else if (a == "--chroma" && value) {
      settings.chroma = strcmp(value, "full") == 0 ? Chroma::kFull : Chroma::kHalf, ++i;
    } else if (a == "--restart" && value) {
      settings.restartRows = atoi(value), ++i;
    } else if (a == "--strips" && value) {
      strips = std::max(1, atoi(value)), ++i;
    } else if (a == "--huffman" && value) {
      optimised = strcmp(value, "optimised") == 0, ++i;
    } else if (a == "--kernels" && value) {
      settings.kernels = strcmp(value, "scalar") == 0 ? common::SimdLevel::kScalar
                         : strcmp(value, "sse2") == 0 ? common::SimdLevel::kSse2
                                                      : common::SimdLevel::kAvx2;
      ++i;
    } else if (a == "--bgr") {
      bgr = true;
    } else if (a == "--app" && value) {
      const char* colon = strchr(value, ':');
      if (!colon) return Fail("--app takes N:TEXT");
      AppSegment segment;
      segment.n = atoi(value);
      segment.payload.assign(colon + 1, colon + strlen(colon));
      segments.push_back(segment);
      ++i;
    } else if (a == "--comment" && value) {
      comment = value, ++i;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) return Fail("usage: jpegenc [options] IN.ppm|IN.pgm OUT.jpg");

  int width = 0, height = 0;
  bool grey = false;
  std::vector<uint8_t> pixels;
  if (!ReadNetpbm(files[0], &width, &height, &grey, &pixels)) {
    return Fail(std::string("cannot read ") + files[0]);
  }
  if (bgr && !grey) {
    for (size_t i = 0; i < pixels.size(); i += 3) std::swap(pixels[i], pixels[i + 2]);
  }
  const PixelOrder order = grey ? PixelOrder::kGrey : bgr ? PixelOrder::kBgr : PixelOrder::kRgb;
  Encoder encoder;
  std::string error;
  if (!encoder.Start(width, height, order, settings, &error)) return Fail(error);

  std::vector<const uint8_t*> rows(static_cast<size_t>(height));
  const size_t rowBytes = static_cast<size_t>(width) * encoder.BytesPerPixel();
  for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = pixels.data() + y * rowBytes;

  // Strips of whole intervals, as even as they come.
  const int32_t intervals =
      (encoder.McuRows() + encoder.IntervalRows() - 1) / encoder.IntervalRows();
  strips = std::min<int32_t>(strips, intervals);
  std::vector<int32_t> first(static_cast<size_t>(strips) + 1);
  for (int s = 0; s <= strips; ++s) {
    first[static_cast<size_t>(s)] =
        std::min(encoder.McuRows(), static_cast<int32_t>(static_cast<int64_t>(intervals) * s /
                                                         strips * encoder.IntervalRows()));
  }
  const auto rowsOf = [&](int s) {
    return rows.data() + static_cast<size_t>(first[static_cast<size_t>(s)]) * encoder.McuHeight();
  };

  // Each strip coded with the example tables on a thread of its own; with
  // --huffman optimised, counted too, and recoded with the tables made to
  // measure for the whole image.
  std::vector<std::vector<uint8_t>> bytes(static_cast<size_t>(strips));
  std::vector<SymbolCounts> counts(static_cast<size_t>(strips));
  HuffmanTables standard;
  StandardTables(&standard);
  std::vector<std::thread> threads;
  for (int s = 0; s < strips; ++s) {
    threads.emplace_back([&, s] {
      encoder.EncodeStrip(first[s], first[s + 1] - first[s], rowsOf(s), standard, &bytes[s],
                          optimised ? &counts[s] : nullptr);
    });
  }
  for (std::thread& t : threads) t.join();
  HuffmanTables tables = standard;
  if (optimised) {
    SymbolCounts total;
    for (const SymbolCounts& c : counts) total.Add(c);
    TablesFromCounts(total, &tables);
    std::vector<std::vector<uint8_t>> recoded(static_cast<size_t>(strips));
    std::vector<char> ok(static_cast<size_t>(strips));
    threads.clear();
    for (int s = 0; s < strips; ++s) {
      threads.emplace_back([&, s] {
        ok[s] = encoder.RecodeStrip(first[s], first[s + 1] - first[s], bytes[s].data(),
                                    bytes[s].size(), standard, tables, &recoded[s]);
      });
    }
    for (std::thread& t : threads) t.join();
    for (char k : ok) {
      if (!k) return Fail("a strip could not be recoded");
    }
    bytes.swap(recoded);
  }

  std::vector<uint8_t> file;
  if (!encoder.Header(tables, segments, comment, &file, &error)) return Fail(error);
  for (const std::vector<uint8_t>& b : bytes) file.insert(file.end(), b.begin(), b.end());
  Encoder::Trailer(&file);
  FILE* out = fopen(files[1], "wb");
  if (!out) return Fail(std::string("cannot write ") + files[1]);
  const bool written = fwrite(file.data(), 1, file.size(), out) == file.size();
  if (fclose(out) != 0 || !written) return Fail(std::string("cannot write ") + files[1]);
  return 0;
}
