// fltLoad: prepares the host's bitmap through the imaging kernel and hands
// the image to the host's RowCallback one row at a time, each row where the
// Photo CD library put it. Upright images come in bands of at most 64 KiB of
// row data read into one buffer of ours; orientations with the whole-image
// bit are read as one decoded image in global memory.
//
// Every resource taken here (the file, the band buffer, the decoded image
// and its lock) is given back before the call returns, by the one finishing
// step of its path (Refuse, FinishBands, FinishWholeImage), which holds the
// path's order. What preparation wrote into the BitmapDesc stays with the
// host.
#include <string.h>

#include "platform/imaging_kernel.h"
#include "platform/pcd_library.h"
#include "platform/pcd_palette.h"
#include "platform/win32_api.h"
#include "plugin/filter_api.h"
#include "plugin/thread_store.h"

namespace {

constexpr int32_t kPaletteEntries = pcd_palette::kEntries;
constexpr int32_t kColorTableBytes = pcd_palette::kEntryBytes * kPaletteEntries;
// One band read asks for at most this much row data.
constexpr int32_t kMaxBandBytes = 65536;
// The band buffer gives every row room for 4-byte pixels and 4 spare pixels,
// whatever the image's depth.
constexpr int64_t kBandPixelBytes = 4;
constexpr int64_t kBandSparePixels = 4;
// BandRect coordinates are signed 16-bit.
constexpr int32_t kMaxRectCoordinate = 32767;

// What one call works with. The image's and the bitmap's dimensions are read
// once, so a callback that changes a record cannot make the loader run past
// its band buffer or the decoded image.
struct LoadCall {
  LoadRequest* request;
  PcdHandle file;
  int32_t width;         // ImageInfo.width
  int32_t height;        // ImageInfo.height: the number of rows delivered
  int32_t bitsPerPixel;  // ImageInfo.bitsPerPixel: 8, 24 or 32
  int32_t bytesPerRow;   // stride of the library's rows, from ImageInfo.width
  int32_t bitmapHeight;  // BitmapDesc.height after initialisation
};

bool IsBitmapDepth(int32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// 1, 3 or 4 for the depths the loader accepts; 0 for any other.
int32_t BytesPerPixel(int32_t bits) {
  switch (bits) {
    case 8: return 1;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

// Fills the colour table (blue, green, red, 0 per entry) for the 8-bit data
// formats and returns the number of entries; 0 for 24-bit formats.
int32_t FillColorTable(int32_t format, uint8_t* table) {
  if (format != PCD_FORMAT_GREY8 && format != PCD_FORMAT_PALETTE8) return 0;
  pcd_palette::FillColourEntries(format == PCD_FORMAT_GREY8, table);
  return kPaletteEntries;
}

// Size of the band buffer for `rows` rows of the larger of the two widths;
// false when it does not fit in 32 bits.
bool BandBufferSize(int32_t rows, int32_t imageWidth, int32_t bitmapWidth, uint32_t* size) {
  const int64_t width = imageWidth > bitmapWidth ? imageWidth : bitmapWidth;
  const int64_t bytes = kBandPixelBytes * rows * (width + kBandSparePixels);
  if (bytes > static_cast<int64_t>(UINT32_MAX)) return false;
  *size = static_cast<uint32_t>(bytes);
  return true;
}

// Calls the host's callback for row `index`; returns what it returned.
int32_t DeliverRow(const LoadCall& call, const uint8_t* row, int32_t index) {
  int32_t flags = ROWFLAG_ALWAYS;
  if (index == 0) flags |= ROWFLAG_FIRST;
  if (index + 1 == call.bitmapHeight) flags |= ROWFLAG_LAST;
  LoadRequest* request = call.request;
  return request->rowCallback(request->info, request->bitmap, row, flags, index, 1,
                              request->userData);
}

// Before the read path is chosen: the file is all there is to give back.
int32_t Refuse(const LoadCall& call, int32_t result) {
  pcdClose(call.file);
  return result;
}

// The whole-image path's finishing step: the lock (when taken), the decoded
// image (when the library handed one over), then the file.
int32_t FinishWholeImage(const LoadCall& call, PcdImageHandle image, bool locked, int32_t result) {
  if (locked) GlobalUnlock(image);
  if (image != nullptr) pcdReleaseWholeImage(image);
  pcdClose(call.file);
  return result;
}

uint32_t Le32At(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Whether the decoded block of `blockBytes` bytes (at least a header) holds
// every row the call hands out: its header states at least the described
// width and height, and the block has room for the header, the colour
// entries the header counts and `height` rows at the described stride. A
// library that decoded less than ImageInfo describes would otherwise make
// the loader hand the callback rows past the end of the block.
bool HoldsDescribedRows(const LoadCall& call, const uint8_t* block, SIZE_T blockBytes) {
  const int32_t decodedWidth = static_cast<int32_t>(Le32At(block + kDibWidthOffset));
  const int32_t decodedHeight = static_cast<int32_t>(Le32At(block + kDibHeightOffset));
  // A negative height is a bitmap stored top row first; its rows are as many.
  const int64_t decodedRows = decodedHeight < 0 ? -int64_t{decodedHeight} : decodedHeight;
  if (decodedWidth < call.width || decodedRows < call.height) return false;
  const uint64_t needed = uint64_t{kDibHeaderBytes} +
                          4 * uint64_t{Le32At(block + kDibColorCountOffset)} +
                          uint64_t(uint32_t(call.height)) * uint32_t(call.bytesPerRow);
  return needed <= blockBytes;
}

// Whole-image path: the library decodes the picture into one packed DIB in
// global memory; rows are delivered in the order it stores them.
int32_t LoadWholeImage(const LoadCall& call, BandRect* rect) {
  rect->bottom = static_cast<int16_t>(call.height);
  PcdImageHandle image = nullptr;
  if (!PcdSucceeded(pcdReadWholeImage(call.file, rect, &image))) {
    return FinishWholeImage(call, nullptr, false, FLT_ERR_NO_MEMORY);
  }
  const uint8_t* block = static_cast<const uint8_t*>(GlobalLock(image));
  if (block == nullptr) return FinishWholeImage(call, image, false, FLT_ERR_NO_MEMORY);
  const SIZE_T blockBytes = GlobalSize(image);
  if (blockBytes < kDibHeaderBytes) return FinishWholeImage(call, image, true, FLT_ERR_FILE_READ);
  // The library decodes at the file's own depth (8 or 24 bits), which the
  // host's description need not share: 32 is accepted, and an 8-bit file may
  // be described as 24-bit. Rows are stepped at the described depth, so any
  // other is refused; a shallower image would hand the callback rows past
  // the end of the block.
  uint16_t decodedBits;
  memcpy(&decodedBits, block + kDibBitCountOffset, sizeof decodedBits);
  if (decodedBits != call.bitsPerPixel) {
    return FinishWholeImage(call, image, true, FLT_ERR_FILE_BPP);
  }
  if (!HoldsDescribedRows(call, block, blockBytes)) {
    return FinishWholeImage(call, image, true, FLT_ERR_FILE_READ);
  }
  // The header counts the 4-byte colour entries between it and the pixels.
  const uint8_t* pixels = block + kDibHeaderBytes + 4u * Le32At(block + kDibColorCountOffset);
  int32_t result = FLT_SUCCESS;
  for (int32_t r = 0; r < call.height && result == FLT_SUCCESS; ++r) {
    result = DeliverRow(call, pixels + static_cast<uint32_t>(r) * call.bytesPerRow, r);
  }
  return FinishWholeImage(call, image, true, result);
}

// The band path's finishing step. After the last row the buffer goes back
// before the file is closed; a load that stops early (no buffer, a refused
// read, the callback's stop) closes the file first.
int32_t FinishBands(const LoadCall& call, uint8_t* buffer, int32_t result) {
  if (result == FLT_SUCCESS) {
    kernRelease(buffer);
    pcdClose(call.file);
  } else {
    pcdClose(call.file);
    if (buffer != nullptr) kernRelease(buffer);
  }
  return result;
}

// Moves `rect` from the band just read to the next one, `rowsPerBand` rows
// further down and never past `height`, in the rectangle's 16-bit values.
// `top` and `bottom` are the values the read was given; returns its row count.
int32_t NextBand(BandRect* rect, int32_t top, int32_t bottom, int32_t rowsPerBand, int32_t height) {
  rect->top = static_cast<int16_t>(top + rowsPerBand);
  rect->bottom =
      static_cast<int16_t>(height - rowsPerBand >= bottom ? bottom + rowsPerBand : height);
  return bottom - top;
}

// Band path: bands of rows read into one buffer, each band's rows delivered
// from its top row down. The library stores a band's bottom row first.
int32_t LoadInBands(const LoadCall& call, BandRect* rect, int32_t rowsPerBand,
                    uint32_t bufferSize) {
  rect->bottom = static_cast<int16_t>(rowsPerBand);
  uint8_t* buffer = static_cast<uint8_t*>(kernAllocate(bufferSize));
  if (buffer == nullptr) return FinishBands(call, nullptr, FLT_ERR_NO_MEMORY);
  int32_t pending = 0;  // rows of the current band not yet delivered
  for (int32_t r = 0; r < call.height; ++r) {
    if (pending == 0) {
      const int32_t top = rect->top;
      const int32_t bottom = rect->bottom;
      if (!PcdSucceeded(pcdReadBand(call.file, rect, buffer, call.bytesPerRow))) {
        return FinishBands(call, buffer, FLT_ERR_FILE_READ);
      }
      pending = NextBand(rect, top, bottom, rowsPerBand, call.height);
    }
    --pending;
    const int32_t result =
        DeliverRow(call, buffer + static_cast<uint32_t>(pending) * call.bytesPerRow, r);
    if (result != FLT_SUCCESS) return FinishBands(call, buffer, result);
  }
  return FinishBands(call, buffer, FLT_SUCCESS);
}

}  // namespace

extern "C" int32_t FLT_STDCALL fltLoad(LoadRequest* request) {
  const int32_t* selected = LookupSelectedResolution();
  BitmapDesc* bitmap = request->bitmap;
  const int32_t entryColorOrder = bitmap->colorOrder;
  uint8_t colorTable[kColorTableBytes];
  memset(colorTable, 0, sizeof colorTable);
  const ImageInfo* info = request->info;
  const int32_t width = info->width;
  const int32_t height = info->height;
  const int32_t bitsPerPixel = info->bitsPerPixel;

  if (!IsBitmapDepth(bitmap->bitsPerPixel)) return FLT_ERR_BITMAP_BPP;

  LoadCall call = {};
  call.request = request;
  if (!PcdSucceeded(pcdOpen(request->fileName, &call.file))) return FLT_ERR_FILE_OPEN;

  int32_t format = 0;
  int32_t orientation = 0;
  if (!PcdSucceeded(pcdSelectResolution(call.file, ReadSelectedResolution(selected))) ||
      !PcdSucceeded(pcdQueryFormat(call.file, &format)) ||
      !PcdSucceeded(pcdQueryOrientation(call.file, &orientation)) ||
      !PcdSucceeded(pcdSetOrientation(call.file, orientation))) {
    return Refuse(call, FLT_ERR_FILE_READ);
  }
  const int32_t colorCount = FillColorTable(format, colorTable);

  const int32_t bytesPerPixel = BytesPerPixel(bitsPerPixel);
  if (bytesPerPixel == 0) return Refuse(call, FLT_ERR_FILE_BPP);
  // A description no Photo CD image has: rows that a BandRect cannot name or
  // that do not fit one band read.
  if (width <= 0 || width > kMaxRectCoordinate || height < 0 || height > kMaxRectCoordinate ||
      width * bytesPerPixel > kMaxBandBytes) {
    return Refuse(call, FLT_ERR_FILE_READ);
  }
  call.width = width;
  call.height = height;
  call.bitsPerPixel = bitsPerPixel;
  call.bytesPerRow = width * bytesPerPixel;

  if ((bitmap->flags & BITMAP_FLAG_INITIALISED) == 0) {
    kernInitBitmap(bitmap, width, height, bitsPerPixel);
  }
  const int32_t bitmapWidth = bitmap->width;
  call.bitmapHeight = bitmap->height;

  const bool wholeImage = (orientation & PCD_ORIENTATION_WHOLE_IMAGE_BIT) != 0;
  int32_t rowsPerBand = 0;
  uint32_t bandBufferSize = 0;
  if (!wholeImage) {
    // The buffer is sized from the count before the cap, so it is the same
    // for every image of a width. Only a bitmap width far beyond the image's,
    // which the host can set when it initialises the bitmap itself, can make
    // the size overflow; that is refused before the loader writes into the
    // bitmap.
    rowsPerBand = kMaxBandBytes / call.bytesPerRow;
    if (!BandBufferSize(rowsPerBand, width, bitmapWidth, &bandBufferSize)) {
      return Refuse(call, FLT_ERR_NO_MEMORY);
    }
    if (height < rowsPerBand) rowsPerBand = height;
  }

  if (colorCount != 0) {
    bitmap->colorCount = colorCount;
    bitmap->palette = kernCreatePalette(colorTable, colorCount);
  }
  // A colour order the host chose (0 or 1) is kept, also over whatever the
  // kernel's initialisation put there; any other value follows the depth.
  bitmap->colorOrder = (entryColorOrder == 0 || entryColorOrder == 1) ? entryColorOrder
                       : bitsPerPixel > 8                             ? 1
                                                                      : 0;
  bitmap->rowOrigin = wholeImage ? ROW_ORIGIN_BOTTOM : ROW_ORIGIN_TOP;

  BandRect rect;
  rect.top = 0;
  rect.left = 0;
  rect.bottom = 0;
  rect.right = static_cast<int16_t>(width);
  return wholeImage ? LoadWholeImage(call, &rect)
                    : LoadInBands(call, &rect, rowsPerBand, bandBufferSize);
}
