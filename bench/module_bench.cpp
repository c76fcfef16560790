// module_bench FILE RUNG [ROUNDS]: the win32 product's speed under wine.
// Loads FILE at RUNG through the real pcdfilter.dll (fltInfo, then fltLoad,
// with our PCDLIB32.dll and TARNKERN.dll, the band path), ROUNDS times (9
// unless given) with the library's scalar kernels and as many with its
// best (chosen by the thread's options), alternating, in one process; the row callback only
// sums a byte of each row. Prints the median time of each and their ratio,
// and fails when the two loads' sums differ.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include <algorithm>
#include <vector>

#include "plugin/filter_api.h"
#include "tarnkern/tarnkern.h"
#include "tests/dll/library_options.h"

namespace {

int32_t FLT_CDECL SumRow(ImageInfo*, BitmapDesc*, const uint8_t* row, int32_t, int32_t, int32_t,
                         uint32_t user) {
  uint64_t* sum = reinterpret_cast<uint64_t*>(static_cast<uintptr_t>(user));
  *sum = *sum * 31 + row[0] + row[1];
  return FLT_SUCCESS;
}

// One load; its time in milliseconds, or a negative value on failure.
double Load(const char* path, int32_t rung, uint64_t* sum) {
  LARGE_INTEGER frequency, start, stop;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  ImageInfo info;
  memset(&info, 0, sizeof info);
  InfoRequest describe;
  memset(&describe, 0, sizeof describe);
  describe.fileName = path;
  describe.info = &info;
  describe.resolution = rung;
  if (fltInfo(&describe) != FLT_SUCCESS) return -1;
  TkBitmap bitmap;
  memset(&bitmap, 0, sizeof bitmap);
  bitmap.bitsPerPixel = info.bitsPerPixel;
  LoadRequest load;
  memset(&load, 0, sizeof load);
  load.fileName = path;
  load.bitmap = AsBitmapDesc(&bitmap);
  load.rowCallback = SumRow;
  load.userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sum));
  load.info = &info;
  const int32_t result = fltLoad(&load);
  if (bitmap.palette) TkFreePalette(bitmap.palette);
  TkFreeBitmap(&bitmap);
  QueryPerformanceCounter(&stop);
  if (result != FLT_SUCCESS) return -1;
  return 1000.0 * static_cast<double>(stop.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: module_bench FILE RUNG [ROUNDS]\n");
    return 2;
  }
  const int32_t rung = atoi(argv[2]);
  const int rounds = argc == 4 ? atoi(argv[3]) : 9;
  std::vector<double> scalar, vector;
  uint64_t scalarSum = 0, vectorSum = 0;
  for (int round = 0; round < rounds + 1; ++round) {
    // The options are read at every open; the first round warms the caches.
    uint64_t s = 0, v = 0;
    if (!library_options::Set(kPcdFromEnvironment, kPcdFromEnvironment, kPcdKernelsScalar)) {
      fprintf(stderr, "module_bench: PCDLIB32.dll takes no options\n");
      return 1;
    }
    const double ts = Load(argv[1], rung, &s);
    library_options::Set(kPcdFromEnvironment, kPcdFromEnvironment, kPcdKernelsBest);
    const double tv = Load(argv[1], rung, &v);
    if (ts < 0 || tv < 0) {
      fprintf(stderr, "module_bench: %s does not load at rung %d\n", argv[1], rung);
      return 1;
    }
    if (round == 0) continue;
    scalar.push_back(ts);
    vector.push_back(tv);
    scalarSum = s;
    vectorSum = v;
  }
  if (scalarSum != vectorSum) {
    fprintf(stderr, "module_bench: scalar and vector loads differ\n");
    return 1;
  }
  const double ms = Median(scalar), mv = Median(vector);
  printf(
      "rung %d load through pcdfilter.dll, median of %d: scalar %.1f ms, vector %.1f ms, %.2fx\n",
      rung, rounds, ms, mv, ms / mv);
  return 0;
}
