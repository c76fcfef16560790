// The real pcdfilter.dll with our own PCDLIB32.dll and TARNKERN.dll in bin/,
// on the hopper sample (a Base-only Image Pac): what fltInfo says of it and
// which rungs the resolution queries find. Skips when the sample or one of
// the DLLs is missing.
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "plugin/filter_api.h"

namespace {

std::string SamplePath() {
  std::string path = std::string(PCDFILTER_SHARED_DIR) + "/samples/hopper.pcd";
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "";
  fclose(f);
  return path;
}

class SampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = SamplePath();
    if (path_.empty()) GTEST_SKIP() << "samples folder absent: " << PCDFILTER_SHARED_DIR;
    module_ = LoadLibraryA("pcdfilter.dll");
    if (!module_) {
      GTEST_SKIP() << "pcdfilter.dll with PCDLIB32.dll and TARNKERN.dll did not load (error "
                   << GetLastError() << ")";
    }
    info_ = Get<decltype(info_)>("fltInfo");
    getRes_ = Get<decltype(getRes_)>("fltGetRes");
    enumDimensions_ = Get<decltype(enumDimensions_)>("fltEnumDimensions");
    ASSERT_TRUE(info_ && getRes_ && enumDimensions_);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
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
    onLadder |= image.width == (kBaseWidth << r) && image.height == (kBaseHeight << r);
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

TEST_F(SampleTest, TheQueriesFindTheFourBaseRungs) {
  int32_t available[kRungCount];
  memset(available, 0x5A, sizeof available);
  ResRequest res = {path_.c_str(), available};
  ASSERT_EQ(getRes_(&res), FLT_SUCCESS);
  const int32_t expected[kRungCount] = {1, 1, 1, 1, 0, 0};
  for (int j = 0; j < kRungCount; ++j) EXPECT_EQ(available[j], expected[j]) << "rung " << j;

  DimensionPair pairs[kRungCount] = {};
  int32_t count = 0;
  EnumDimRequest dims = {path_.c_str(), pairs, &count};
  ASSERT_EQ(enumDimensions_(&dims), FLT_SUCCESS);
  ASSERT_EQ(count, 4);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(pairs[n].width, kBaseWidth << n);
    EXPECT_EQ(pairs[n].height, kBaseHeight << n);
  }
}

}  // namespace
