// The Photo CD library's ten operations under their own names, in the C
// calling convention, handed to the recorder.
#include "platform/pcd_library.h"
#include "tests/doubles/double_ops.h"

extern "C" {

PcdStatus FLT_CDECL pcdOpen(const char* fileName, PcdHandle* handle) {
  return dblOpOpen(fileName, handle);
}
PcdStatus FLT_CDECL pcdClose(PcdHandle handle) { return dblOpClose(handle); }
PcdStatus FLT_CDECL pcdSelectResolution(PcdHandle handle, int32_t resolution) {
  return dblOpSelectResolution(handle, resolution);
}
PcdStatus FLT_CDECL pcdQueryResolution(PcdHandle handle, int32_t* resolution) {
  return dblOpQueryResolution(handle, resolution);
}
PcdStatus FLT_CDECL pcdQueryFormat(PcdHandle handle, int32_t* format) {
  return dblOpQueryFormat(handle, format);
}
PcdStatus FLT_CDECL pcdQueryOrientation(PcdHandle handle, int32_t* orientation) {
  return dblOpQueryOrientation(handle, orientation);
}
PcdStatus FLT_CDECL pcdSetOrientation(PcdHandle handle, int32_t orientation) {
  return dblOpSetOrientation(handle, orientation);
}
PcdStatus FLT_CDECL pcdReadBand(PcdHandle handle, BandRect* rect, uint8_t* buffer,
                                int32_t bytesPerRow) {
  return dblOpReadBand(handle, rect, buffer, bytesPerRow);
}
PcdStatus FLT_CDECL pcdReadWholeImage(PcdHandle handle, BandRect* rect, PcdImageHandle* image) {
  return dblOpReadWholeImage(handle, rect, image);
}
PcdStatus FLT_CDECL pcdReleaseWholeImage(PcdImageHandle image) {
  return dblOpReleaseWholeImage(image);
}

}  // extern "C"
