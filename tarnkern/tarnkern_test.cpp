// The kernel's services as the module and the host use them: natively on
// the static library, under wine through TARNKERN.dll's ordinals and names.
#include "tarnkern/tarnkern.h"

#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TkCounts Counts() {
  TkCounts counts{};
  TkGetCounts(&counts);
  return counts;
}

TEST(KernelBlocks, AllocateGivesZeroedWritableBlocksAndReleaseBalances) {
  const TkCounts before = Counts();
  uint8_t* a = static_cast<uint8_t*>(kernAllocate(1000));
  uint8_t* b = static_cast<uint8_t*>(kernAllocate(1));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(a[i], 0) << i;
  memset(a, 0xAB, 1000);
  EXPECT_EQ(Counts().blocks, before.blocks + 2);
  EXPECT_EQ(kernRelease(a), 1);
  EXPECT_EQ(kernRelease(b), 1);
  EXPECT_EQ(Counts().blocks, before.blocks);
}

TEST(KernelBlocks, ThreadBlockHoldsAnInt32UntilReleased) {
  const TkCounts before = Counts();
  int32_t* block = static_cast<int32_t*>(kernAllocateBlock(kThreadBlockSize, kThreadBlockKind));
  ASSERT_NE(block, nullptr);
  *block = -123456;
  EXPECT_EQ(*block, -123456);
  EXPECT_EQ(Counts().blocks, before.blocks + 1);
  EXPECT_EQ(kernRelease(block), 1);
  EXPECT_EQ(Counts().blocks, before.blocks);
}

TEST(KernelBlocks, ReleaseRefusesWhatIsNotALiveBlock) {
  const TkCounts before = Counts();
  uint8_t* block = static_cast<uint8_t*>(kernAllocate(64));
  ASSERT_NE(block, nullptr);
  int32_t notABlock[4] = {};
  EXPECT_EQ(kernRelease(nullptr), 0);
  EXPECT_EQ(kernRelease(block + 16), 0);  // inside a block, not its start
  EXPECT_EQ(kernRelease(&notABlock[2]), 0);
  EXPECT_EQ(Counts().blocks, before.blocks + 1);
  EXPECT_EQ(kernRelease(block), 1);
  EXPECT_EQ(Counts().blocks, before.blocks);
  // A second release of the same block is refused and changes no count.
  EXPECT_EQ(kernRelease(block), 0);
  EXPECT_EQ(Counts().blocks, before.blocks);
}

