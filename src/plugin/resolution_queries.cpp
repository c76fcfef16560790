// The resolution queries: which rungs of the ladder a file holds
// (fltGetRes), what those measure (fltEnumDimensions), and what any one rung
// measures without a file (fltGetDimension). None of them touches a
// thread's SelectedResolution.
#include "platform/pcd_library.h"
#include "plugin/filter_api.h"

namespace {

// Opens the file and tries each rung in ascending order: a rung is held when
// the library both selects it and then reports a resolution. flags[j] gets
// the verdict on rung j (1 or 0) as soon as it is known, before the close.
// Returns the number of rungs held, or -1 when the file cannot be opened or
// refuses to report its format (flags then untouched).
int32_t ProbeRungs(const char* fileName, int32_t* flags) {
  PcdHandle handle = 0;
  if (!PcdSucceeded(pcdOpen(fileName, &handle))) return -1;
  int32_t format = 0;
  if (!PcdSucceeded(pcdQueryFormat(handle, &format))) {
    pcdClose(handle);
    return -1;
  }
  int32_t count = 0;
  for (int32_t j = 0; j < kPcdRungCount; ++j) {
    int32_t inForce = 0;
    bool held = PcdSucceeded(pcdSelectResolution(handle, j)) &&
                PcdSucceeded(pcdQueryResolution(handle, &inForce));
    flags[j] = held ? 1 : 0;
    if (held) ++count;
  }
  pcdClose(handle);
  return count;
}

}  // namespace

extern "C" int32_t FLT_STDCALL fltGetRes(ResRequest* request) {
  // The host's flags are written as the probe decides them.
  return ProbeRungs(request->fileName, request->available) > 0 ? FLT_SUCCESS : FLT_ERR_FILE_READ;
}

extern "C" int32_t FLT_STDCALL fltEnumDimensions(EnumDimRequest* request) {
  // Nothing reaches the host until the probe has succeeded.
  int32_t flags[kPcdRungCount];
  if (ProbeRungs(request->fileName, flags) <= 0) return FLT_ERR_FILE_READ;
  int32_t n = 0;
  for (int32_t j = 0; j < kPcdRungCount; ++j) {
    if (flags[j] == 0) continue;
    // The ladder's own orientation, whatever the file's.
    if (request->dimensions != nullptr) {
      request->dimensions[n].width = PcdRungWidth(j);
      request->dimensions[n].height = PcdRungHeight(j);
    }
    ++n;
  }
  *request->count = n;
  return FLT_SUCCESS;
}

extern "C" int32_t FLT_STDCALL fltGetDimension(DimRequest* request) {
  // Unsigned, so that every value negative as signed names no rung.
  uint32_t rung = request->resolution;
  if (rung < static_cast<uint32_t>(kPcdRungCount)) {
    *request->width = PcdRungWidth(rung);
    *request->height = PcdRungHeight(rung);
  } else {
    *request->width = 0;
    *request->height = 0;
  }
  return FLT_SUCCESS;
}
