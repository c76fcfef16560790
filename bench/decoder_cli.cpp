// pcddecode: decodes an Image Pac at rung 3 through the library's band path
// (bands of at most 64 KiB, top to bottom) and writes a binary PPM to
// standard output -- the same job as the peers' command-line decoders, for
// whole-process comparisons.
#include <stdio.h>

#include <vector>

#include "platform/pcd_library.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: pcddecode FILE.pcd > out.ppm\n");
    return 2;
  }
  PcdHandle h = 0;
  if (!pcdSucceeded(pcdOpen(argv[1], &h))) {
    fprintf(stderr, "pcddecode: cannot open %s as an Image Pac\n", argv[1]);
    return 1;
  }
  int32_t width = 768, height = 512;
  bool ok = pcdSucceeded(pcdSelectResolution(h, 3));
  const int rowBytes = 3 * width;
  const int rowsPerBand = 65536 / rowBytes;
  std::vector<uint8_t> band(static_cast<size_t>(rowsPerBand) * rowBytes);
  std::vector<uint8_t> rgb(rowBytes);
  printf("P6\n%d %d\n255\n", width, height);
  BandRect rect = {0, 0, static_cast<int16_t>(rowsPerBand), static_cast<int16_t>(width)};
  while (ok && rect.top < height) {
    ok = pcdSucceeded(pcdReadBand(h, &rect, band.data(), rowBytes));
    for (int k = rect.bottom - rect.top - 1; ok && k >= 0; --k) {
      const uint8_t* bgr = &band[static_cast<size_t>(k) * rowBytes];
      for (int x = 0; x < width; ++x) {
        rgb[3 * x] = bgr[3 * x + 2];
        rgb[3 * x + 1] = bgr[3 * x + 1];
        rgb[3 * x + 2] = bgr[3 * x];
      }
      ok = fwrite(rgb.data(), 1, rgb.size(), stdout) == rgb.size();
    }
    rect.top = rect.bottom;
    rect.bottom = static_cast<int16_t>(rect.bottom + rowsPerBand < height ? rect.bottom + rowsPerBand
                                                                          : height);
  }
  pcdClose(h);
  if (!ok) fprintf(stderr, "pcddecode: decoding failed\n");
  return ok ? 0 : 1;
}
