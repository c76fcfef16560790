// 64Base against 16Base, side by side in one run, on the same dense
// photo-like picture: a disc tree from `pcdwrite --levels 64base` (the
// Image Pac's path is the first argument, else PCDFILTER_BENCH_DISC64).
//  - Band/RUNG/LEVEL: open, put the rung in force (5, or 6 over the
//    Image Pac's extension, found beside it), read the picture top to
//    bottom in bands of 16 rows of 24 bits, as a host does; the counter
//    peak_heap_kB is the most the library held on the heap at once
//    (operator new; stdio's file buffers, 4 KB a file, are not in it).
// LEVEL is scalar, sse2 or avx2; a level the processor lacks is skipped.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "core/byte_sources.h"
#include "core/pixel_kernels.h"
#include "decoder/decoder.h"
#include "decoder/rungs.h"
#include "heap_count.h"
#include "residual/extension.h"
#include "residual/extension_files.h"

namespace {

std::string g_disc = PCDFILTER_BENCH_DISC64;

const pcd::SimdLevel kLevels[] = {pcd::SimdLevel::kScalar, pcd::SimdLevel::kSse2,
                                  pcd::SimdLevel::kAvx2};

void Band(benchmark::State& state) {
  const int rung = static_cast<int>(state.range(0));
  const pcd::SimdLevel level = kLevels[state.range(1)];
  const pcd::PixelKernels& kernels = pcd::KernelsFor(level);
  if (kernels.level != level) {
    state.SkipWithError("this processor lacks the level");
    return;
  }
  state.SetLabel(pcd::SimdLevelName(level));
  constexpr int kBandRows = 16;
  std::vector<uint8_t> band(static_cast<size_t>(kBandRows) * 3 * pcd::k64BaseWidth);
  uint64_t checksum = 0;
  long peak = 0;
  for (auto _ : state) {
    const long before = g_heapNow.load();
    g_heapPeak = before;
    {
      pcd::Status status;
      std::unique_ptr<pcd::Decoder> decoder = pcd::Decoder::Open(
          pcd::OpenFileSource(g_disc.c_str(), &status), pcd::OutputFormat::kRgb24,
          pcd::Highlights::kClip, &status, nullptr, kernels);
      if (decoder && rung == pcd::k64BaseRung) {
        std::unique_ptr<pcd::ExtensionFiles> files;
        std::unique_ptr<pcd::ByteSource> info =
            pcd::OpenExtensionDescriptor(g_disc.c_str(), &files, nullptr, 0, &status);
        if (info) {
          decoder->AttachExtension(
              pcd::Extension::Parse(info.get(), std::move(files), &status, nullptr));
        }
      }
      if (!decoder || !pcd::Ok(decoder->SelectRung(rung))) {
        state.SkipWithError("cannot open the picture at this rung (see PCDFILTER_BENCH_DISC64)");
        return;
      }
      const int h = decoder->Height(), rowBytes = decoder->RowBytes();
      for (int top = 0; top < h; top += kBandRows) {
        if (!pcd::Ok(decoder->ReadRows(pcd::kOrientationNone, top, top + kBandRows, band.data(),
                                       rowBytes))) {
          state.SkipWithError("decoding failed");
          return;
        }
        checksum += band[0];
      }
    }
    peak = g_heapPeak.load() - before;
  }
  benchmark::DoNotOptimize(checksum);
  state.counters["peak_heap_kB"] = static_cast<double>(peak) / 1000;
}
BENCHMARK(Band)
    ->ArgNames({"rung", "level"})
    ->ArgsProduct({{5, 6}, {0, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) g_disc = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
