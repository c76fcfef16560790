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

// The blocks and the palettes handed out and not yet given back; their
// counts are the sets' sizes.
struct BlockSet;
struct PaletteSet;
common::LiveSet& Blocks() { return common::StaticLiveSet<BlockSet>(); }
common::LiveSet& Palettes() { return common::StaticLiveSet<PaletteSet>(); }

// Bitmaps with live storage, which no set holds; changed on whatever thread
// calls.
int32_t g_bitmaps = 0;

void CountUp(int32_t* counter) { __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST); }
void CountDown(int32_t* counter) { __atomic_sub_fetch(counter, 1, __ATOMIC_SEQ_CST); }
int32_t CountOf(const int32_t* counter) { return __atomic_load_n(counter, __ATOMIC_SEQ_CST); }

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

PaletteObject* AsPalette(uint32_t palette) {
  return reinterpret_cast<PaletteObject*>(static_cast<uintptr_t>(palette));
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

  bitmap->pixels = pixels;
  bitmap->stride = static_cast<int32_t>(stride);
  bitmap->storageBytes = static_cast<uint32_t>(bytes);
  bitmap->signature = kTkBitmapSignature;
  CountUp(&g_bitmaps);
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
  if (!Palettes().Add(object)) {
    HeapGive(object);
    return 0;
  }
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
}

int32_t FLT_STDCALL TkFreeBitmap(TkBitmap* bitmap) {
  if (bitmap == nullptr) return 0;
  const bool live = bitmap->signature == kTkBitmapSignature && bitmap->pixels != nullptr;
  if (live) {
    HeapGive(bitmap->pixels);
    CountDown(&g_bitmaps);
  }
  ClearStorageFields(bitmap);
  return live ? 1 : 0;
}

int32_t FLT_STDCALL TkReadPalette(uint32_t palette, uint8_t* entries) {
  const PaletteObject* object = AsPalette(palette);
  if (object == nullptr || entries == nullptr || !Palettes().Contains(object)) return 0;
  memcpy(entries, object->entries, sizeof(object->entries));
  return object->count;
}

int32_t FLT_STDCALL TkFreePalette(uint32_t palette) {
  PaletteObject* object = AsPalette(palette);
  if (object == nullptr || !Palettes().Remove(object)) return 0;
  HeapGive(object);
  return 1;
}

void FLT_STDCALL TkGetCounts(TkCounts* counts) {
  if (counts == nullptr) return;
  counts->blocks = static_cast<int32_t>(Blocks().Count());
  counts->bitmaps = CountOf(&g_bitmaps);
  counts->palettes = static_cast<int32_t>(Palettes().Count());
}

}  // extern "C"
