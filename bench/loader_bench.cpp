// The loader's delivery loop on the band path, against a stand-in Photo CD
// library that serves bands from memory and a stand-in kernel that counts
// what it hands out. Reports rows per second (items_per_second) and, as
// counters, the band buffer's size and the most kernel memory outstanding
// at once during a load, which must not grow with the image.
//
// Two library behaviours: "copy" writes every row of a band, as a library
// does; "nocopy" leaves the buffer as it is, so that what remains is the
// loader's own cost per row (the band arithmetic, the callback call, and
// each band read's call).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "platform/imaging_kernel.h"
#include "platform/pcd_library.h"
#include "platform/win32_api.h"
#include "plugin/filter_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

// The one picture the stand-in library serves, and what it counts.
struct Served {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerPixel = 3;
  bool copyRows = true;
  std::vector<uint8_t> row;  // the bytes written for every row
  int64_t bandReads = 0;
};
Served g_served;

// Kernel blocks carry their size in front, so that release can count them.
struct KernelCounts {
  uint32_t outstanding = 0;
  uint32_t peakOutstanding = 0;
  uint32_t largestRequest = 0;
};
KernelCounts g_kernel;

void* CountedAllocate(uint32_t size) {
  auto* block = static_cast<uint32_t*>(malloc(size + 8u));
  if (block == nullptr) return nullptr;
  block[0] = size;
  g_kernel.outstanding += size;
  if (g_kernel.outstanding > g_kernel.peakOutstanding) {
    g_kernel.peakOutstanding = g_kernel.outstanding;
  }
  if (size > g_kernel.largestRequest) g_kernel.largestRequest = size;
  return block + 2;
}

int32_t g_sink = 0;

int32_t FLT_CDECL TouchRow(ImageInfo*, BitmapDesc*, const uint8_t* row, int32_t flags,
                           int32_t index, int32_t, uint32_t) {
  g_sink += row[0] + flags + index;
  return FLT_SUCCESS;
}

}  // namespace

// ---- the stand-in library and kernel ----------------------------------------

extern "C" {

PcdStatus FLT_CDECL pcdOpen(const char*, PcdHandle* handle) {
  *handle = 1;
  return 0;
}
PcdStatus FLT_CDECL pcdClose(PcdHandle) { return 0; }
PcdStatus FLT_CDECL pcdSelectResolution(PcdHandle, int32_t) { return 0; }
PcdStatus FLT_CDECL pcdQueryResolution(PcdHandle, int32_t* resolution) {
  *resolution = 3;
  return 0;
}
PcdStatus FLT_CDECL pcdQueryFormat(PcdHandle, int32_t* format) {
  *format = g_served.bytesPerPixel == 1 ? PCD_FORMAT_GREY8 : PCD_FORMAT_RGB24;
  return 0;
}
PcdStatus FLT_CDECL pcdQueryOrientation(PcdHandle, int32_t* orientation) {
  *orientation = 0;
  return 0;
}
PcdStatus FLT_CDECL pcdSetOrientation(PcdHandle, int32_t) { return 0; }
PcdStatus FLT_CDECL pcdReadBand(PcdHandle, BandRect* rect, uint8_t* buffer, int32_t bytesPerRow) {
  ++g_served.bandReads;
  if (g_served.copyRows) {
    const int32_t rows = rect->bottom - rect->top;
    for (int32_t k = 0; k < rows; ++k) {
      memcpy(buffer + static_cast<size_t>(k) * bytesPerRow, g_served.row.data(),
             g_served.row.size());
    }
  }
  return 0;
}
PcdStatus FLT_CDECL pcdReadWholeImage(PcdHandle, BandRect*, PcdImageHandle*) { return 1; }
PcdStatus FLT_CDECL pcdReleaseWholeImage(PcdImageHandle) { return 0; }

void* FLT_STDCALL kernAllocate(uint32_t size) { return CountedAllocate(size); }
void* FLT_STDCALL kernAllocateBlock(uint32_t size, uint32_t) { return CountedAllocate(size); }
int32_t FLT_STDCALL kernInitBitmap(BitmapDesc* bitmap, int32_t width, int32_t height,
                                   int32_t bitsPerPixel) {
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  return 1;
}
uint32_t FLT_STDCALL kernCreatePalette(const uint8_t*, int32_t) { return 0x9A1E77u; }
int32_t FLT_STDCALL kernRelease(void* block) {
  if (block == nullptr) return 0;
  uint32_t* header = static_cast<uint32_t*>(block) - 2;
  g_kernel.outstanding -= header[0];
  free(header);
  return 1;
}

}  // extern "C"

namespace {

void AttachOnce() {
  static const bool attached = DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr) != 0;
  if (!attached) abort();
}

// Arguments: width, height, bits per pixel, 1 to copy rows into the bands.
void BM_BandPathLoad(benchmark::State& state) {
  AttachOnce();
  g_served.width = static_cast<int32_t>(state.range(0));
  g_served.height = static_cast<int32_t>(state.range(1));
  g_served.bytesPerPixel = static_cast<int32_t>(state.range(2) / 8);
  g_served.copyRows = state.range(3) != 0;
  g_served.row.assign(static_cast<size_t>(g_served.width) * g_served.bytesPerPixel, 0x5A);
  g_served.bandReads = 0;

  ImageInfo info = {};
  info.width = g_served.width;
  info.height = g_served.height;
  info.bitsPerPixel = 8 * g_served.bytesPerPixel;
  BitmapDesc bitmap = {};
  bitmap.bitsPerPixel = info.bitsPerPixel;
  LoadRequest request = {};
  request.fileName = "served.pcd";
  request.bitmap = &bitmap;
  request.rowCallback = TouchRow;
  request.info = &info;

  // Kernel memory is counted from here: the thread's own block, made once
  // by the first load, is not part of any load.
  if (fltLoad(&request) != FLT_SUCCESS) state.SkipWithError("load failed");
  g_kernel = KernelCounts{};
  for (auto _ : state) {
    if (fltLoad(&request) != FLT_SUCCESS) state.SkipWithError("load failed");
  }
  benchmark::DoNotOptimize(g_sink);
  state.SetItemsProcessed(state.iterations() * g_served.height);
  state.counters["band_buffer_bytes"] = g_kernel.largestRequest;
  state.counters["peak_kernel_bytes"] = g_kernel.peakOutstanding;
  state.counters["bands_per_load"] =
      static_cast<double>(g_served.bandReads) / static_cast<double>(state.iterations() + 1);
  state.counters["time_per_row"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * g_served.height,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void LoaderSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"width", "height", "bits", "copy"});
  for (int copy : {1, 0}) {
    for (int bits : {8, 24}) {
      b->Args({768, 512, bits, copy});
      b->Args({3072, 2048, bits, copy});
    }
  }
}

BENCHMARK(BM_BandPathLoad)->Apply(LoaderSizes)->Unit(benchmark::kMicrosecond);

}  // namespace
