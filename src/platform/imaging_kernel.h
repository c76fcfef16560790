// The five services of the imaging kernel (TARNKERN.dll) that the module
// uses, bound by ordinal (the ordinals: platform/tarnkern.def), in the
// standard-call convention.
#ifndef PCDFILTER_PLATFORM_IMAGING_KERNEL_H_
#define PCDFILTER_PLATFORM_IMAGING_KERNEL_H_

#include <stdint.h>

#include "platform/callconv.h"

struct BitmapDesc;

// The arguments of allocate block for a thread's block: room for one int32.
enum : uint32_t {
  kThreadBlockSize = 4,
  kThreadBlockKind = 1,
};

extern "C" {
// A block of `size` bytes, or null.
void* FLT_STDCALL kernAllocate(uint32_t size);
// Storage for `size` bytes that stays valid until released, or null.
void* FLT_STDCALL kernAllocateBlock(uint32_t size, uint32_t kind);
// Makes `bitmap` describe a bitmap of that size; at least BitmapDesc.width
// and BitmapDesc.height then hold the width and height given.
int32_t FLT_STDCALL kernInitBitmap(BitmapDesc* bitmap, int32_t width, int32_t height,
                                   int32_t bitsPerPixel);
// A palette object made from `count` 4-byte entries (blue, green, red, 0).
uint32_t FLT_STDCALL kernCreatePalette(const uint8_t* colorTable, int32_t count);
// Gives back a block from allocate or allocate block.
int32_t FLT_STDCALL kernRelease(void* block);
}

#endif  // PCDFILTER_PLATFORM_IMAGING_KERNEL_H_
