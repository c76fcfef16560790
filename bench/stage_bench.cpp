// The library's own speed, scalar and vector kernels side by side in one
// run, on a dense photo-like 16Base Image Pac from pcdwrite (its path is
// the first argument, else PCDFILTER_BENCH_PHOTO; its highlights stay
// below white, so auto renders it as clip):
//  - BandPath/RUNG/LEVEL/HIGHLIGHTS: open, select the rung, read it top to
//    bottom in bands of at most 64 KiB of 24-bit rows, as the loader does
//    (rungs 3, 4 and 5 clipped, and also rolloff and auto, auto
//    measuring the Base image first; HIGHLIGHTS 0 clip, 1 rolloff,
//    2 auto); BandPathBright the same rows on a bright file (the second
//    argument, else PCDFILTER_BENCH_BRIGHT: the photo with its white raised
//    to the top of the stored range, so that auto bends its highlights);
//  - WholeImage/ORIENTATION/LEVEL: the decoded whole image at rung 5, as
//    stored and turned (a quarter either way, a half), as the loader reads
//    a picture stored turned;
//  - each stage alone at 16Base size, per kernel table: the 2x enlargement
//    of a 1536 x 1024 plane, the residual add, the conversion to 24 bits
//    (clipped, with rolloff's shoulder and with auto's for the neutral
//    top), to grey and to the dithered palette of 3072 x 2048 pixels;
//  - Render16/CURVE: the 16-bit rendering of ycc24 rows (core/render16.h)
//    of 3072 x 2048 pixels, scalar only: CURVE 0 clip, 1 rolloff, 2 auto's
//    for the neutral top, 3 the whole range (none), beside the 24-bit
//    conversions above;
//  - AutoPeak/LEVEL: auto's measure of the bright file's Base image alone;
//  - HuffmanStreams: the residual streams alone (sync search, record
//    headers and every code), 4Base and 16Base.
// LEVEL is scalar, sse2 or avx2; a level the processor lacks is skipped.
// Compare rows of one run: the machine is shared and noisy.
#include <stdint.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "core/byte_sources.h"
#include "core/highlights.h"
#include "core/image_pac.h"
#include "core/pixel_kernels.h"
#include "core/render16.h"
#include "decoder/decoder.h"
#include "decoder/rungs.h"
#include "residual/residual_layout.h"
#include "residual/residual_stream.h"

