// The ten operations of the Photo CD access library (PCDLIB32.dll), bound by
// ordinal, in the C calling convention. Every operation returns a status of
// which only the low 16 bits carry meaning: 0 for success, anything else a
// refusal. The library may leave other bits in the upper half of the
// register, so callers test statuses with PcdSucceeded() only.
#ifndef PCDFILTER_PLATFORM_PCD_LIBRARY_H_
#define PCDFILTER_PLATFORM_PCD_LIBRARY_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/callconv.h"

typedef uint32_t PcdStatus;
typedef uint32_t PcdHandle;    // an open file
typedef void* PcdImageHandle;  // a global memory handle holding a decoded whole image

// A band of rows: top and bottom are row numbers (bottom exclusive), left is
// always 0 and right the image width.
struct BandRect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};
static_assert(sizeof(BandRect) == 8, "BandRect layout");
static_assert(offsetof(BandRect, bottom) == 4, "BandRect layout");

// The decoded whole image is a packed device-independent bitmap: a 40-byte
// header, with its 16-bit bits per pixel at byte 14 and, at byte 32, the
// 32-bit count of the 4-byte colour entries that follow it; then the pixel
// rows, each (bits per pixel / 8) x width bytes, back to back.
enum : uint32_t {
  kDibHeaderBytes = 40,
  kDibBitCountOffset = 14,
  kDibColorCountOffset = 32,
};

// Ordinals in PCDLIB32.dll.
enum : int {
  kPcdOrdinalReadBand = 2,
  kPcdOrdinalReadWholeImage = 3,
  kPcdOrdinalOpen = 5,
  kPcdOrdinalClose = 6,
  kPcdOrdinalSetOrientation = 7,
  kPcdOrdinalQueryResolution = 27,
  kPcdOrdinalSelectResolution = 28,
  kPcdOrdinalQueryFormat = 29,
  kPcdOrdinalReleaseWholeImage = 61,
  kPcdOrdinalQueryOrientation = 79,
};

inline bool PcdSucceeded(PcdStatus status) { return (status & 0xFFFFu) == 0; }

extern "C" {
// On success writes the handle; otherwise nothing is open.
PcdStatus FLT_CDECL pcdOpen(const char* fileName, PcdHandle* handle);
PcdStatus FLT_CDECL pcdClose(PcdHandle handle);
// Puts rung `resolution` in force; refused when the file cannot be read there.
PcdStatus FLT_CDECL pcdSelectResolution(PcdHandle handle, int32_t resolution);
PcdStatus FLT_CDECL pcdQueryResolution(PcdHandle handle, int32_t* resolution);
// Data format code: 10 (8-bit grey) and 13 (8-bit palette) mean 8 bits per
// pixel, every other code 24.
PcdStatus FLT_CDECL pcdQueryFormat(PcdHandle handle, int32_t* format);
// Orientation code: 4 and 7 exchange width and height; codes with the bit of
// value 4 are read whole.
PcdStatus FLT_CDECL pcdQueryOrientation(PcdHandle handle, int32_t* orientation);
// Later reads deliver the picture in that orientation.
PcdStatus FLT_CDECL pcdSetOrientation(PcdHandle handle, int32_t orientation);
// Writes the rectangle's rows at `bytesPerRow` stride: row bottom-1 at offset
// 0, row top at (bottom - top - 1) * bytesPerRow.
PcdStatus FLT_CDECL pcdReadBand(PcdHandle handle, BandRect* rect, uint8_t* buffer,
                                int32_t bytesPerRow);
// On success writes a global memory handle holding the decoded whole image.
PcdStatus FLT_CDECL pcdReadWholeImage(PcdHandle handle, BandRect* rect, PcdImageHandle* image);
PcdStatus FLT_CDECL pcdReleaseWholeImage(PcdImageHandle image);
}

#endif  // PCDFILTER_PLATFORM_PCD_LIBRARY_H_
