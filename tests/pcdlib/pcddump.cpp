// pcddump: writes what the decoder core makes of an Image Pac, for the peer
// comparison tests.
//
//   pcddump planes FILE RUNG OUT
//       the YCC planes of RUNG as stored: OUT.y (W x H), OUT.c1 and OUT.c2
//       (W/2 x H/2; W x H at rung 0, whose chroma is full size), raw bytes;
//       prints "W H".
//   pcddump image FILE RUNG FORMAT ORIENTATION OUT
//       the whole image as the library delivers it (FORMAT rgb24, grey8 or
//       palette8; ORIENTATION a code, or "file" for the file's own), top
//       row first: a binary PPM (rgb24) or PGM of grey levels / palette
//       indexes (8-bit), in the highlight rendering PCDLIB_HIGHLIGHTS names
//       (clip when unset); prints "W H".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/byte_sources.h"
#include "decoder/decoder.h"
#include "decoder/rungs.h"
#include "platform/pcd_library.h"

namespace {

bool WriteFile(const std::string& path, const void* data, size_t size, const char* header) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fputs(header, f) >= 0 && fwrite(data, 1, size, f) == size;
  ok = fclose(f) == 0 && ok;
  return ok;
}

std::unique_ptr<pcd::ImagePac> OpenPac(const char* path) {
  pcd::Status status;
  std::unique_ptr<pcd::ByteSource> source = pcd::OpenFileSource(path, &status);
  if (!source) return nullptr;
  return pcd::ImagePac::Open(std::move(source), &status);
}

int DumpPlanes(const char* path, int rung, const std::string& out) {
  std::unique_ptr<pcd::ImagePac> pac = OpenPac(path);
  if (!pac) {
    fprintf(stderr, "pcddump: %s is not an Image Pac\n", path);
    return 1;
  }
  pcd::Status status;
  std::unique_ptr<pcd::YccSource> source = pcd::OpenRung(*pac, rung, &status);
  if (!source) {
    fprintf(stderr, "pcddump: rung %d not held (%d)\n", rung, static_cast<int>(status));
    return 1;
  }
  const int w = source->Width(), h = source->Height();
  const bool full = source->FullSizeChroma();
  const int cw = full ? w : w / 2;
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), c1(y.size() / (full ? 1 : 4)), c2(c1.size());
  for (int r = 0; r < h; ++r) {
    status = source->ReadLuma(r, &y[static_cast<size_t>(r) * w]);
    if (pcd::Ok(status) && (full || r % 2 == 0)) {
      const int p = full ? r : r / 2;
      const size_t at = static_cast<size_t>(p) * cw;
      status = source->ReadChroma(p, &c1[at], &c2[at]);
    }
    if (!pcd::Ok(status)) {
      fprintf(stderr, "pcddump: row %d: status %d\n", r, static_cast<int>(status));
      return 1;
    }
  }
  if (!WriteFile(out + ".y", y.data(), y.size(), "") ||
      !WriteFile(out + ".c1", c1.data(), c1.size(), "") ||
      !WriteFile(out + ".c2", c2.data(), c2.size(), "")) {
    fprintf(stderr, "pcddump: cannot write %s.*\n", out.c_str());
    return 1;
  }
  printf("%d %d\n", w, h);
  return 0;
}

int DumpImage(const char* path, int rung, const char* format, const char* orientation,
              const std::string& out) {
  pcd::Status status;
  std::unique_ptr<pcd::ByteSource> source = pcd::OpenFileSource(path, &status);
  std::unique_ptr<pcd::Decoder> decoder;
  if (source) {
    decoder = pcd::Decoder::Open(std::move(source), pcd::ParseOutputFormat(format),
                                 pcd::ParseHighlights(getenv("PCDLIB_HIGHLIGHTS")), &status);
  }
  if (!decoder) {
    fprintf(stderr, "pcddump: %s is not an Image Pac\n", path);
    return 1;
  }
  const int32_t code =
      strcmp(orientation, "file") == 0 ? decoder->FileOrientation() : atoi(orientation);
  if (!pcd::Ok(decoder->SelectRung(rung)) || !pcd::Ok(decoder->SetOrientation(code))) {
    fprintf(stderr, "pcddump: rung %d / orientation %d refused\n", rung, code);
    return 1;
  }
  std::vector<uint8_t> dib(decoder->WholeImageBytes());
  const int w = decoder->Width(), h = decoder->Height();
  status = decoder->ReadWholeImage(0, 0, h, w, dib.data());
  if (!pcd::Ok(status)) {
    fprintf(stderr, "pcddump: read failed (%d)\n", static_cast<int>(status));
    return 1;
  }
  const uint32_t colors = dib[32] | dib[33] << 8;
  const uint8_t* pixels = dib.data() + kDibHeaderBytes + 4 * colors;
  const size_t rowBytes = static_cast<size_t>(decoder->RowBytes());
  const bool rgb = decoder->FormatCode() == PCD_FORMAT_RGB24;
  std::vector<uint8_t> top(rowBytes * h);
  for (int r = 0; r < h; ++r) {
    const uint8_t* src = pixels + rowBytes * (h - 1 - r);  // bitmap rows count from the bottom
    uint8_t* dst = &top[rowBytes * r];
    if (!rgb) {
      memcpy(dst, src, rowBytes);
      continue;
    }
    for (int x = 0; x < w; ++x) {  // blue-green-red to red-green-blue
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  char header[64];
  snprintf(header, sizeof header, "%s\n%d %d\n255\n", rgb ? "P6" : "P5", w, h);
  if (!WriteFile(out, top.data(), top.size(), header)) {
    fprintf(stderr, "pcddump: cannot write %s\n", out.c_str());
    return 1;
  }
  printf("%d %d\n", w, h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "planes") == 0) {
    return DumpPlanes(argv[2], atoi(argv[3]), argv[4]);
  }
  if (argc == 7 && strcmp(argv[1], "image") == 0) {
    return DumpImage(argv[2], atoi(argv[3]), argv[4], argv[5], argv[6]);
  }
  fprintf(stderr,
          "usage: pcddump planes FILE RUNG OUT\n"
          "       pcddump image FILE RUNG rgb24|grey8|palette8 ORIENTATION|file OUT\n");
  return 2;
}