TEST(KernelBlocks, ImpossibleSizeGivesNullAndCountsNothing) {
  const TkCounts before = Counts();
  EXPECT_EQ(kernAllocate(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(kernAllocateBlock(0xFFFFFFF9u, 1), nullptr);
  EXPECT_EQ(Counts().blocks, before.blocks);
}

TEST(KernelBlocks, CountsStayBalancedAcrossThreads) {
  const TkCounts before = Counts();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        void* block = kernAllocate(64);
        if (block != nullptr) kernRelease(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Counts().blocks, before.blocks);
}

struct BitmapCase {
  int32_t width, height, bitsPerPixel;
  int32_t stride;
};

TEST(KernelBitmap, InitialiseFillsOurFieldsAndLeavesTheModulesAlone) {
  const BitmapCase cases[] = {
      {96, 64, 8, 96}, {96, 64, 24, 288}, {3, 2, 24, 12}, {33, 1, 1, 8},
      {5, 3, 4, 4},    {7, 1, 16, 16},    {1, 1, 32, 4},  {3072, 2048, 24, 9216},
  };
  for (const BitmapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bitsPerPixel);
    const TkCounts before = Counts();
    TkBitmap bitmap{};
    bitmap.flags = 0x11;
    bitmap.colorCount = 0x22;
    bitmap.palette = 0x33;
    bitmap.rowOrigin = 0x44;
    bitmap.colorOrder = 0x55;
    EXPECT_EQ(kernInitBitmap(AsBitmapDesc(&bitmap), c.width, c.height, c.bitsPerPixel), 1);
    EXPECT_EQ(bitmap.width, c.width);
    EXPECT_EQ(bitmap.height, c.height);
    EXPECT_EQ(bitmap.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(bitmap.stride, c.stride);
    EXPECT_EQ(bitmap.storageBytes, static_cast<uint32_t>(c.stride) * c.height);
    EXPECT_EQ(bitmap.signature, kTkBitmapSignature);
    ASSERT_NE(bitmap.pixels, nullptr);
    EXPECT_EQ(bitmap.pixels[0], 0);
    EXPECT_EQ(bitmap.pixels[bitmap.storageBytes - 1], 0);
    bitmap.pixels[bitmap.storageBytes - 1] = 0xFF;  // the whole size is ours to write
    EXPECT_EQ(bitmap.flags, 0x11);
    EXPECT_EQ(bitmap.colorCount, 0x22);
    EXPECT_EQ(bitmap.palette, 0x33u);
    EXPECT_EQ(bitmap.rowOrigin, 0x44);
    EXPECT_EQ(bitmap.colorOrder, 0x55);
    EXPECT_EQ(Counts().bitmaps, before.bitmaps + 1);

    EXPECT_EQ(TkFreeBitmap(&bitmap), 1);
    EXPECT_EQ(bitmap.pixels, nullptr);
    EXPECT_EQ(bitmap.signature, 0u);
    EXPECT_EQ(TkFreeBitmap(&bitmap), 0);
    EXPECT_EQ(Counts().bitmaps, before.bitmaps);
  }
}

TEST(KernelBitmap, RefusedSizesStillReportWidthAndHeightButGiveNoStorage) {
  const BitmapCase cases[] = {
      {0, 64, 24, 0}, {96, 0, 24, 0}, {-1, 64, 8, 0},          {96, -64, 8, 0},
      {96, 64, 2, 0}, {96, 64, 0, 0}, {100000, 100000, 32, 0},
  };
  for (const BitmapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bitsPerPixel);
    const TkCounts before = Counts();
    TkBitmap bitmap{};
    EXPECT_EQ(kernInitBitmap(AsBitmapDesc(&bitmap), c.width, c.height, c.bitsPerPixel), 0);
    EXPECT_EQ(bitmap.width, c.width);
    EXPECT_EQ(bitmap.height, c.height);
    EXPECT_EQ(bitmap.pixels, nullptr);
    EXPECT_EQ(bitmap.storageBytes, 0u);
    EXPECT_EQ(bitmap.signature, 0u);
    EXPECT_EQ(TkFreeBitmap(&bitmap), 0);
    EXPECT_EQ(Counts().bitmaps, before.bitmaps);
  }
}

// A record that does not hold live storage of the kernel's is refused, and
// nothing is freed: a copy whose storage went through the original, storage
// given twice, and records made up around other memory.
TEST(KernelBitmap, FreeRefusesStorageThatIsNotLive) {
  const TkCounts before = Counts();
  TkBitmap original{};
  ASSERT_EQ(kernInitBitmap(AsBitmapDesc(&original), 96, 64, 24), 1);
  TkBitmap copy = original;
  EXPECT_EQ(TkFreeBitmap(&original), 1);
  EXPECT_EQ(Counts().bitmaps, before.bitmaps);
  EXPECT_EQ(TkFreeBitmap(&copy), 0) << "the copy's storage was freed through the original";
  EXPECT_EQ(copy.pixels, nullptr);
  EXPECT_EQ(Counts().bitmaps, before.bitmaps);

  // Made up around a kernel block, and around the inside of live storage:
  // neither is freed, and both stay usable by their owners.
  uint8_t* block = static_cast<uint8_t*>(kernAllocate(4096));
  ASSERT_NE(block, nullptr);
  TkBitmap live{};
  ASSERT_EQ(kernInitBitmap(AsBitmapDesc(&live), 16, 16, 8), 1);
  for (uint8_t* pixels : {block, live.pixels + 16}) {
    TkBitmap madeUp{};
    madeUp.pixels = pixels;
    madeUp.stride = 64;
    madeUp.width = madeUp.height = 16;
    madeUp.bitsPerPixel = 32;
    madeUp.storageBytes = 1024;
    madeUp.signature = kTkBitmapSignature;
    EXPECT_EQ(TkFreeBitmap(&madeUp), 0);
    EXPECT_EQ(Counts().bitmaps, before.bitmaps + 1);
  }
  memset(block, 0x5A, 4096);
  memset(live.pixels, 0x5A, live.storageBytes);
  EXPECT_EQ(kernRelease(block), 1);
  EXPECT_EQ(TkFreeBitmap(&live), 1);
  EXPECT_EQ(Counts().blocks, before.blocks);
  EXPECT_EQ(Counts().bitmaps, before.bitmaps);
}

// Many of each kind live at once (past the first growth of every set),
// given back in a scrambled order: each release succeeds once, a second is
// refused, and the counts come back to where they were.
TEST(KernelCounts, ManyLiveAtOnceReleasedInAnyOrder) {
  constexpr int kEach = 40;
  const TkCounts before = Counts();
  uint8_t table[4 * 4] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  std::vector<void*> blocks;
  std::vector<TkBitmap> bitmaps(kEach);
  std::vector<uint32_t> palettes;
  for (int i = 0; i < kEach; ++i) {
    blocks.push_back(kernAllocate(static_cast<uint32_t>(8 + i)));
    ASSERT_NE(blocks.back(), nullptr);
    ASSERT_EQ(kernInitBitmap(AsBitmapDesc(&bitmaps[i]), 8 + i, 2, 8), 1);
    table[0] = static_cast<uint8_t>(i);
    palettes.push_back(kernCreatePalette(table, 4));
    ASSERT_NE(palettes.back(), 0u);
  }
  EXPECT_EQ(Counts().blocks, before.blocks + kEach);
  EXPECT_EQ(Counts().bitmaps, before.bitmaps + kEach);
  EXPECT_EQ(Counts().palettes, before.palettes + kEach);

  std::vector<int> order(kEach);
  for (int i = 0; i < kEach; ++i) order[i] = i;
  std::mt19937 rng(18);
  std::shuffle(order.begin(), order.end(), rng);
  uint8_t back[256 * 4];
  for (int k = 0; k < kEach; ++k) {
    const int i = order[k];
    SCOPED_TRACE(testing::Message() << "release " << k << ", item " << i);
    EXPECT_EQ(TkReadPalette(palettes[i], back), 4);
    EXPECT_EQ(back[0], i) << "each handle reads its own palette";
    TkBitmap copy = bitmaps[i];
    EXPECT_EQ(kernRelease(blocks[i]), 1);
    EXPECT_EQ(kernRelease(blocks[i]), 0);
    EXPECT_EQ(TkFreeBitmap(&bitmaps[i]), 1);
    EXPECT_EQ(TkFreeBitmap(&copy), 0);
    EXPECT_EQ(TkFreePalette(palettes[i]), 1);
    EXPECT_EQ(TkFreePalette(palettes[i]), 0);
    EXPECT_EQ(TkReadPalette(palettes[i], back), 0);
  }
  EXPECT_EQ(Counts().blocks, before.blocks);
  EXPECT_EQ(Counts().bitmaps, before.bitmaps);
  EXPECT_EQ(Counts().palettes, before.palettes);
}

TEST(KernelPalette, ReadsBackTheEntriesItWasMadeFrom) {
  const TkCounts before = Counts();
  uint8_t table[256 * 4];
  for (int i = 0; i < 256; ++i) {
    table[i * 4 + 0] = static_cast<uint8_t>(i);
    table[i * 4 + 1] = static_cast<uint8_t>(255 - i);
    table[i * 4 + 2] = static_cast<uint8_t>(i * 7);
    table[i * 4 + 3] = 0;
  }
  const uint32_t palette = kernCreatePalette(table, 256);
  ASSERT_NE(palette, 0u);
  EXPECT_EQ(Counts().palettes, before.palettes + 1);
  uint8_t back[256 * 4];
  memset(back, 0xEE, sizeof(back));
  EXPECT_EQ(TkReadPalette(palette, back), 256);
  EXPECT_EQ(memcmp(back, table, sizeof(table)), 0);
  EXPECT_EQ(TkFreePalette(palette), 1);
  EXPECT_EQ(Counts().palettes, before.palettes);
  // A freed palette can be neither read nor freed again.
  EXPECT_EQ(TkReadPalette(palette, back), 0);
  EXPECT_EQ(TkFreePalette(palette), 0);
  EXPECT_EQ(Counts().palettes, before.palettes);
}

// A palette's handle is never handed out again: one kept after its palette
// was freed is refused even when a later palette takes the freed object's
// place, and it reaches neither that palette's entries nor its release.
TEST(KernelPalette, FreedHandleStaysRefusedWhenItsMemoryIsReused) {
  const TkCounts before = Counts();
  uint8_t first[4] = {1, 1, 1, 0}, later[4] = {2, 2, 2, 0};
  std::set<uint32_t> seen;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const uint32_t stale = kernCreatePalette(first, 1);
    ASSERT_NE(stale, 0u);
    EXPECT_TRUE(seen.insert(stale).second) << "handle " << stale << " handed out twice";
    ASSERT_EQ(TkFreePalette(stale), 1);
    const uint32_t current = kernCreatePalette(later, 1);
    ASSERT_NE(current, 0u);
    EXPECT_TRUE(seen.insert(current).second) << "handle " << current << " handed out twice";
    uint8_t back[256 * 4] = {};
    EXPECT_EQ(TkReadPalette(stale, back), 0);
    EXPECT_EQ(back[0], 0) << "nothing written through the freed handle";
    EXPECT_EQ(TkFreePalette(stale), 0);
    EXPECT_EQ(TkReadPalette(current, back), 1);
    EXPECT_EQ(back[0], 2);
    EXPECT_EQ(TkFreePalette(current), 1);
  }
  EXPECT_EQ(Counts().palettes, before.palettes);
}

