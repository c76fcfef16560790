// Loading a file through the real pcdfilter.dll (fltInfo, then fltLoad)
// with our PCDLIB32.dll and TARNKERN.dll beside it, keeping every row the
// callback receives. Shared by the module-level end-to-end tests.
#ifndef PCDFILTER_TESTS_PCDLIB_MODULE_E2E_COMMON_H_
#define PCDFILTER_TESTS_PCDLIB_MODULE_E2E_COMMON_H_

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
  std::vector<std::vector<uint8_t>> rows;  // in delivery order (row index 0 first)
};

namespace internal {
struct Sink {
  size_t rowBytes;
  std::vector<std::vector<uint8_t>>* rows;
};
inline int32_t FLT_CDECL KeepRow(ImageInfo*, BitmapDesc*, const uint8_t* row, int32_t, int32_t,
                                 int32_t, uint32_t user) {
  Sink* sink = reinterpret_cast<Sink*>(static_cast<uintptr_t>(user));
  sink->rows->emplace_back(row, row + sink->rowBytes);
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

  TkBitmap bitmap;
  memset(&bitmap, 0, sizeof bitmap);
  bitmap.bitsPerPixel = out.info.bitsPerPixel;
  internal::Sink sink = {static_cast<size_t>(out.info.width) * (out.info.bitsPerPixel / 8),
                         &out.rows};
  LoadRequest load;
  memset(&load, 0, sizeof load);
  load.fileName = path;
  load.bitmap = AsBitmapDesc(&bitmap);
  load.rowCallback = internal::KeepRow;
  load.userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&sink));
  load.info = &out.info;
  out.loadResult = fltLoad(&load);
  out.rowOrigin = bitmap.rowOrigin;
  if (bitmap.palette) TkFreePalette(bitmap.palette);
  TkFreeBitmap(&bitmap);
  return out;
}

}  // namespace pcd_test

#endif  // PCDFILTER_TESTS_PCDLIB_MODULE_E2E_COMMON_H_
