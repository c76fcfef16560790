// The doubled operations themselves, in the recorder. The thin entry files
// give them the real names and calling conventions: natively they are linked
// into one static library; under wine PCDLIB32.dll and TARNKERN.dll forward
// to these exports of pcddoubles.dll, so all three share one log and script.
#ifndef PCDFILTER_TESTS_DOUBLES_DOUBLE_OPS_H_
#define PCDFILTER_TESTS_DOUBLES_DOUBLE_OPS_H_

#include "platform/pcd_library.h"
#include "tests/doubles/doubles.h"

struct BitmapDesc;

extern "C" {
DBL_API PcdStatus dblOpOpen(const char* fileName, PcdHandle* handle);
DBL_API PcdStatus dblOpClose(PcdHandle handle);
DBL_API PcdStatus dblOpSelectResolution(PcdHandle handle, int32_t resolution);
DBL_API PcdStatus dblOpQueryResolution(PcdHandle handle, int32_t* resolution);
DBL_API PcdStatus dblOpQueryFormat(PcdHandle handle, int32_t* format);
DBL_API PcdStatus dblOpQueryOrientation(PcdHandle handle, int32_t* orientation);
DBL_API PcdStatus dblOpSetOrientation(PcdHandle handle, int32_t orientation);
DBL_API PcdStatus dblOpReadBand(PcdHandle handle, BandRect* rect, uint8_t* buffer,
                                int32_t bytesPerRow);
DBL_API PcdStatus dblOpReadWholeImage(PcdHandle handle, BandRect* rect, PcdImageHandle* image);
DBL_API PcdStatus dblOpReleaseWholeImage(PcdImageHandle image);

DBL_API void* dblOpAllocate(uint32_t size);
DBL_API void* dblOpAllocateBlock(uint32_t size, uint32_t kind);
DBL_API int32_t dblOpInitBitmap(BitmapDesc* bitmap, int32_t width, int32_t height,
                                int32_t bitsPerPixel);
DBL_API uint32_t dblOpCreatePalette(const uint8_t* colorTable, int32_t count);
DBL_API int32_t dblOpRelease(void* block);
}

#endif  // PCDFILTER_TESTS_DOUBLES_DOUBLE_OPS_H_