namespace {

std::string g_photo = PCDFILTER_BENCH_PHOTO;
std::string g_bright = PCDFILTER_BENCH_BRIGHT;

constexpr int kWidth = 3072, kHeight = 2048;
const pcd::SimdLevel kLevels[] = {pcd::SimdLevel::kScalar, pcd::SimdLevel::kSse2,
                                  pcd::SimdLevel::kAvx2};

// The kernels of the benchmark's level argument, or null (and the
// benchmark skipped) when the processor lacks them.
const pcd::PixelKernels* Kernels(benchmark::State& state, int arg) {
  const pcd::SimdLevel level = kLevels[state.range(arg)];
  const pcd::PixelKernels& k = pcd::KernelsFor(level);
  if (k.level != level) {
    state.SkipWithError("this processor lacks the level");
    return nullptr;
  }
  state.SetLabel(pcd::SimdLevelName(level));
  return &k;
}

void ReadFile(benchmark::State& state, const std::string& file) {
  const int rung = static_cast<int>(state.range(0));
  const pcd::PixelKernels* kernels = Kernels(state, 1);
  if (!kernels) return;
  const pcd::Highlights highlights = static_cast<pcd::Highlights>(state.range(2));
  if (highlights != pcd::Highlights::kClip) {
    state.SetLabel(std::string(pcd::SimdLevelName(kernels->level)) + " " +
                   pcd::HighlightsName(highlights));
  }
  std::vector<uint8_t> band(65536);
  uint64_t checksum = 0;
  for (auto _ : state) {
    pcd::Status status;
    std::unique_ptr<pcd::Decoder> decoder =
        pcd::Decoder::Open(pcd::OpenFileSource(file.c_str(), &status), pcd::OutputFormat::kRgb24,
                           highlights, &status, nullptr, *kernels);
    if (!decoder || !pcd::Ok(decoder->SelectRung(rung))) {
      state.SkipWithError("cannot open the photo at this rung (see PCDFILTER_BENCH_PHOTO)");
      return;
    }
    const int w = decoder->Width(), h = decoder->Height(), rowBytes = decoder->RowBytes();
    const int rows = static_cast<int>(band.size()) / rowBytes;
    for (int top = 0; top < h; top += rows) {
      const int bottom = top + rows < h ? top + rows : h;
      if (!pcd::Ok(decoder->ReadBand(top, 0, bottom, w, band.data(), rowBytes))) {
        state.SkipWithError("decoding failed");
        return;
      }
      checksum += band[0];
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.counters["pixels/s"] = benchmark::Counter(double(PcdRungWidth(rung)) * PcdRungHeight(rung),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
void BandPath(benchmark::State& state) { ReadFile(state, g_photo); }
void BandPathBright(benchmark::State& state) { ReadFile(state, g_bright); }
// Rungs 5, 4 and 3 under rolloff and auto, the two next to each other at
// each level.
void ShoulderRows(benchmark::internal::Benchmark* b) {
  for (int rung : {5, 4, 3}) {
    for (int level = 0; level < 3; ++level) {
      for (int highlights : {1, 2}) b->Args({rung, level, highlights});
    }
  }
}
BENCHMARK(BandPath)
    ->ArgNames({"rung", "level", "highlights"})
    ->ArgsProduct({{3, 4, 5}, {0, 1, 2}, {0}})
    ->Apply(ShoulderRows)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BandPathBright)
    ->ArgNames({"rung", "level", "highlights"})
    ->Apply(ShoulderRows)
    ->Unit(benchmark::kMillisecond);

// The whole-image path (what the module reads for a picture stored turned):
// open, select the rung, set the orientation and read the decoded whole
// image, at rungs 3 to 5 as stored, turned a quarter each way and
// half-way, each on the scalar, SSE2 and AVX2 kernels; upright and turned
// side by side in one run.
void WholeImage(benchmark::State& state) {
  const int rung = static_cast<int>(state.range(0));
  const int32_t orientation = static_cast<int32_t>(state.range(1));
  const pcd::PixelKernels* kernels = Kernels(state, 2);
  if (!kernels) return;
  std::vector<uint8_t> image;
  uint64_t checksum = 0;
  for (auto _ : state) {
    pcd::Status status;
    std::unique_ptr<pcd::Decoder> decoder =
        pcd::Decoder::Open(pcd::OpenFileSource(g_photo.c_str(), &status), pcd::OutputFormat::kRgb24,
                           pcd::Highlights::kClip, &status, nullptr, *kernels);
    if (!decoder || !pcd::Ok(decoder->SelectRung(rung)) ||
        !pcd::Ok(decoder->SetOrientation(orientation))) {
      state.SkipWithError("cannot open the photo at this rung (see PCDFILTER_BENCH_PHOTO)");
      return;
    }
    image.resize(decoder->WholeImageBytes());
    if (!pcd::Ok(
            decoder->ReadWholeImage(0, 0, decoder->Height(), decoder->Width(), image.data()))) {
      state.SkipWithError("decoding failed");
      return;
    }
    checksum += image[image.size() / 2];
  }
  benchmark::DoNotOptimize(checksum);
  state.SetLabel(std::string(pcd::SimdLevelName(kernels->level)) + " orientation " +
                 std::to_string(orientation));
  state.counters["pixels/s"] = benchmark::Counter(double(PcdRungWidth(rung)) * PcdRungHeight(rung),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(WholeImage)
    ->ArgNames({"rung", "orientation", "level"})
    ->ArgsProduct({{3, 4, 5},
                   {pcd::kOrientationNone, pcd::kOrientationQuarterLeft,
                    pcd::kOrientationQuarterRight, pcd::kOrientationHalf},
                   {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// Rows of photo-like values (smooth, with some noise), the same every run.
std::vector<uint8_t> Plane(int w, int h, int seed) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      p[static_cast<size_t>(y) * w + x] =
          static_cast<uint8_t>(128 + 60 * ((x * 7 + y * 3 + seed * 50) % 97) / 97 + rng() % 16);
    }
  }
  return p;
}

void Enlarge(benchmark::State& state) {
  const pcd::PixelKernels* k = Kernels(state, 0);
  if (!k) return;
  const int w = kWidth / 2, h = kHeight / 2;
  const std::vector<uint8_t> in = Plane(w, h, 1);
  std::vector<uint8_t> even(2 * w), odd(2 * w);
  for (auto _ : state) {
    for (int i = 0; i < h; ++i) {
      const uint8_t* row = &in[static_cast<size_t>(i) * w];
      k->upsampleRows(row, i + 1 < h ? row + w : row, w, even.data(), odd.data());
    }
    benchmark::DoNotOptimize(odd.data());
  }
  state.counters["pixels/s"] =
      benchmark::Counter(double(kWidth) * kHeight, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Enlarge)->ArgName("level")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void ResidualAdd(benchmark::State& state) {
  const pcd::PixelKernels* k = Kernels(state, 0);
  if (!k) return;
  const std::vector<uint8_t> residual = Plane(kWidth, 64, 2);
  std::vector<uint8_t> out = Plane(kWidth, 1, 3);
  for (auto _ : state) {
    for (int i = 0; i < kHeight; ++i) {
      k->addResidual(&residual[static_cast<size_t>(i % 64) * kWidth], kWidth, out.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["pixels/s"] =
      benchmark::Counter(double(kWidth) * kHeight, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(ResidualAdd)->ArgName("level")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The output stage's conversions, 3072 x 2048 pixels from 64 distinct rows.
enum Conversion { kBgr, kGrey, kPalette, kBgrRolloff, kBgrAuto };
template <Conversion kind>
void Convert(benchmark::State& state) {
  const pcd::PixelKernels* k = Kernels(state, 0);
  if (!k) return;
  // Auto's curve for a picture that uses the whole stored range.
  const std::unique_ptr<pcd::AutoShoulder> top = pcd::AutoShoulder::Make(pcd::kNeutralTop16);
  const pcd::Shoulder& shoulder = kind == kBgrAuto ? top->Get() : pcd::RolloffShoulder();
  const std::vector<uint8_t> y = Plane(kWidth, 64, 4), c1 = Plane(kWidth, 64, 5),
                             c2 = Plane(kWidth, 64, 6);
  std::vector<uint8_t> out(3 * kWidth);
  for (auto _ : state) {
    for (int i = 0; i < kHeight; ++i) {
      const size_t at = static_cast<size_t>(i % 64) * kWidth;
      if (kind == kBgr) k->yccToBgr(&y[at], &c1[at], &c2[at], kWidth, out.data());
      if (kind == kGrey) k->lumaToGrey(&y[at], kWidth, out.data());
      if (kind == kPalette) k->yccToPalette(&y[at], &c1[at], &c2[at], kWidth, i, out.data());
      if (kind == kBgrRolloff || kind == kBgrAuto) {
        k->yccToBgrShoulder(&y[at], &c1[at], &c2[at], kWidth, shoulder, out.data());
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["pixels/s"] =
      benchmark::Counter(double(kWidth) * kHeight, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_TEMPLATE(Convert, kBgr)
    ->ArgName("level")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Convert, kGrey)
    ->ArgName("level")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Convert, kBgrRolloff)
    ->ArgName("level")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Convert, kBgrAuto)
    ->ArgName("level")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Convert, kPalette)
    ->ArgName("level")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

// The 16-bit rendering of the same pixels as ycc24 rows, colour.
void Render16(benchmark::State& state) {
  const pcd::Curve16 curves[] = {
      pcd::CurveOf(pcd::Highlights::kClip, -1), pcd::CurveOf(pcd::Highlights::kRolloff, -1),
      pcd::CurveOf(pcd::Highlights::kAuto, pcd::kNeutralTop16), pcd::WholeCurve16()};
  const pcd::Curve16& curve = curves[state.range(0)];
  const std::vector<uint8_t> y = Plane(kWidth, 64, 4), c1 = Plane(kWidth, 64, 5),
                             c2 = Plane(kWidth, 64, 6);
  std::vector<uint8_t> ycc(3 * y.size());
  for (size_t i = 0; i < y.size(); ++i) {
    ycc[3 * i] = y[i];
    ycc[3 * i + 1] = c1[i];
    ycc[3 * i + 2] = c2[i];
  }
  std::vector<uint16_t> out(3 * kWidth);
  for (auto _ : state) {
    for (int i = 0; i < kHeight; ++i) {
      pcd::YccToRgb16(&ycc[static_cast<size_t>(i % 64) * 3 * kWidth], kWidth, curve, out.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["pixels/s"] =
      benchmark::Counter(double(kWidth) * kHeight, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Render16)->ArgName("curve")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Auto's measure alone: the bright file's Base image read and its robust
// peak found (what auto adds to a decode, once per file).
void AutoPeak(benchmark::State& state) {
  const pcd::PixelKernels* kernels = Kernels(state, 0);
  if (!kernels) return;
  pcd::Status status;
  std::unique_ptr<pcd::ImagePac> pac =
      pcd::ImagePac::Open(pcd::OpenFileSource(g_bright.c_str(), &status), &status);
  if (!pac) {
    state.SkipWithError("no bright file (see PCDFILTER_BENCH_BRIGHT)");
    return;
  }
  int32_t peak = 0;
  for (auto _ : state) {
    std::unique_ptr<pcd::YccSource> base =
        pac->OpenPlainLevel(pcd::kBase, &status, nullptr, true, pcd::ImagePac::Reading::kOnePass);
    if (!base || !pcd::Ok(pcd::MeasurePeak(base.get(), *kernels, &peak))) {
      state.SkipWithError("cannot read the Base image");
      return;
    }
  }
  benchmark::DoNotOptimize(peak);
  state.counters["pixels/s"] = benchmark::Counter(double(PcdRungWidth(3)) * PcdRungHeight(3),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(AutoPeak)->ArgName("level")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The Huffman decoder alone: both streams of the photo read to their ends.
void HuffmanStreams(benchmark::State& state) {
  pcd::Status status;
  std::unique_ptr<pcd::ImagePac> pac =
      pcd::ImagePac::Open(pcd::OpenFileSource(g_photo.c_str(), &status), &status);
  pcd::ResidualFileInfo file;
  pcd::ResidualLayout layout;
  if (pac) {
    file.bytes = pac->Source();
    file.size = pac->FileSize();
    file.attributes = pac->Attribute();
    file.stop4 = pac->Stop4();
  }
  if (!pac || !pcd::Ok(pcd::LocateResidualLevels(file, 5, &layout))) {
    state.SkipWithError("no 16Base photo (see PCDFILTER_BENCH_PHOTO)");
    return;
  }
  int64_t codes = 0;
  for (auto _ : state) {
    pcd::ResidualStreamConfig c4;
    c4.begin = layout.stream4Begin;
    c4.end = layout.stream4End;
    c4.width = pcd::k4BaseWidth;
    c4.height = pcd::k4BaseHeight;
    c4.tables[pcd::kPlaneY] = &layout.table4;
    pcd::ResidualStreamConfig c16;
    c16.begin = layout.stream16Begin;
    c16.end = layout.stream16End;
    c16.width = pcd::k16BaseWidth;
    c16.height = pcd::k16BaseHeight;
    c16.tables[pcd::kPlaneY] = &layout.table16[0];
    c16.tables[pcd::kPlaneC1] = &layout.table16[1];
    c16.tables[pcd::kPlaneC2] = &layout.table16[2];
    pcd::ResidualStream s4(file.bytes, c4), s16(file.bytes, c16);
    if (!pcd::Ok(s4.Init()) || !pcd::Ok(s16.Init())) {
      state.SkipWithError("out of memory");
      return;
    }
    s4.ReadToEnd();
    s16.ReadToEnd();
    if (s4.Stats().dropped || s16.Stats().dropped || !s16.Stats().endedByMarker) {
      state.SkipWithError("the photo's streams do not decode cleanly");
      return;
    }
    codes = int64_t{pcd::k4BaseWidth} * pcd::k4BaseHeight +
            int64_t{pcd::k16BaseWidth} * pcd::k16BaseHeight * 3 / 2;
  }
  state.counters["codes/s"] =
      benchmark::Counter(double(codes), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(HuffmanStreams)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) g_photo = argv[1];
  if (argc > 2) g_bright = argv[2];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
