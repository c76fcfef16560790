// pcddecode: decodes an Image Pac at one rung (3, 768 x 512, unless another
// is given) through the library's band path (bands of at most 64 KiB, top
// to bottom) and writes a binary PPM to standard output -- the same job as
// the peers' command-line decoders, for whole-process comparisons. Rung 6
// is 64Base, read from the Image Pac's extension in bands of 16 rows.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "pcdlib.h"
#include "platform/pcd_library.h"
#include "plugin/filter_api.h"

namespace {

// Writes `rows` rows of `width` blue-green-red pixels, top row first, as RGB.
bool WriteRgb(const uint8_t* bgr, int rows, int width, std::vector<uint8_t>* rgb) {
  const size_t bytes = static_cast<size_t>(rows) * width * 3;
  rgb->resize(bytes);
  for (size_t i = 0; i < bytes; i += 3) {
    (*rgb)[i] = bgr[i + 2];
    (*rgb)[i + 1] = bgr[i + 1];
    (*rgb)[i + 2] = bgr[i];
  }
  return fwrite(rgb->data(), 1, bytes, stdout) == bytes;
}

// Ends a run: a failed or short write to standard output (a full disk) is
// reported as that, not as a decode failure, and never passes for success.
int Finish(bool decoded) {
  if (ferror(stdout) || fflush(stdout) != 0) {
    fprintf(stderr, "pcddecode: cannot write to standard output: %s\n", strerror(errno));
    return 1;
  }
  if (!decoded) fprintf(stderr, "pcddecode: decoding failed\n");
  return decoded ? 0 : 1;
}

int Decode64Base(const char* file) {
  PcdHandle h = 0;
  Pcd64BasePicture picture = {};
  picture.structBytes = sizeof picture;
  if (!PcdSucceeded(pcdOpen64Base(file, &h, &picture))) {
    fprintf(stderr, "pcddecode: %s has no 64Base\n", file);
    return 1;
  }
  const int rowBytes = picture.width * picture.bytesPerPixel;
  constexpr int kBandRows = 16;
  std::vector<uint8_t> band(static_cast<size_t>(kBandRows) * rowBytes), rgb;
  printf("P6\n%d %d\n255\n", picture.width, picture.height);
  bool ok = true;
  for (int top = 0; ok && top < picture.height; top += kBandRows) {
    ok = PcdSucceeded(pcdRead64Base(h, 0, top, top + kBandRows, band.data(), rowBytes)) &&
         WriteRgb(band.data(), kBandRows, picture.width, &rgb);
  }
  pcdClose64Base(h);
  return Finish(ok);
}

}  // namespace

int main(int argc, char** argv) {
  const bool rungGiven =
      argc == 3 && strlen(argv[2]) == 1 && argv[2][0] >= '0' && argv[2][0] <= '0' + kPcdRungCount;
  if (argc != 2 && !rungGiven) {
    fprintf(stderr, "usage: pcddecode FILE.pcd [RUNG 0-6, default 3] > out.ppm\n");
    return 2;
  }
  const int rung = rungGiven ? argv[2][0] - '0' : 3;
  if (rung == kPcdRungCount) return Decode64Base(argv[1]);
  PcdHandle h = 0;
  if (!PcdSucceeded(pcdOpen(argv[1], &h))) {
    fprintf(stderr, "pcddecode: cannot open %s as an Image Pac\n", argv[1]);
    return 1;
  }
  const int width = PcdRungWidth(rung), height = PcdRungHeight(rung);
  if (!PcdSucceeded(pcdSelectResolution(h, rung))) {
    fprintf(stderr, "pcddecode: %s holds no %d x %d image\n", argv[1], width, height);
    pcdClose(h);
    return 1;
  }
  const int rowBytes = 3 * width;
  const int rowsPerBand = 65536 / rowBytes;
  std::vector<uint8_t> band(static_cast<size_t>(rowsPerBand) * rowBytes), rgb;
  printf("P6\n%d %d\n255\n", width, height);
  bool ok = true;
  // The first band, like every other, stops at the picture's last row.
  BandRect rect = {0, 0, static_cast<int16_t>(rowsPerBand < height ? rowsPerBand : height),
                   static_cast<int16_t>(width)};
  while (ok && rect.top < height) {
    ok = PcdSucceeded(pcdReadBand(h, &rect, band.data(), rowBytes));
    // The band's bottom row comes first: write its rows top first.
    const int rows = rect.bottom - rect.top;
    for (int k = 0; ok && k < rows; ++k) {
      ok = WriteRgb(&band[static_cast<size_t>(rows - 1 - k) * rowBytes], 1, width, &rgb);
    }
    rect.top = rect.bottom;
    rect.bottom = static_cast<int16_t>(
        rect.bottom + rowsPerBand < height ? rect.bottom + rowsPerBand : height);
  }
  pcdClose(h);
  return Finish(ok);
}
