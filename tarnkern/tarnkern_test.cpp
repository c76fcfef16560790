// The kernel's services as the module and the host use them: natively on
// the static library, under wine through TARNKERN.dll's ordinals and names.
#include "tarnkern/tarnkern.h"

#include <string.h>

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
