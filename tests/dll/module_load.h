// Loading a file through the real pcdfilter.dll (fltInfo, then fltLoad)
// with our PCDLIB32.dll and TARNKERN.dll beside it, keeping every row the
// callback receives, the bitmap's description and colour table, and
// whether everything the load took from the kernel went back. Shared by
// the module's end-to-end test and module_e2e_dump.
#ifndef PCDFILTER_TESTS_DLL_MODULE_LOAD_H_
#define PCDFILTER_TESTS_DLL_MODULE_LOAD_H_

#include <stdint.h>
#include <string.h>

#include <vector>

#include "plugin/filter_api.h"
#include "tarnkern/tarnkern.h"

namespace pcd_test {

struct LoadedImage {
  int32_t infoResult = 0;
  int32_t loadResult = 0;
  ImageInfo info;
  int32_t rowOrigin = -1;                  // BitmapDesc.rowOrigin after the load
  int32_t width = 0, height = 0;           // the bitmap's, after the load
  std::vector<std::vector<uint8_t>> rows;  // in delivery order
  std::vector<int32_t> indexes;            // the row index of each, as the callback got it
  int32_t colorCount = 0;                  // the bitmap's colour entries
  std::vector<uint8_t> colours;            // its palette's entries, 4 bytes each
  bool kernelBalanced = false;             // the kernel holds what it held before
};

namespace internal {
struct Sink {
  size_t rowBytes;
  LoadedImage* image;
};
inline int32_t FLT_CDECL KeepRow(ImageInfo*, BitmapDesc*, const uint8_t* row, int32_t,
                                 int32_t index, int32_t, uint32_t user) {
  Sink* sink = reinterpret_cast<Sink*>(static_cast<uintptr_t>(user));
  sink->image->rows.emplace_back(row, row + sink->rowBytes);
  sink->image->indexes.push_back(index);
  return FLT_SUCCESS;
}
}  // namespace internal

// fltInfo at `rung`, then fltLoad of the same file on this thread.
inline LoadedImage LoadThroughModule(const char* path, int32_t rung) {
  LoadedImage out;
  memset(&out.info, 0, sizeof out.info);
  InfoRequest describe;
  memset(&describe, 0, sizeof describe);
  describe.fileName = path;
  describe.info = &out.info;
  describe.resolution = rung;
  out.infoResult = fltInfo(&describe);
  if (out.infoResult != FLT_SUCCESS) return out;

  TkCounts before;
  TkGetCounts(&before);
  TkBitmap bitmap;
  memset(&bitmap, 0, sizeof bitmap);
  bitmap.bitsPerPixel = out.info.bitsPerPixel;
  internal::Sink sink = {static_cast<size_t>(out.info.width) * (out.info.bitsPerPixel / 8), &out};
  LoadRequest load;
  memset(&load, 0, sizeof load);
  load.fileName = path;
  load.bitmap = AsBitmapDesc(&bitmap);
  load.rowCallback = internal::KeepRow;
  load.userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&sink));
  load.info = &out.info;
  out.loadResult = fltLoad(&load);
  out.rowOrigin = bitmap.rowOrigin;
  out.width = bitmap.width;
  out.height = bitmap.height;
  out.colorCount = bitmap.colorCount;
  if (bitmap.palette) {
    out.colours.resize(kTkPaletteEntries * kTkPaletteEntryBytes);
    out.colours.resize(kTkPaletteEntryBytes * TkReadPalette(bitmap.palette, out.colours.data()));
    TkFreePalette(bitmap.palette);
  }
  TkFreeBitmap(&bitmap);
  TkCounts after;
  TkGetCounts(&after);
  out.kernelBalanced = after.blocks == before.blocks && after.bitmaps == before.bitmaps &&
                       after.palettes == before.palettes;
  return out;
}

}  // namespace pcd_test

#endif  // PCDFILTER_TESTS_DLL_MODULE_LOAD_H_