TEST(KernelPalette, CountsBelowAndAbove256) {
  uint8_t table[300 * 4];
  for (size_t i = 0; i < sizeof(table); ++i) table[i] = static_cast<uint8_t>(i | 1);
  uint8_t back[256 * 4];

  const uint32_t shortPalette = kernCreatePalette(table, 16);
  ASSERT_NE(shortPalette, 0u);
  memset(back, 0xEE, sizeof(back));
  EXPECT_EQ(TkReadPalette(shortPalette, back), 16);
  EXPECT_EQ(memcmp(back, table, 16 * 4), 0);
  EXPECT_EQ(back[16 * 4], 0);  // entries past the count read as zeros
  EXPECT_EQ(back[255 * 4 + 3], 0);
  EXPECT_EQ(TkFreePalette(shortPalette), 1);

  const uint32_t longPalette = kernCreatePalette(table, 300);
  ASSERT_NE(longPalette, 0u);
  EXPECT_EQ(TkReadPalette(longPalette, back), 256);
  EXPECT_EQ(memcmp(back, table, sizeof(back)), 0);
  EXPECT_EQ(TkFreePalette(longPalette), 1);
}

TEST(KernelPalette, NoPaletteForAnEmptyTableAndPaletteZeroIsHarmless) {
  const TkCounts before = Counts();
  uint8_t table[4] = {1, 2, 3, 0};
  EXPECT_EQ(kernCreatePalette(table, 0), 0u);
  EXPECT_EQ(kernCreatePalette(table, -5), 0u);
  EXPECT_EQ(kernCreatePalette(nullptr, 256), 0u);
  uint8_t back[256 * 4] = {};
  EXPECT_EQ(TkReadPalette(0, back), 0);
  EXPECT_EQ(TkFreePalette(0), 0);
  EXPECT_EQ(Counts().palettes, before.palettes);
}

}  // namespace
