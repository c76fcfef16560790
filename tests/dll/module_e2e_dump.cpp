// module_e2e_dump FILE RUNG OUT: loads FILE at RUNG through the real
// pcdfilter.dll (fltInfo, then fltLoad) and writes to OUT a line
// "width height bitsPerPixel rowOrigin" followed by the rows in the order
// the callback received them. For the peer comparisons in Python.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "module_load.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: module_e2e_dump FILE RUNG OUT\n");
    return 2;
  }
  const pcd_test::LoadedImage image = pcd_test::LoadThroughModule(argv[1], atoi(argv[2]));
  if (image.infoResult != FLT_SUCCESS || image.loadResult != FLT_SUCCESS) {
    fprintf(stderr, "module_e2e_dump: fltInfo %d, fltLoad %d\n", image.infoResult,
            image.loadResult);
    return 1;
  }
  FILE* out = fopen(argv[3], "wb");
  if (out == nullptr) {
    fprintf(stderr, "module_e2e_dump: cannot create %s: %s\n", argv[3], strerror(errno));
    return 1;
  }
  // A short write (a full disk) must not pass for a whole dump.
  bool written = fprintf(out, "%d %d %d %d\n", image.info.width, image.info.height,
                         image.info.bitsPerPixel, image.rowOrigin) > 0;
  for (const auto& row : image.rows) {
    written = written && fwrite(row.data(), 1, row.size(), out) == row.size();
  }
  const int writeError = errno;
  const bool closed = fclose(out) == 0;
  if (!written || !closed) {
    fprintf(stderr, "module_e2e_dump: cannot write %s: %s\n", argv[3],
            strerror(written ? errno : writeError));
    return 1;
  }
  return 0;
}
