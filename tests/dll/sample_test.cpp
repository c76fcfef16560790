// The real pcdfilter.dll with our own PCDLIB32.dll and TARNKERN.dll in bin/,
// on the hopper sample (a Base-only Image Pac) and on a 4Base and a 16Base
// Image Pac from our writer: what fltInfo says of them and which rungs the
// resolution queries find. Skips when a file or one of our two libraries is
// missing; a module that is there and does not load is a failure.
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pcd_library.h"
#include "plugin/filter_api.h"

namespace {

bool Exists(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

class ModuleTest : public ::testing::Test {
 protected:
  // Loads the module for the file at `path`; skips when either is missing.
  void Open(const std::string& path, const char* missing) {
    if (!Exists(path)) GTEST_SKIP() << missing << ": " << path;
    for (const char* library : {"PCDLIB32.dll", "TARNKERN.dll"}) {
      if (!Exists(library)) GTEST_SKIP() << library << " was not built beside pcdfilter.dll";
    }
    path_ = path;
    module_ = LoadLibraryA("pcdfilter.dll");
    ASSERT_NE(module_, nullptr) << "pcdfilter.dll did not load (error " << GetLastError() << ")";
    info_ = Get<decltype(info_)>("fltInfo");
    getRes_ = Get<decltype(getRes_)>("fltGetRes");
    enumDimensions_ = Get<decltype(enumDimensions_)>("fltEnumDimensions");
    ASSERT_TRUE(info_ && getRes_ && enumDimensions_);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  // The flags of fltGetRes as bits, and the pairs of fltEnumDimensions.
  uint32_t HeldRungs() {
    int32_t available[kPcdRungCount];
    memset(available, 0x5A, sizeof available);
    ResRequest res = {path_.c_str(), available};
    EXPECT_EQ(getRes_(&res), FLT_SUCCESS);
    uint32_t bits = 0;
    for (int j = 0; j < kPcdRungCount; ++j) {
      EXPECT_TRUE(available[j] == 0 || available[j] == 1) << "flag " << j;
      bits |= static_cast<uint32_t>(available[j] == 1) << j;
    }
    return bits;
  }
  std::vector<DimensionPair> Dimensions() {
    DimensionPair pairs[kPcdRungCount] = {};
    int32_t count = -1;
    EnumDimRequest dims = {path_.c_str(), pairs, &count};
    EXPECT_EQ(enumDimensions_(&dims), FLT_SUCCESS);
    if (count < 0 || count > kPcdRungCount) return {};
    return std::vector<DimensionPair>(pairs, pairs + count);
  }
  template <typename Fn>
  Fn Get(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

  std::string path_;
  HMODULE module_ = nullptr;
  int32_t(WINAPI* info_)(InfoRequest*) = nullptr;
  int32_t(WINAPI* getRes_)(ResRequest*) = nullptr;
  int32_t(WINAPI* enumDimensions_)(EnumDimRequest*) = nullptr;
};

class SampleTest : public ModuleTest {
 protected:
  void SetUp() override {
    Open(std::string(PCDFILTER_SHARED_DIR) + "/samples/hopper.pcd", "sample absent");
  }
};

TEST_F(SampleTest, InfoDescribesTheBaseImage) {
  ImageInfo image;
  memset(&image, 0x5A, sizeof image);
  InfoRequest request = {};
  request.fileName = path_.c_str();
  request.info = &image;
  request.resolution = 3;
  ASSERT_EQ(info_(&request), FLT_SUCCESS);
  EXPECT_EQ(image.format, FLT_FORMAT_PCD);
  EXPECT_EQ(image.width, 768);
  EXPECT_EQ(image.height, 512);
  EXPECT_EQ(image.bitsPerPixel, 24);
  EXPECT_EQ(image.imageBytes, 768 * 512 * 3);
  EXPECT_EQ(image.rowOrigin, 0);
  EXPECT_STREQ(image.compression, "None");
  EXPECT_EQ(static_cast<uint8_t>(image.compression[5]), 0x5A);
}

TEST_F(SampleTest, InfoAtTheLibrarysDefaultDescribesARungTheFileHolds) {
  ImageInfo image;
  InfoRequest request = {};
  request.fileName = path_.c_str();
  request.info = &image;
  request.resolution = -1;
  ASSERT_EQ(info_(&request), FLT_SUCCESS);
  bool onLadder = false;
  for (int r = 0; r < 4; ++r) {
    onLadder |= image.width == (PcdRungWidth(r)) && image.height == (PcdRungHeight(r));
  }
  EXPECT_TRUE(onLadder) << image.width << " x " << image.height;
}

TEST_F(SampleTest, AFileThatIsNotThereIsAReadFailure) {
  ImageInfo image;
  InfoRequest request = {};
  const std::string missing = path_ + ".missing";
  request.fileName = missing.c_str();
  request.info = &image;
  request.resolution = -1;
  EXPECT_EQ(info_(&request), FLT_ERR_FILE_READ);
}

void ExpectLadder(const std::vector<DimensionPair>& pairs, size_t count) {
  ASSERT_EQ(pairs.size(), count);
  for (size_t n = 0; n < count; ++n) {
    EXPECT_EQ(pairs[n].width, PcdRungWidth(n)) << "pair " << n;
    EXPECT_EQ(pairs[n].height, PcdRungHeight(n)) << "pair " << n;
  }
}

TEST_F(SampleTest, TheQueriesFindTheFourBaseRungs) {
  EXPECT_EQ(HeldRungs(), 0x0Fu);
  ExpectLadder(Dimensions(), 4);
}

// Image Pacs from our writer, made by the dll.pac_* tests.
class WrittenPacTest : public ModuleTest {
 protected:
  void OpenPac(const char* name) {
    Open(std::string(DLL_PACS_DIR) + "/" + name, "not written (the writer was not built?)");
  }
  // fltInfo at `rung`: the width and height it reports.
  DimensionPair InfoAt(int32_t rung) {
    ImageInfo image = {};
    InfoRequest request = {};
    request.fileName = path_.c_str();
    request.info = &image;
    request.resolution = rung;
    EXPECT_EQ(info_(&request), FLT_SUCCESS);
    return DimensionPair{image.width, image.height};
  }
};

TEST_F(WrittenPacTest, AFourBaseFileHoldsRungsZeroToFour) {
  OpenPac("flat4base.pcd");
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_EQ(HeldRungs(), 0x1Fu);
  ExpectLadder(Dimensions(), 5);
  const DimensionPair top = InfoAt(4);
  EXPECT_EQ(top.width, 1536);
  EXPECT_EQ(top.height, 1024);
}

// The pairs keep the ladder's orientation even for a file stored turned.
TEST_F(WrittenPacTest, ASixteenBaseFileStoredTurnedHoldsEveryRung) {
  OpenPac("turned16base.pcd");
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_EQ(HeldRungs(), 0x3Fu);
  ExpectLadder(Dimensions(), 6);
  // Stored a quarter turn away: fltInfo describes the upright picture.
  const DimensionPair top = InfoAt(5);
  EXPECT_EQ(top.width, 2048);
  EXPECT_EQ(top.height, 3072);
}

}  // namespace
