// Rungs 4 and 5 (4Base, 16Base) through the decoder's select and reads:
// files made by our writer, whose planes it also reports, come out of the
// output stage like the plain levels do.
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/byte_sources.h"
#include "decoder/decoder.h"
#include "decoder/rungs.h"
#include "gtest/gtest.h"
#include "writer/pac_writer.h"

namespace {

pcd::RgbImage Gradient(int width, int height) {
  pcd::RgbImage picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / width);
      p[1] = static_cast<uint8_t>(y * 255 / height);
      p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
    }
  }
  return picture;
}

std::unique_ptr<pcd::Decoder> Open(const std::vector<uint8_t>& bytes) {
  pcd::Status status;
  return pcd::Decoder::Open(
      std::unique_ptr<pcd::ByteSource>(new pcd::MemoryByteSource(bytes.data(), bytes.size())),
      pcd::OutputFormat::kRgb24, &status);
}

TEST(HighRungs, HeldOnlyWhenWritten) {
  const pcd::RgbImage picture = Gradient(768, 512);
  for (int top : {3, 4, 5}) {
    pcd::WriterOptions options;
    options.topRung = top;
    options.sparse16 = 16;
    pcd::WrittenPac pac;
    ASSERT_TRUE(pcd::WriteImagePac(picture, options, &pac));
    std::unique_ptr<pcd::Decoder> decoder = Open(pac.bytes);
    ASSERT_NE(decoder, nullptr);
    for (int rung = 0; rung < 6; ++rung) {
      EXPECT_EQ(pcd::Ok(decoder->SelectRung(rung)), rung <= top)
          << "top " << top << " rung " << rung;
    }
  }
}

// The planes the writer says a decoder must produce, at rungs 4 and 5,
// through the decoder's source; then bands against the whole image.
TEST(HighRungs, PlanesAndBothReads) {
  pcd::WriterOptions options;
  options.sparse16 = 8;
  pcd::WrittenPac pac;
  ASSERT_TRUE(pcd::WriteImagePac(Gradient(1536, 1024), options, &pac));
  std::unique_ptr<pcd::Decoder> decoder = Open(pac.bytes);
  ASSERT_NE(decoder, nullptr);
  pcd::Status status;
  std::unique_ptr<pcd::ImagePac> file =
      pcd::ImagePac::Open(std::unique_ptr<pcd::ByteSource>(
                              new pcd::MemoryByteSource(pac.bytes.data(), pac.bytes.size())),
                          &status);
  ASSERT_NE(file, nullptr);
  for (int rung : {4, 5}) {
    std::unique_ptr<pcd::YccSource> source = pcd::OpenRung(*file, rung, &status);
    ASSERT_NE(source, nullptr) << rung;
    const int w = source->Width(), h = source->Height();
    std::vector<uint8_t> y(w), c1(w / 2), c2(w / 2);
    for (int row = 0; row < h; ++row) {
      ASSERT_EQ(source->ReadLuma(row, y.data()), pcd::Status::kOk);
      ASSERT_TRUE(
          std::equal(y.begin(), y.end(), pac.y[rung].begin() + static_cast<size_t>(row) * w))
          << "rung " << rung << " luma row " << row;
      if (row % 2) continue;
      ASSERT_EQ(source->ReadChroma(row / 2, c1.data(), c2.data()), pcd::Status::kOk);
      const size_t at = static_cast<size_t>(row / 2) * (w / 2);
      ASSERT_TRUE(std::equal(c1.begin(), c1.end(), pac.c1[rung].begin() + at)) << row;
      ASSERT_TRUE(std::equal(c2.begin(), c2.end(), pac.c2[rung].begin() + at)) << row;
    }

    ASSERT_EQ(decoder->SelectRung(rung), pcd::Status::kOk);
    ASSERT_EQ(decoder->Width(), PcdRungWidth(rung));
    const int rowBytes = decoder->RowBytes(), height = decoder->Height();
    std::vector<uint8_t> dib(decoder->WholeImageBytes());
    ASSERT_EQ(decoder->ReadWholeImage(0, 0, height, decoder->Width(), dib.data()),
              pcd::Status::kOk);
    const uint8_t* pixels = dib.data() + 40;
    const int rows = 65536 / rowBytes;
    std::vector<uint8_t> band(static_cast<size_t>(rows) * rowBytes);
    for (int top = 0; top < height; top += rows) {
      const int bottom = std::min(height, top + rows);
      ASSERT_EQ(decoder->ReadBand(top, 0, bottom, decoder->Width(), band.data(), rowBytes),
                pcd::Status::kOk);
      for (int r = top; r < bottom; ++r) {
        ASSERT_EQ(memcmp(&band[static_cast<size_t>(bottom - 1 - r) * rowBytes],
                         pixels + static_cast<size_t>(height - 1 - r) * rowBytes, rowBytes),
                  0)
            << "rung " << rung << " row " << r;
      }
    }
  }
}

}  // namespace
