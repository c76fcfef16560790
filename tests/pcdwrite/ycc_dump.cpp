// ycc_dump FILE.pcd RUNG OUT.yuv: writes the PhotoYCC planes the library
// decodes at RUNG (0-5), stored orientation: luma W x H, then C1 and C2 at
// W/2 x H/2 (W x H at rung 0, whose chroma is full size), read top to
// bottom through the row source. Exit 3 when the
// file does not hold the rung, 1 for other failures.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "core/byte_sources.h"
#include "core/image_pac.h"
#include "decoder/rungs.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: ycc_dump FILE.pcd RUNG OUT.yuv\n");
    return 2;
  }
  const int rung = atoi(argv[2]);
  pcd::Status status;
  std::unique_ptr<pcd::ByteSource> bytes = pcd::OpenFileSource(argv[1], &status);
  if (!bytes) return 1;
  std::unique_ptr<pcd::ImagePac> pac = pcd::ImagePac::Open(std::move(bytes), &status);
  if (!pac) return 1;
  std::unique_ptr<pcd::YccSource> source = pcd::OpenRung(*pac, rung, &status);
  if (!source) return status == pcd::Status::kNotHeld ? 3 : 1;
  const int w = source->Width(), h = source->Height();
  const bool full = source->FullSizeChroma();
  const size_t cw = full ? w : w / 2;
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), c1(y.size() / (full ? 1 : 4)), c2(c1.size());
  // Luma and chroma interleaved as an output stage would ask for them.
  for (int r = 0; r < h; ++r) {
    if (!pcd::Ok(source->ReadLuma(r, &y[r * static_cast<size_t>(w)]))) return 1;
    if (!full && r % 2 == 0) continue;
    const int p = full ? r : r / 2;
    if (!pcd::Ok(source->ReadChroma(p, &c1[p * cw], &c2[p * cw]))) return 1;
  }
  FILE* f = fopen(argv[3], "wb");
  if (!f) {
    fprintf(stderr, "ycc_dump: cannot create %s: %s\n", argv[3], strerror(errno));
    return 1;
  }
  // A short write (a full disk) must not pass for a whole dump.
  bool written = true;
  for (const std::vector<uint8_t>* plane : {&y, &c1, &c2}) {
    written = written && fwrite(plane->data(), 1, plane->size(), f) == plane->size();
  }
  const int writeError = errno;
  const bool closed = fclose(f) == 0;
  if (!written || !closed) {
    fprintf(stderr, "ycc_dump: cannot write %s: %s\n", argv[3],
            strerror(written ? errno : writeError));
    return 1;
  }
  return 0;
}
