// The writers against a sink that fails part-way, as a full disk does:
// wherever the failure strikes, every format reports it, in the sink's
// words, so that the host abandons the output and has nothing to rename;
// and a sink that holds exactly the whole file takes it, byte for byte as
// an unlimited one does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagewrite/formats.h"
#include "imagewrite/memory_sink.h"
#include "tests/imagewrite/host.h"

namespace {

using imagewrite::Holds;
using imagewrite::PixelKind;

constexpr int32_t kWidth = 768;  // colour PNG: three segments
constexpr int32_t kHeight = 512;

struct Case {
  imagewrite::Format format;
  PixelKind kind;
  bool whole;  // the bitmap complete before the writer sees a row
};

std::string Words(const Case& c) {
  const char* kind = c.kind == PixelKind::kColour ? "colour"
                     : c.kind == PixelKind::kGrey ? "grey"
                                                  : "indexed";
  return std::string(imagewrite::FormatOf(c.format).name) + "_" + kind +
         (c.whole ? "_whole" : "_rows");
}

std::string CaseName(const testing::TestParamInfo<Case>& info) { return Words(info.param); }
void PrintTo(const Case& c, std::ostream* out) { *out << Words(c); }

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const imagewrite::FormatRow& row : imagewrite::Formats()) {
    for (PixelKind kind : {PixelKind::kColour, PixelKind::kGrey, PixelKind::kIndexed}) {
      if (row.Of(kind) == Holds::kNot) continue;
      for (bool whole : {false, true}) cases.push_back(Case{row.format, kind, whole});
    }
  }
  return cases;
}

class SinkFailureTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    picture_.width = kWidth;
    picture_.height = kHeight;
    picture_.kind = GetParam().kind;
    picture_.channels = picture_.kind == PixelKind::kColour ? 3 : 1;
    picture_.swapRedBlue = picture_.kind == PixelKind::kColour;
    for (int i = 0; i < 256; ++i) {
      picture_.palette[3 * i] = static_cast<uint8_t>(i);
      picture_.palette[3 * i + 1] = static_cast<uint8_t>(255 - i);
      picture_.palette[3 * i + 2] = static_cast<uint8_t>(i * 7);
    }
    picture_.stride = static_cast<int32_t>((picture_.RowBytes() + 3) & ~size_t{3});
  }

  // Smooth shapes and some grain, so that every format compresses them
  // about as it does a scan. Made again for every write: a writer that
  // takes the image whole may put its rows into its own form in place.
  void Paint() {
    pixels_.assign(static_cast<size_t>(picture_.stride) * kHeight, 0);
    uint32_t grain = 12345;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (size_t i = 0; i < picture_.RowBytes(); ++i) {
        grain = grain * 1103515245u + 12345u;
        pixels_[y * picture_.stride + i] =
            static_cast<uint8_t>((i / 3 + 2 * y + (i % 3) * 50) / 2 + ((grain >> 16) & 7));
      }
    }
    picture_.pixels = pixels_.data();
  }

  // Writes the picture into a sink that takes at most `limit` bytes.
  bool Write(size_t limit, imagewrite::MemorySink* sink, std::string* error) {
    imagewrite::WriteSettings settings;
    settings.format = GetParam().format;
    imagewrite::SourceFacts facts;
    facts.fileName = "IMG0001.PCD";
    imagewrite::WorkPool pool(3);
    *sink = imagewrite::MemorySink(limit);
    Paint();
    std::unique_ptr<imagewrite::ImageWriter> writer =
        imagewrite::MakeWriter(settings, facts, !GetParam().whole, sink, &pool);
    return imagewrite_test::Drive(writer.get(), picture_, GetParam().whole, *sink, error);
  }

  imagewrite::Picture picture_;
  std::vector<uint8_t> pixels_;
};

TEST_P(SinkFailureTest, ReportsTheSinksFailureWhereverItStrikes) {
  imagewrite::MemorySink whole;
  std::string error;
  ASSERT_TRUE(Write(imagewrite::MemorySink::kNoLimit, &whole, &error)) << error;
  const size_t size = whole.Bytes().size();
  ASSERT_GT(size, 1000u);

  // Before the first byte, inside the signature, inside the headers, among
  // the pixels and at the very last byte.
  for (size_t limit : {size_t{0}, size_t{1}, size_t{30}, size / 3, size / 2, size - 1}) {
    imagewrite::MemorySink sink;
    error.clear();
    EXPECT_FALSE(Write(limit, &sink, &error))
        << "a sink of " << limit << " of " << size << " bytes";
    EXPECT_FALSE(sink.WriteError().empty()) << limit;
    EXPECT_EQ(error, sink.WriteError()) << limit;
  }

  imagewrite::MemorySink exact;
  EXPECT_TRUE(Write(size, &exact, &error)) << error;
  EXPECT_TRUE(exact.Bytes() == whole.Bytes()) << "the file differs from one run to the next";
}

INSTANTIATE_TEST_SUITE_P(Formats, SinkFailureTest, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
