// Decoding hopper.pcd at rung 3 (768 x 512) to 24-bit rows through the
// library's band path, as the loader reads it: open, select, bands of at
// most 64 KiB top to bottom, close; with the highlights option clip
// (argument 0) and rolloff (1), side by side. Reports time per image and the
// process's peak resident memory.
#include <sys/resource.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "pcdlib.h"
#include "platform/pcd_library.h"

namespace {

std::string HopperPath() { return std::string(PCDFILTER_SHARED_DIR) + "/samples/hopper.pcd"; }

bool DecodeBands(const char* path, std::vector<uint8_t>* band, uint64_t* checksum) {
  PcdHandle h = 0;
  if (!PcdSucceeded(pcdOpen(path, &h))) return false;
  bool ok = PcdSucceeded(pcdSelectResolution(h, 3));
  const int width = 768, height = 512, rowBytes = 3 * width;
  const int rowsPerBand = 65536 / rowBytes;
  band->resize(static_cast<size_t>(rowsPerBand) * rowBytes);
  BandRect rect = {0, 0, static_cast<int16_t>(rowsPerBand), static_cast<int16_t>(width)};
  while (ok && rect.top < height) {
    ok = PcdSucceeded(pcdReadBand(h, &rect, band->data(), rowBytes));
    *checksum += (*band)[0];
    rect.top = rect.bottom;
    rect.bottom = static_cast<int16_t>(
        rect.bottom + rowsPerBand < height ? rect.bottom + rowsPerBand : height);
  }
  pcdClose(h);
  return ok;
}

void BM_Rung3BandPath(benchmark::State& state) {
  const std::string path = HopperPath();
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    state.SkipWithError("hopper.pcd not found (set PCDFILTER_SHARED_DIR)");
    return;
  }
  fclose(f);
  const PcdOptions options = {sizeof options, kPcdFromEnvironment,
                              state.range(0) != 0 ? kPcdHighlightsRolloff : kPcdHighlightsClip,
                              kPcdFromEnvironment};
  if (!PcdSucceeded(pcdSetThreadOptions(&options))) {
    state.SkipWithError("the options were refused");
    return;
  }
  std::vector<uint8_t> band;
  uint64_t checksum = 0;
  for (auto _ : state) {
    if (!DecodeBands(path.c_str(), &band, &checksum)) {
      state.SkipWithError("decode failed");
      return;
    }
  }
  benchmark::DoNotOptimize(checksum);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kB"] = static_cast<double>(usage.ru_maxrss);
  state.counters["pixels/s"] =
      benchmark::Counter(768.0 * 512, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Rung3BandPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
