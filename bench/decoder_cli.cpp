// pcddecode: decodes an Image Pac at one rung (3, 768 x 512, unless another
// is given) through the library's band path (bands of at most 64 KiB, top
// to bottom) and writes a binary PPM to standard output -- the same job as
// the peers' command-line decoders, for whole-process comparisons.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "platform/pcd_library.h"
#include "plugin/filter_api.h"

int main(int argc, char** argv) {
  const bool rungGiven =
      argc == 3 && strlen(argv[2]) == 1 && argv[2][0] >= '0' && argv[2][0] < '0' + kPcdRungCount;
  if (argc != 2 && !rungGiven) {
    fprintf(stderr, "usage: pcddecode FILE.pcd [RUNG 0-5, default 3] > out.ppm\n");
    return 2;
  }
  const int rung = rungGiven ? argv[2][0] - '0' : 3;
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
  std::vector<uint8_t> band(static_cast<size_t>(rowsPerBand) * rowBytes);
  std::vector<uint8_t> rgb(static_cast<size_t>(rowsPerBand) * rowBytes);
  printf("P6\n%d %d\n255\n", width, height);
  bool ok = true;
  // The first band, like every other, stops at the picture's last row.
  BandRect rect = {0, 0, static_cast<int16_t>(rowsPerBand < height ? rowsPerBand : height),
                   static_cast<int16_t>(width)};
  while (ok && rect.top < height) {
    ok = PcdSucceeded(pcdReadBand(h, &rect, band.data(), rowBytes));
    // The band's bottom row comes first: write its rows top first, as RGB.
    const int rows = rect.bottom - rect.top;
    for (int k = 0; ok && k < rows; ++k) {
      const uint8_t* bgr = &band[static_cast<size_t>(rows - 1 - k) * rowBytes];
      uint8_t* out = &rgb[static_cast<size_t>(k) * rowBytes];
      for (int x = 0; x < width; ++x) {
        out[3 * x] = bgr[3 * x + 2];
        out[3 * x + 1] = bgr[3 * x + 1];
        out[3 * x + 2] = bgr[3 * x];
      }
    }
    const size_t bytes = static_cast<size_t>(rows) * rowBytes;
    ok = ok && fwrite(rgb.data(), 1, bytes, stdout) == bytes;
    rect.top = rect.bottom;
    rect.bottom = static_cast<int16_t>(
        rect.bottom + rowsPerBand < height ? rect.bottom + rowsPerBand : height);
  }
  pcdClose(h);
  if (!ok) fprintf(stderr, "pcddecode: decoding failed\n");
  return ok ? 0 : 1;
}
