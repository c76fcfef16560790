// The imaging kernel: memory blocks, bitmap storage and palette objects on
// the process heap, with counts of what is outstanding.
#include "tarnkern/tarnkern.h"

#include <string.h>

#include "common/live_set.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <stdlib.h>
#endif

// Handles and block addresses travel as 32-bit values.
static_assert(sizeof(void*) == 4, "the kernel is a 32-bit component");

namespace {

// Largest block allocate hands out.
constexpr uint32_t kMaxBlockBytes = 0x7FFFFFF0u;

struct PaletteObject {
  int32_t count;
  uint8_t entries[kTkPaletteEntries * kTkPaletteEntryBytes];
};

// What is handed out and not yet given back: blocks and bitmap storage by
// their addresses, palettes by handles of their own, so that a palette
// handle kept after its release stays refused when a later palette takes
// the freed object's address. The counts are the sets' sizes.
struct BlockSet;
struct StorageSet;
struct PaletteSet;
common::LiveSet& Blocks() { return common::StaticLiveSet<BlockSet>(); }
common::LiveSet& BitmapStorage() { return common::StaticLiveSet<StorageSet>(); }
common::HandleSet& Palettes() { return common::StaticLiveSet<PaletteSet, common::HandleSet>(); }

// Zero-filled storage from the process heap, or null.
void* HeapTake(uint32_t size) {
#if defined(_WIN32)
  return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
#else
  return calloc(1, size);
#endif
}

void HeapGive(void* block) {
#if defined(_WIN32)
  HeapFree(GetProcessHeap(), 0, block);
#else
  free(block);
#endif
}

void* TakeBlock(uint32_t size) {
  if (size > kMaxBlockBytes) return nullptr;
  void* block = HeapTake(size != 0 ? size : 1);
  if (block == nullptr) return nullptr;
  if (!Blocks().Add(block)) {
    HeapGive(block);
    return nullptr;
  }
  return block;
}

bool IsBitmapDepth(int32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: return true;
    default: return false;
  }
}

void ClearStorageFields(TkBitmap* bitmap) {
  bitmap->pixels = nullptr;
  bitmap->stride = 0;
  bitmap->storageBytes = 0;
  bitmap->signature = 0;
  bitmap->reserved1c = 0;
}

}  // namespace

extern "C" {

void* FLT_STDCALL kernAllocate(uint32_t size) { return TakeBlock(size); }

// The kind argument (1 for a thread's block) selects nothing here: every
// block lives until it is released.
void* FLT_STDCALL kernAllocateBlock(uint32_t size, uint32_t /*kind*/) { return TakeBlock(size); }

int32_t FLT_STDCALL kernRelease(void* block) {
  if (block == nullptr || !Blocks().Remove(block)) return 0;
  HeapGive(block);
  return 1;
}

// Width, height and depth are written whatever happens, since the module
// relies on them; storage is given only for a size that makes sense, and
// its absence shows as a null `pixels`.
int32_t FLT_STDCALL kernInitBitmap(BitmapDesc* desc, int32_t width, int32_t height,
                                   int32_t bitsPerPixel) {
  TkBitmap* bitmap = AsTkBitmap(desc);
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  ClearStorageFields(bitmap);
  if (width <= 0 || height <= 0 || !IsBitmapDepth(bitsPerPixel)) return 0;

  const uint64_t stride = (static_cast<uint64_t>(width) * bitsPerPixel + 31) / 32 * 4;
  const uint64_t bytes = stride * static_cast<uint64_t>(height);
  if (bytes > kTkMaxStorageBytes) return 0;
  uint8_t* pixels = static_cast<uint8_t*>(HeapTake(static_cast<uint32_t>(bytes)));
  if (pixels == nullptr) return 0;
  if (!BitmapStorage().Add(pixels)) {
    HeapGive(pixels);
    return 0;
  }

  bitmap->pixels = pixels;
  bitmap->stride = static_cast<int32_t>(stride);
  bitmap->storageBytes = static_cast<uint32_t>(bytes);
  bitmap->signature = kTkBitmapSignature;
  return 1;
}

// The module passes 256 entries; a longer table keeps its first 256, and a
// count of 0 or less makes no palette.
uint32_t FLT_STDCALL kernCreatePalette(const uint8_t* colorTable, int32_t count) {
  if (colorTable == nullptr || count <= 0) return 0;
  const int32_t kept = count < static_cast<int32_t>(kTkPaletteEntries)
                           ? count
                           : static_cast<int32_t>(kTkPaletteEntries);
  PaletteObject* object = static_cast<PaletteObject*>(HeapTake(sizeof(PaletteObject)));
  if (object == nullptr) return 0;
  object->count = kept;
  memcpy(object->entries, colorTable, static_cast<size_t>(kept) * kTkPaletteEntryBytes);
  const uint32_t handle = Palettes().Add(object);
  if (handle == 0) HeapGive(object);
  return handle;
}

// Only storage that initialise bitmap handed out and nobody has freed is
// given back: a copy of a record whose storage went through another copy,
// or a record made up around some other memory, is refused.
int32_t FLT_STDCALL TkFreeBitmap(TkBitmap* bitmap) {
  if (bitmap == nullptr) return 0;
  const bool live = bitmap->signature == kTkBitmapSignature && bitmap->pixels != nullptr &&
                    BitmapStorage().Remove(bitmap->pixels);
  if (live) HeapGive(bitmap->pixels);
  ClearStorageFields(bitmap);
  return live ? 1 : 0;
}

int32_t FLT_STDCALL TkReadPalette(uint32_t palette, uint8_t* entries) {
  if (palette == 0 || entries == nullptr) return 0;
  const PaletteObject* object = static_cast<const PaletteObject*>(Palettes().Find(palette));
  if (object == nullptr) return 0;
  memcpy(entries, object->entries, sizeof(object->entries));
  return object->count;
}

int32_t FLT_STDCALL TkFreePalette(uint32_t palette) {
  if (palette == 0) return 0;
  void* object = Palettes().Remove(palette);
  if (object == nullptr) return 0;
  HeapGive(object);
  return 1;
}

void FLT_STDCALL TkGetCounts(TkCounts* counts) {
  if (counts == nullptr) return;
  counts->blocks = static_cast<int32_t>(Blocks().Count());
  counts->bitmaps = static_cast<int32_t>(BitmapStorage().Count());
  counts->palettes = static_cast<int32_t>(Palettes().Count());
}

}  // extern "C"
