// Our imaging kernel, TARNKERN.dll: the five services the module binds by
// ordinal (platform/imaging_kernel.h) and the few by-name functions through
// which a host reads and frees what the kernel made for it.
//
// The bitmap record. The host owns a TkBitmap and hands its address to the
// module as a BitmapDesc: TkBitmap keeps every field the module uses at the
// module's position, and puts the kernel's own fields in positions the
// module leaves to the host. initialise bitmap (ordinal 134) fills it in:
//
//   0x00 pixels        pixel storage, zero-filled, owned by the kernel until
//                      TkFreeBitmap; rows stored top row first (image row y
//                      starts at pixels + y * stride); null when the size was
//                      refused or memory ran out
//   0x04 stride        bytes from one stored row to the next: the row's bits
//                      rounded up to a whole number of 32-bit words
//   0x08 width         pixels per row, as given (always written)
//   0x0c height        rows, as given (always written)
//   0x10 bitsPerPixel  as given (always written)
//   0x14 storageBytes  size of the pixel storage: stride * height
//   0x18 signature     kTkBitmapSignature while the storage is live, else 0
//   0x1c reserved1c    written 0
//   0x20 flags .. 0x30 colorOrder: the module's fields, which the kernel
//                      neither reads nor writes
//
// A host zero-fills the record before its first use, and frees the storage
// with TkFreeBitmap before initialising the record again.
//
// The palette object that create palette (ordinal 163) returns, and the
// module stores in BitmapDesc.palette, is a handle of our own: 0 when no
// palette was made, else a value for TkReadPalette and TkFreePalette. No
// handle is handed out twice, so one kept after its palette was freed is
// refused, whatever palettes were made since.
#ifndef TARNKERN_TARNKERN_H_
#define TARNKERN_TARNKERN_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/callconv.h"
#include "platform/imaging_kernel.h"
#include "plugin/filter_api.h"

// Exports come from the .def file alone (host_exports.def and the module's
// five ordinals; a __declspec(dllexport) would add names of its own), so
// the declarations carry no attribute.
#define TK_API

enum : uint32_t {
  kTkBitmapSignature = 0x6D426B54u,  // "TkBm"
  kTkPaletteEntries = 256,           // entries a palette object holds at most
  kTkPaletteEntryBytes = 4,          // blue, green, red, 0
};

// Largest pixel storage initialise bitmap hands out. A Photo CD image at
// its largest is 3072 x 2048 x 4 bytes = 24 MiB; this leaves ample room and
// keeps every size well inside 32 bits.
constexpr uint32_t kTkMaxStorageBytes = 256u * 1024 * 1024;

struct TkBitmap {
  uint8_t* pixels;        // 0x00
  int32_t stride;         // 0x04
  int32_t width;          // 0x08
  int32_t height;         // 0x0c
  int32_t bitsPerPixel;   // 0x10
  uint32_t storageBytes;  // 0x14
  uint32_t signature;     // 0x18
  int32_t reserved1c;     // 0x1c
  int32_t flags;          // 0x20
  int32_t colorCount;     // 0x24
  uint32_t palette;       // 0x28
  int32_t rowOrigin;      // 0x2c
  int32_t colorOrder;     // 0x30
};

#if FLT_ABI32
static_assert(sizeof(TkBitmap) == sizeof(BitmapDesc), "TkBitmap is a BitmapDesc");
// Every field of the module's sits where BitmapDesc has it.
#define TK_AT_MODULE_PLACE(field) (offsetof(TkBitmap, field) == offsetof(BitmapDesc, field))
static_assert(TK_AT_MODULE_PLACE(width) && TK_AT_MODULE_PLACE(height) &&
                  TK_AT_MODULE_PLACE(bitsPerPixel) && TK_AT_MODULE_PLACE(flags) &&
                  TK_AT_MODULE_PLACE(colorCount) && TK_AT_MODULE_PLACE(palette) &&
                  TK_AT_MODULE_PLACE(rowOrigin) && TK_AT_MODULE_PLACE(colorOrder),
              "TkBitmap layout: the module's fields");
#undef TK_AT_MODULE_PLACE
// Our fields sit where BitmapDesc is reserved for the host.
static_assert(offsetof(TkBitmap, pixels) == offsetof(BitmapDesc, reserved00), "TkBitmap layout");
static_assert(offsetof(TkBitmap, storageBytes) == offsetof(BitmapDesc, reserved14),
              "TkBitmap layout");
static_assert(offsetof(TkBitmap, reserved1c) + 4 == offsetof(BitmapDesc, flags), "TkBitmap layout");
#endif

inline BitmapDesc* AsBitmapDesc(TkBitmap* bitmap) { return reinterpret_cast<BitmapDesc*>(bitmap); }
inline TkBitmap* AsTkBitmap(BitmapDesc* bitmap) { return reinterpret_cast<TkBitmap*>(bitmap); }

// What the kernel has handed out and not had back, for balance checks.
struct TkCounts {
  int32_t blocks;    // allocate and allocate block, minus release
  int32_t bitmaps;   // bitmaps with live storage
  int32_t palettes;  // palette objects not yet freed
};

extern "C" {
// Frees the storage of a bitmap that initialise bitmap filled and clears
// pixels, stride, storageBytes and signature. Returns 1 when storage was
// freed, 0 when the record held no storage of the kernel's that is still
// live: a second call, a copy of a record whose storage was freed through
// another copy, or a record made up around other memory frees nothing and
// changes no count.
TK_API int32_t FLT_STDCALL TkFreeBitmap(TkBitmap* bitmap);
// Copies the palette's entries (4 bytes each: blue, green, red, 0) to
// `entries`, which has room for kTkPaletteEntries of them, and returns how
// many the palette holds; entries past that count are written as zeros.
// Returns 0 (and writes nothing) for palette 0 and for a handle that is not
// a live palette (one already freed, or never made).
TK_API int32_t FLT_STDCALL TkReadPalette(uint32_t palette, uint8_t* entries);
// Frees a palette object. Returns 1, or 0 for palette 0 and for a handle
// that is not a live palette.
TK_API int32_t FLT_STDCALL TkFreePalette(uint32_t palette);
// The counts of what is outstanding right now.
TK_API void FLT_STDCALL TkGetCounts(TkCounts* counts);
}

#endif  // TARNKERN_TARNKERN_H_
