// pcddecode16: decodes an Image Pac at 3072 x 2048 (rung 5) through the
// library's band path (bands of at most 64 KiB, top to bottom) and writes a
// binary PPM to standard output, for whole-process comparisons with the
// peers' command-line decoders.
#include <stdio.h>

#include <vector>

#include "platform/pcd_library.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: pcddecode16 FILE.pcd > out.ppm\n");
    return 2;
  }
  PcdHandle h = 0;
  if (!pcdSucceeded(pcdOpen(argv[1], &h))) {
    fprintf(stderr, "pcddecode16: cannot open %s as an Image Pac\n", argv[1]);
    return 1;
  }
  const int width = 3072, height = 2048;
  bool ok = pcdSucceeded(pcdSelectResolution(h, 5));
  if (!ok) fprintf(stderr, "pcddecode16: %s holds no 3072 x 2048 image\n", argv[1]);
  const int rowBytes = 3 * width;
  const int rowsPerBand = 65536 / rowBytes;
  std::vector<uint8_t> band(static_cast<size_t>(rowsPerBand) * rowBytes);
  std::vector<uint8_t> rgb(static_cast<size_t>(rowsPerBand) * rowBytes);
  if (ok) printf("P6\n%d %d\n255\n", width, height);
  BandRect rect = {0, 0, static_cast<int16_t>(rowsPerBand), static_cast<int16_t>(width)};
  while (ok && rect.top < height) {
    ok = pcdSucceeded(pcdReadBand(h, &rect, band.data(), rowBytes));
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
    ok = ok && fwrite(rgb.data(), 1, static_cast<size_t>(rows) * rowBytes, stdout) ==
                   static_cast<size_t>(rows) * rowBytes;
    rect.top = rect.bottom;
    rect.bottom = static_cast<int16_t>(
        rect.bottom + rowsPerBand < height ? rect.bottom + rowsPerBand : height);
  }
  pcdClose(h);
  if (!ok) fprintf(stderr, "pcddecode16: decoding failed\n");
  return ok ? 0 : 1;
}
