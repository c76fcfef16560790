// The imaging kernel's five services under their own names, in the
// standard-call convention, handed to the recorder.
#include "platform/imaging_kernel.h"
#include "tests/doubles/double_ops.h"

extern "C" {

void* FLT_STDCALL kernAllocate(uint32_t size) { return dblOpAllocate(size); }
void* FLT_STDCALL kernAllocateBlock(uint32_t size, uint32_t kind) {
  return dblOpAllocateBlock(size, kind);
}
int32_t FLT_STDCALL kernInitBitmap(BitmapDesc* bitmap, int32_t width, int32_t height,
                                   int32_t bitsPerPixel) {
  return dblOpInitBitmap(bitmap, width, height, bitsPerPixel);
}
uint32_t FLT_STDCALL kernCreatePalette(const uint8_t* colorTable, int32_t count) {
  return dblOpCreatePalette(colorTable, count);
}
int32_t FLT_STDCALL kernRelease(void* block) { return dblOpRelease(block); }

}  // extern "C"
