// The module's binary interface with its host: result codes, row flags, the
// resolution ladder and every host record, laid out at the byte positions
// the filter manager uses. Records hold 32-bit fields only; positions the
// module does not use are named reserved* and are never read or written.
#ifndef PCDFILTER_PLUGIN_FILTER_API_H_
#define PCDFILTER_PLUGIN_FILTER_API_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/callconv.h"

// Result codes of every flt entry point. fltLoad may also return any value
// other than FLT_SUCCESS that the host's RowCallback returned.
enum : int32_t {
  FLT_SUCCESS = 1,
  FLT_ERR_NO_MEMORY = -1,
  FLT_ERR_FILE_READ = -7,
  FLT_ERR_FILE_BPP = -9,
  FLT_ERR_FILE_OPEN = -10,
  FLT_ERR_NOT_SUPPORTED = -16,
  FLT_ERR_BITMAP_BPP = -27,
};

// ImageInfo.format of a Photo CD image.
enum : int32_t { FLT_FORMAT_PCD = 57 };

// Row flags passed to RowCallback. Bits 1 and 2 are always set.
enum : int32_t {
  ROWFLAG_ALWAYS = 3,
  ROWFLAG_FIRST = 4,
  ROWFLAG_LAST = 8,
};

// BitmapDesc.flags: the host has initialised the bitmap itself.
enum : int32_t { BITMAP_FLAG_INITIALISED = 1 };

// Row-origin codes (ImageInfo.rowOrigin, BitmapDesc.rowOrigin).
enum : int32_t {
  ROW_ORIGIN_TOP = 0,     // rows arrive top row first
  ROW_ORIGIN_BOTTOM = 2,  // rows arrive in the order a bottom-up bitmap stores them
};

// InfoRequest.resolution and DimRequest.resolution are rungs of the Photo
// CD library's resolution ladder: kPcdRungCount of them, rung k measuring
// PcdRungWidth(k) x PcdRungHeight(k) (platform/pcd_library.h).

struct ImageInfo {
  int32_t format;         // 0x00
  int32_t reserved04[4];  // 0x04
  int32_t width;          // 0x14
  int32_t height;         // 0x18
  int32_t bitsPerPixel;   // 0x1c
  int32_t reserved20;     // 0x20
  int32_t imageBytes;     // 0x24
  char compression[20];   // 0x28
  int32_t rowOrigin;      // 0x3c
};

struct InfoRequest {
  const char* fileName;   // 0x00
  int32_t reserved04;     // 0x04
  ImageInfo* info;        // 0x08
  int32_t reserved0c[8];  // 0x0c
  int32_t resolution;     // 0x2c, negative: the library's default
};

struct ResRequest {
  const char* fileName;  // 0x00
  int32_t* available;    // 0x04, six flags
};

struct DimensionPair {
  int32_t width;
  int32_t height;
};

struct EnumDimRequest {
  const char* fileName;       // 0x00
  DimensionPair* dimensions;  // 0x04, may be null
  int32_t* count;             // 0x08
};

struct DimRequest {
  int32_t* width;       // 0x00
  int32_t* height;      // 0x04
  uint32_t resolution;  // 0x08, read unsigned
};

struct BitmapDesc {
  int32_t reserved00[2];  // 0x00
  int32_t width;          // 0x08
  int32_t height;         // 0x0c
  int32_t bitsPerPixel;   // 0x10
  int32_t reserved14[3];  // 0x14
  int32_t flags;          // 0x20
  int32_t colorCount;     // 0x24
  uint32_t palette;       // 0x28, the kernel's palette object
  int32_t rowOrigin;      // 0x2c
  int32_t colorOrder;     // 0x30
};

// The host's per-row callback: seven 32-bit arguments, caller cleans up.
typedef int32_t(FLT_CDECL* RowCallback)(ImageInfo* info, BitmapDesc* bitmap, const uint8_t* row,
                                        int32_t rowFlags, int32_t rowIndex, int32_t rowCount,
                                        uint32_t userValue);

struct LoadRequest {
  const char* fileName;     // 0x00
  BitmapDesc* bitmap;       // 0x04
  RowCallback rowCallback;  // 0x08
  uint32_t userData;        // 0x0c
  int32_t reserved10[18];   // 0x10
  ImageInfo* info;          // 0x58
};

