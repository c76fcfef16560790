// The ten operations of the Photo CD access library (PCDLIB32.dll), bound by
// ordinal (the ordinals: platform/pcdlib32.def), in the C calling
// convention, and the facts of its interface: the resolution ladder, the
// data format and orientation codes and the decoded whole image's layout.
// Every operation returns a status of which only the low 16 bits carry
// meaning: 0 for success, anything else a refusal. The library may leave
// other bits in the upper half of the register, so callers test statuses
// with PcdSucceeded() only.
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

// The resolution ladder: select resolution takes, and query resolution
// reports, a rung 0 to kPcdRungCount - 1; rung k measures PcdRungWidth(k) x
// PcdRungHeight(k), 96 x 64 doubled k times, landscape. The host's
// resolutions (filter_api.h) are these rungs.
enum : int32_t { kPcdRungCount = 6 };

// The size of rung `rung`, 0 to kPcdRungCount - 1 (others name no rung).
constexpr int32_t PcdRungWidth(int32_t rung) { return int32_t{96} << rung; }
constexpr int32_t PcdRungHeight(int32_t rung) { return int32_t{64} << rung; }
static_assert(PcdRungWidth(kPcdRungCount - 1) == 3072 && PcdRungHeight(3) == 512, "the ladder");

// Data format codes reported by query format.
enum : int32_t {
  PCD_FORMAT_RGB24 = 0,  // any code other than the two below means 24 bits
  PCD_FORMAT_GREY8 = 10,
  PCD_FORMAT_PALETTE8 = 13,
};

// Orientation codes reported by query orientation and taken by set
// orientation: the turn of the stored (landscape) picture on the way out.
// Codes with the whole-image bit are read whole, and the two quarter turns
// exchange width and height.
enum : int32_t {
  PCD_ORIENTATION_NONE = 0,
  PCD_ORIENTATION_QUARTER_LEFT = 4,  // 90 degrees counter-clockwise
  PCD_ORIENTATION_HALF = 5,
  PCD_ORIENTATION_QUARTER_RIGHT = 7,  // 90 degrees clockwise
  PCD_ORIENTATION_WHOLE_IMAGE_BIT = 4,
};

inline bool PcdOrientationExchanges(int32_t orientation) {
  return orientation == PCD_ORIENTATION_QUARTER_LEFT ||
         orientation == PCD_ORIENTATION_QUARTER_RIGHT;
}

// The decoded whole image is a packed device-independent bitmap: a 40-byte
// header laid out as a BITMAPINFOHEADER, with its 32-bit width and height at
// bytes 4 and 8, its 16-bit bits per pixel at byte 14 and, at byte 32, the
// 32-bit count of the 4-byte colour entries (blue, green, red, 0) that
// follow it; then the pixel rows, each (bits per pixel / 8) x width bytes,
// back to back, the bottom row first.
enum : uint32_t {
  kDibHeaderBytes = 40,
  kDibWidthOffset = 4,
  kDibHeightOffset = 8,
  kDibBitCountOffset = 14,
  kDibColorCountOffset = 32,
};

inline bool PcdSucceeded(PcdStatus status) { return (status & 0xFFFFu) == 0; }

extern "C" {
// On success writes the handle; otherwise nothing is open.
PcdStatus FLT_CDECL pcdOpen(const char* fileName, PcdHandle* handle);
PcdStatus FLT_CDECL pcdClose(PcdHandle handle);
// Puts rung `resolution` in force; refused when the file cannot be read there.
PcdStatus FLT_CDECL pcdSelectResolution(PcdHandle handle, int32_t resolution);
PcdStatus FLT_CDECL pcdQueryResolution(PcdHandle handle, int32_t* resolution);
// Data format code: PCD_FORMAT_GREY8 and PCD_FORMAT_PALETTE8 mean 8 bits
// per pixel, every other code 24.
PcdStatus FLT_CDECL pcdQueryFormat(PcdHandle handle, int32_t* format);
// Orientation code: see PCD_ORIENTATION_* above.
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
