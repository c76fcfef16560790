// The library's overview exports (pcdDescribeOverview, pcdReadThumbnail),
// built twice like shim_test.cpp: natively against pcdlib32_native, and for
// win32 against the real PCDLIB32.dll under wine, the exports looked up by
// name as a host finds them. The overview is made of Image Pacs' own
// Base/16 images, so that each thumbnail must come out as its image's
// Base/16 does through the ten operations.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pac_fixture.h"
#include "pcdlib.h"
#include "platform/pcd_library.h"
#include "platform/win32_api.h"
#include "temp_file.h"

namespace {

struct OverviewExports {
  PcdDescribeOverviewFn describe;
  PcdReadThumbnailFn read;
  PcdSetThreadOptionsFn setOptions;
  PcdSetNextSourceFn setNextSource;
  PcdGetLastRefusalFn lastRefusal;
};

OverviewExports Exports() {
#if defined(_WIN32)
  HMODULE library = GetModuleHandleA("PCDLIB32.dll");
  if (library == nullptr) return {};
  auto find = [library](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
  };
  return {reinterpret_cast<PcdDescribeOverviewFn>(find(kPcdDescribeOverviewName)),
          reinterpret_cast<PcdReadThumbnailFn>(find(kPcdReadThumbnailName)),
          reinterpret_cast<PcdSetThreadOptionsFn>(find(kPcdSetThreadOptionsName)),
          reinterpret_cast<PcdSetNextSourceFn>(find(kPcdSetNextSourceName)),
          reinterpret_cast<PcdGetLastRefusalFn>(find(kPcdGetLastRefusalName))};
#else
  return {pcdDescribeOverview, pcdReadThumbnail, pcdSetThreadOptions, pcdSetNextSource,
          pcdGetLastRefusal};
#endif
}

using pcd_test::TempFile;

constexpr int kImages = 4;

// Image n: a Base-only Image Pac turned by rotation n, a pattern of its own.
std::vector<uint8_t> Image(int n) {
  return pcd_test::MakePac(
      static_cast<uint8_t>(n), [n](pcd::PlainLevel level, pcd_test::Plane plane, int x, int y) {
        return static_cast<uint8_t>(pcd_test::Pattern(level, plane, x, y) + 37 * n);
      });
}

// An overview of the images: their Base/16 bytes (sectors 4-21) as its
// thumbnails, each rotation byte with bits above the two that count set.
std::vector<uint8_t> Overview(int count) {
  std::vector<uint8_t> file(10240 + 36864 * static_cast<size_t>(count), 0);
  memcpy(&file[0], "PCD_OPA", 7);
  file[10] = 0;
  file[11] = static_cast<uint8_t>(count);
  for (int n = 0; n < count; ++n) {
    file[12 + n] = static_cast<uint8_t>(0xF0 | n % 4);
    const std::vector<uint8_t> image = Image(n % 4);
    memcpy(&file[10240 + 36864 * static_cast<size_t>(n)], &image[8192], 36864);
  }
  return file;
}

constexpr int kRoom = kPcdThumbnailSide * kPcdThumbnailSide * 3;

struct Read {
  PcdStatus status;
  PcdThumbnail facts;
  std::vector<uint8_t> pixels;  // rows of width x bytes per pixel, packed
};

Read ReadThumbnail(const char* name, int index) {
  Read r;
  memset(&r.facts, 0xAB, sizeof r.facts);
  r.facts.structBytes = sizeof r.facts;
  std::vector<uint8_t> room(kRoom, 0xCD);
  const int32_t stride = kPcdThumbnailSide * 3;
  r.status = Exports().read(name, index, &r.facts, room.data(), stride, kRoom);
  if (PcdSucceeded(r.status)) {
    const int rowBytes = r.facts.width * r.facts.bytesPerPixel;
    for (int y = 0; y < r.facts.height; ++y) {
      r.pixels.insert(r.pixels.end(), room.begin() + y * stride,
                      room.begin() + y * stride + rowBytes);
    }
  }
  return r;
}

bool SetOutput(int32_t output) {
  const PcdOptions options = {sizeof(PcdOptions), output, kPcdFromEnvironment, kPcdFromEnvironment};
  return PcdSucceeded(Exports().setOptions(output == 0 ? nullptr : &options));
}

// Each thumbnail comes out upright by its own rotation byte, in the
// thread's output format, exactly as its Image Pac's Base/16 does; an
// upright one as the ten operations read it at rung 1.
TEST(Overview, ThumbnailsAreTheirImagesBase16Upright) {
  const OverviewExports e = Exports();
  ASSERT_NE(e.describe, nullptr);
  ASSERT_NE(e.read, nullptr);
  TempFile overview("pcdlib_overview.pcd", Overview(kImages));
  PcdOverview facts;
  memset(&facts, 0xAB, sizeof facts);
  facts.structBytes = sizeof facts;
  ASSERT_TRUE(PcdSucceeded(e.describe(overview.Path(), &facts)));
  EXPECT_EQ(facts.stated, kImages);
  EXPECT_EQ(facts.thumbnails, kImages);
  EXPECT_EQ(facts.width, 192);
  EXPECT_EQ(facts.height, 128);

  const struct {
    int32_t output;
    int32_t format;
    int32_t bytesPerPixel;
  } outputs[] = {{kPcdOutputRgb24, PCD_FORMAT_RGB24, 3}, {kPcdOutputGrey8, PCD_FORMAT_GREY8, 1}};
  const int32_t orientations[kImages] = {0, 4, 5, 7};
  for (const auto& output : outputs) {
    ASSERT_TRUE(SetOutput(output.output));
    for (int n = 0; n < kImages; ++n) {
      SCOPED_TRACE("output " + std::to_string(output.output) + ", thumbnail " + std::to_string(n));
      TempFile image("pcdlib_overview_image.pcd", Image(n));
      const Read thumbnail = ReadThumbnail(overview.Path(), n);
      const Read base16 = ReadThumbnail(image.Path(), 0);
      ASSERT_TRUE(PcdSucceeded(thumbnail.status));
      ASSERT_TRUE(PcdSucceeded(base16.status));
      const bool portrait = n % 2 == 1;
      EXPECT_EQ(thumbnail.facts.width, portrait ? 128 : 192);
      EXPECT_EQ(thumbnail.facts.height, portrait ? 192 : 128);
      EXPECT_EQ(thumbnail.facts.orientation, orientations[n]);
      EXPECT_EQ(thumbnail.facts.format, output.format);
      EXPECT_EQ(thumbnail.facts.bytesPerPixel, output.bytesPerPixel);
      EXPECT_EQ(memcmp(&thumbnail.facts, &base16.facts, sizeof thumbnail.facts), 0);
      EXPECT_TRUE(thumbnail.pixels == base16.pixels);
      if (n != 0) continue;
      // Upright: rung 1 through the ten operations, whose bands come
      // bottom row first.
      PcdHandle h = 0;
      ASSERT_TRUE(PcdSucceeded(pcdOpen(image.Path(), &h)));
      ASSERT_TRUE(PcdSucceeded(pcdSelectResolution(h, 1)));
      const int rowBytes = 192 * output.bytesPerPixel;
      std::vector<uint8_t> band(static_cast<size_t>(rowBytes) * 128);
      BandRect rect = {0, 0, 128, 192};
      ASSERT_TRUE(PcdSucceeded(pcdReadBand(h, &rect, band.data(), rowBytes)));
      EXPECT_TRUE(PcdSucceeded(pcdClose(h)));
      for (int y = 0; y < 128; ++y) {
        ASSERT_EQ(memcmp(&thumbnail.pixels[static_cast<size_t>(y) * rowBytes],
                         &band[static_cast<size_t>(127 - y) * rowBytes], rowBytes),
                  0)
            << "row " << y;
      }
    }
  }
  ASSERT_TRUE(SetOutput(0));
}

// A disc member's overview, read through the host's byte source.
TEST(Overview, ThumbnailOfAHostsBytes) {
  const OverviewExports e = Exports();
  ASSERT_NE(e.setNextSource, nullptr);
  struct Held {
    std::vector<uint8_t> bytes = Overview(kImages);
    static uint32_t FLT_CDECL ReadAt(void* context, uint32_t low, uint32_t, void* out, uint32_t n) {
      const std::vector<uint8_t>& bytes = static_cast<Held*>(context)->bytes;
      if (low >= bytes.size()) return 0;
      const uint32_t got = std::min<uint32_t>(n, static_cast<uint32_t>(bytes.size() - low));
      memcpy(out, bytes.data() + low, got);
      return got;
    }
  } held;
  TempFile overview("pcdlib_overview_source.pcd", held.bytes);
  const PcdByteSource source = {sizeof(PcdByteSource), static_cast<uint32_t>(held.bytes.size()), 0,
                                &held, Held::ReadAt};
  constexpr char kName[] = "disc.cue|PHOTO_CD/OVERVIEW.PCD";
  ASSERT_TRUE(PcdSucceeded(e.setNextSource(kName, &source)));
  const Read fromSource = ReadThumbnail(kName, 3);
  ASSERT_TRUE(PcdSucceeded(fromSource.status));
  EXPECT_TRUE(fromSource.pixels == ReadThumbnail(overview.Path(), 3).pixels);
  EXPECT_FALSE(PcdSucceeded(ReadThumbnail(kName, 3).status));  // the source is used up
}

// What cannot be read is refused with the record as it was and a reason;
// a cut overview holds the thumbnails before the cut.
TEST(Overview, Refusals) {
  const OverviewExports e = Exports();
  ASSERT_NE(e.read, nullptr);
  std::vector<uint8_t> cutBytes = Overview(kImages);
  cutBytes.pop_back();
  TempFile cut("pcdlib_overview_cut.pcd", cutBytes);
  std::vector<uint8_t> claimBytes = Overview(2);
  claimBytes[11] = 9;  // says 9, holds 2
  TempFile claims("pcdlib_overview_claims.pcd", claimBytes);
  TempFile image("pcdlib_overview_pac.pcd", Image(0));
  TempFile other("pcdlib_overview_other.pcd", std::vector<uint8_t>(60000, 7));
  const std::vector<uint8_t> empty = Overview(0);
  TempFile header("pcdlib_overview_header.pcd",
                  std::vector<uint8_t>(empty.begin(), empty.begin() + 9));

  PcdOverview facts;
  facts.structBytes = sizeof facts;
  ASSERT_TRUE(PcdSucceeded(e.describe(cut.Path(), &facts)));
  EXPECT_EQ(facts.stated, kImages);
  EXPECT_EQ(facts.thumbnails, kImages - 1);
  ASSERT_TRUE(PcdSucceeded(e.describe(claims.Path(), &facts)));
  EXPECT_EQ(facts.stated, 9);
  EXPECT_EQ(facts.thumbnails, 2);
  EXPECT_TRUE(PcdSucceeded(ReadThumbnail(cut.Path(), kImages - 2).status));
  for (const char* name : {image.Path(), other.Path(), header.Path(), "pcdlib_overview_none.pcd"}) {
    facts.structBytes = sizeof facts;
    EXPECT_FALSE(PcdSucceeded(e.describe(name, &facts))) << name;
  }
  facts.structBytes = sizeof facts - 1;
  EXPECT_FALSE(PcdSucceeded(e.describe(cut.Path(), &facts)));

  const struct {
    const char* what;
    const char* file;
    int32_t index;
    int32_t stride;
    uint32_t bytes;
    uint32_t structBytes;
    bool buffer;
    const char* reason;  // a part of the reason given
  } rows[] = {
      {"past the cut", cut.Path(), kImages - 1, 576, kRoom, sizeof(PcdThumbnail), true, "not held"},
      {"past what it holds", claims.Path(), 2, 576, kRoom, sizeof(PcdThumbnail), true, "not held"},
      {"a negative index", cut.Path(), -1, 576, kRoom, sizeof(PcdThumbnail), true, "not held"},
      {"an Image Pac's second", image.Path(), 1, 576, kRoom, sizeof(PcdThumbnail), true,
       "thumbnail 0 only"},
      {"neither kind of file", other.Path(), 0, 576, kRoom, sizeof(PcdThumbnail), true,
       "signature"},
      {"no such file", "pcdlib_overview_none.pcd", 0, 576, kRoom, sizeof(PcdThumbnail), true,
       "cannot be opened"},
      {"a short record", cut.Path(), 0, 576, kRoom, sizeof(PcdThumbnail) - 4, true, "record"},
      {"no buffer", cut.Path(), 0, 576, kRoom, sizeof(PcdThumbnail), false, "no room"},
      {"a stride short of a row", cut.Path(), 0, 575, kRoom, sizeof(PcdThumbnail), true, "no room"},
      {"a buffer a byte short", cut.Path(), 0, 576, 576 * 127 + 575, sizeof(PcdThumbnail), true,
       "no room"},
      {"a portrait's rows", cut.Path(), 1, 384, 384 * 191 + 383, sizeof(PcdThumbnail), true,
       "no room"},
  };
  std::vector<uint8_t> room(kRoom);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    PcdThumbnail thumbnail;
    memset(&thumbnail, 0xAB, sizeof thumbnail);
    thumbnail.structBytes = row.structBytes;
    EXPECT_FALSE(PcdSucceeded(e.read(row.file, row.index, &thumbnail,
                                     row.buffer ? room.data() : nullptr, row.stride, row.bytes)));
    EXPECT_EQ(thumbnail.width, static_cast<int32_t>(0xABABABAB));
    PcdRefusal refusal;
    refusal.structBytes = sizeof refusal;
    ASSERT_TRUE(PcdSucceeded(e.lastRefusal(&refusal)));
    EXPECT_NE(strstr(refusal.reason, row.reason), nullptr) << refusal.reason;
  }
  // Exactly the room a portrait needs is enough.
  PcdThumbnail thumbnail;
  thumbnail.structBytes = sizeof thumbnail;
  EXPECT_TRUE(PcdSucceeded(e.read(cut.Path(), 1, &thumbnail, room.data(), 384, 384 * 191 + 384)));
}

}  // namespace
