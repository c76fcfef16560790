// fltInfo: describes a Photo CD file's image from the three codes the
// library reports, and records the resolution in force for the fltLoad that
// follows on the same thread.
#include "platform/pcd_library.h"
#include "platform/win32_api.h"
#include "plugin/filter_api.h"
#include "plugin/thread_store.h"

namespace {

bool IsEightBitFormat(int32_t format) {
  return format == PCD_FORMAT_GREY8 || format == PCD_FORMAT_PALETTE8;
}

// Reads the three codes; false at the first refusal, leaving the later ones
// unasked.
bool QueryCodes(PcdHandle handle, int32_t* format, int32_t* resolution, int32_t* orientation) {
  return PcdSucceeded(pcdQueryFormat(handle, format)) &&
         PcdSucceeded(pcdQueryResolution(handle, resolution)) &&
         PcdSucceeded(pcdQueryOrientation(handle, orientation));
}

}  // namespace

extern "C" int32_t FLT_STDCALL fltInfo(InfoRequest* request) {
  // First, so that a thread's block is made even when the call fails.
  int32_t* selected = LookupSelectedResolution();

  PcdHandle handle = 0;
  if (!PcdSucceeded(pcdOpen(request->fileName, &handle))) return FLT_ERR_FILE_READ;

  // A request of 0 or more is passed on unchecked, also beyond the ladder;
  // whether the library takes it does not matter, the reports below say what
  // is in force.
  const int32_t requested = request->resolution;
  if (requested >= 0) pcdSelectResolution(handle, requested);

  int32_t format = 0;
  int32_t resolution = 0;
  int32_t orientation = 0;
  // A resolution beyond the top rung names no Photo CD image, and doubling
  // the base size that often overflows: treat it as a refused report.
  if (!QueryCodes(handle, &format, &resolution, &orientation) || resolution >= kPcdRungCount) {
    pcdClose(handle);
    return FLT_ERR_FILE_READ;
  }

  WriteSelectedResolution(selected, resolution);

  ImageInfo* info = request->info;
  info->format = FLT_FORMAT_PCD;
  // A resolution below the ladder in force is described as its bottom rung.
  const int32_t rung = resolution > 0 ? resolution : 0;
  const int32_t width = PcdRungWidth(rung);
  const int32_t height = PcdRungHeight(rung);
  info->width = width;
  info->height = height;
  info->bitsPerPixel = IsEightBitFormat(format) ? 8 : 24;
  if (PcdOrientationExchanges(orientation)) {
    info->width = height;
    info->height = width;
  }
  info->rowOrigin =
      (orientation & PCD_ORIENTATION_WHOLE_IMAGE_BIT) ? ROW_ORIGIN_BOTTOM : ROW_ORIGIN_TOP;
  uint32_t rowWords =
      (static_cast<uint32_t>(info->width) * static_cast<uint32_t>(info->bitsPerPixel) + 31u) / 32u;
  info->imageBytes = static_cast<int32_t>(4u * rowWords * static_cast<uint32_t>(info->height));
  // "None" and its NUL only; the rest of the field stays the host's.
  lstrcpyA(info->compression, "None");

  pcdClose(handle);
  return FLT_SUCCESS;
}