#if FLT_ABI32
static_assert(offsetof(ImageInfo, format) == 0x00, "ImageInfo layout");
static_assert(offsetof(ImageInfo, width) == 0x14, "ImageInfo layout");
static_assert(offsetof(ImageInfo, height) == 0x18, "ImageInfo layout");
static_assert(offsetof(ImageInfo, bitsPerPixel) == 0x1c, "ImageInfo layout");
static_assert(offsetof(ImageInfo, imageBytes) == 0x24, "ImageInfo layout");
static_assert(offsetof(ImageInfo, compression) == 0x28, "ImageInfo layout");
static_assert(offsetof(ImageInfo, rowOrigin) == 0x3c, "ImageInfo layout");
static_assert(sizeof(ImageInfo) == 0x40, "ImageInfo layout");

static_assert(offsetof(InfoRequest, fileName) == 0x00, "InfoRequest layout");
static_assert(offsetof(InfoRequest, info) == 0x08, "InfoRequest layout");
static_assert(offsetof(InfoRequest, resolution) == 0x2c, "InfoRequest layout");
static_assert(sizeof(InfoRequest) == 0x30, "InfoRequest layout");

static_assert(offsetof(ResRequest, fileName) == 0x00, "ResRequest layout");
static_assert(offsetof(ResRequest, available) == 0x04, "ResRequest layout");
static_assert(sizeof(ResRequest) == 0x08, "ResRequest layout");

static_assert(sizeof(DimensionPair) == 8, "DimensionPair layout");
static_assert(offsetof(EnumDimRequest, fileName) == 0x00, "EnumDimRequest layout");
static_assert(offsetof(EnumDimRequest, dimensions) == 0x04, "EnumDimRequest layout");
static_assert(offsetof(EnumDimRequest, count) == 0x08, "EnumDimRequest layout");
static_assert(sizeof(EnumDimRequest) == 0x0c, "EnumDimRequest layout");

static_assert(offsetof(DimRequest, width) == 0x00, "DimRequest layout");
static_assert(offsetof(DimRequest, height) == 0x04, "DimRequest layout");
static_assert(offsetof(DimRequest, resolution) == 0x08, "DimRequest layout");
static_assert(sizeof(DimRequest) == 0x0c, "DimRequest layout");

static_assert(offsetof(BitmapDesc, width) == 0x08, "BitmapDesc layout");
static_assert(offsetof(BitmapDesc, height) == 0x0c, "BitmapDesc layout");
static_assert(offsetof(BitmapDesc, bitsPerPixel) == 0x10, "BitmapDesc layout");
static_assert(offsetof(BitmapDesc, flags) == 0x20, "BitmapDesc layout");
static_assert(offsetof(BitmapDesc, colorCount) == 0x24, "BitmapDesc layout");
static_assert(offsetof(BitmapDesc, palette) == 0x28, "BitmapDesc layout");
static_assert(offsetof(BitmapDesc, rowOrigin) == 0x2c, "BitmapDesc layout");
static_assert(offsetof(BitmapDesc, colorOrder) == 0x30, "BitmapDesc layout");
static_assert(sizeof(BitmapDesc) == 0x34, "BitmapDesc layout");

static_assert(offsetof(LoadRequest, fileName) == 0x00, "LoadRequest layout");
static_assert(offsetof(LoadRequest, bitmap) == 0x04, "LoadRequest layout");
static_assert(offsetof(LoadRequest, rowCallback) == 0x08, "LoadRequest layout");
static_assert(offsetof(LoadRequest, userData) == 0x0c, "LoadRequest layout");
static_assert(offsetof(LoadRequest, info) == 0x58, "LoadRequest layout");
static_assert(sizeof(LoadRequest) == 0x5c, "LoadRequest layout");
#endif

// The exported entry points. Each takes one pointer and returns a result code.
extern "C" {
int32_t FLT_STDCALL fltInfo(InfoRequest* request);
int32_t FLT_STDCALL fltLoad(LoadRequest* request);
int32_t FLT_STDCALL fltSave(void* request);
int32_t FLT_STDCALL fltGetRes(ResRequest* request);
int32_t FLT_STDCALL fltEnumDimensions(EnumDimRequest* request);
int32_t FLT_STDCALL fltGetDimension(DimRequest* request);
}

#endif  // PCDFILTER_PLUGIN_FILTER_API_H_
