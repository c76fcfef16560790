// The formats that take the image once it is all there and write it as it
// is: PPM and PGM, BMP.
#include <string.h>

#include <algorithm>
#include <vector>

#include "imagewrite/image_writer.h"

namespace imagewrite {
namespace {

class NetpbmWriter : public ImageWriter {
 public:
  NetpbmWriter(const SourceFacts& facts, ByteSink* output) : facts_(facts), output_(output) {}

  bool Begin(const Picture& picture) override {
    picture_ = picture;
    return true;
  }

  bool Finish(std::string* error) override {
    const bool grey = picture_.kind == PixelKind::kGrey;
    std::string name = facts_.fileName;
    std::replace(name.begin(), name.end(), '\n', ' ');
    std::replace(name.begin(), name.end(), '\r', ' ');
    const std::string header =
        std::string(grey ? "P5" : "P6") + "\n# converted by pcdconvert from " + name + "\n" +
        std::to_string(picture_.width) + " " + std::to_string(picture_.height) +
        (picture_.bitsPerSample == 16 ? "\n65535\n" : "\n255\n");
    bool ok = output_->Write(header.data(), header.size());
    // 16-bit samples go most significant byte first, as the writers' form has them.
    const size_t outBytes =
        static_cast<size_t>(picture_.width) * (grey ? 1 : 3) * (picture_.bitsPerSample / 8);
    std::vector<uint8_t> scratch(outBytes);
    for (int32_t y = 0; ok && y < picture_.height; ++y) {
      const uint8_t* row = picture_.Row(y, scratch.data());
      if (picture_.kind == PixelKind::kIndexed) {
        // Indexed rows are the bitmap's own: expanded into the scratch row.
        for (int32_t x = 0; x < picture_.width; ++x) {
          memcpy(scratch.data() + 3 * x, picture_.palette + 3 * row[x], 3);
        }
        row = scratch.data();
      }
      ok = output_->Write(row, outBytes);
    }
    ReportWritten(picture_.height);
    if (!ok) *error = output_->WriteError();
    return ok;
  }

 private:
  SourceFacts facts_;
  ByteSink* output_;
  Picture picture_;
};

void PutLe(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

class BmpWriter : public ImageWriter {
 public:
  explicit BmpWriter(ByteSink* output) : output_(output) {}

  bool Begin(const Picture& picture) override {
    picture_ = picture;
    return true;
  }

  bool Finish(std::string* error) override {
    const bool colour = picture_.kind == PixelKind::kColour;
    const uint32_t rowBytes = static_cast<uint32_t>(picture_.RowBytes());
    const uint32_t paddedBytes = (rowBytes + 3) & ~3u;
    const uint32_t paletteBytes = colour ? 0 : 256 * 4;
    const uint32_t pixelStart = 14 + 40 + paletteBytes;
    const uint32_t imageBytes = paddedBytes * static_cast<uint32_t>(picture_.height);
    std::vector<uint8_t> header;
    header.push_back('B');
    header.push_back('M');
    PutLe(&header, pixelStart + imageBytes, 4);
    PutLe(&header, 0, 4);
    PutLe(&header, pixelStart, 4);
    PutLe(&header, 40, 4);  // BITMAPINFOHEADER
    PutLe(&header, static_cast<uint32_t>(picture_.width), 4);
    PutLe(&header, static_cast<uint32_t>(picture_.height), 4);  // bottom row first
    PutLe(&header, 1, 2);
    PutLe(&header, colour ? 24 : 8, 2);
    PutLe(&header, 0, 4);  // not compressed
    PutLe(&header, imageBytes, 4);
    PutLe(&header, 0, 4);  // no physical size known
    PutLe(&header, 0, 4);
    PutLe(&header, colour ? 0 : 256, 4);
    PutLe(&header, 0, 4);
    for (uint32_t i = 0; i < paletteBytes / 4; ++i) {
      const bool grey = picture_.kind == PixelKind::kGrey;
      const uint8_t* rgb = picture_.palette + 3 * i;
      header.push_back(grey ? static_cast<uint8_t>(i) : rgb[2]);
      header.push_back(grey ? static_cast<uint8_t>(i) : rgb[1]);
      header.push_back(grey ? static_cast<uint8_t>(i) : rgb[0]);
      header.push_back(0);
    }
    bool ok = output_->Write(header.data(), header.size());
    std::vector<uint8_t> scratch(paddedBytes, 0);
    for (int32_t y = picture_.height - 1; ok && y >= 0; --y) {
      const uint8_t* row;
      if (colour && picture_.swapRedBlue) {
        // The bitmap's rows are in BMP's own order already.
        row = picture_.pixels + static_cast<size_t>(y) * picture_.stride;
        memcpy(scratch.data(), row, rowBytes);
      } else if (colour) {
        row = picture_.Row(y, scratch.data());
        for (uint32_t x = 0; x < rowBytes; x += 3) {
          scratch[x] = row[x + 2];
          scratch[x + 1] = row[x + 1];
          scratch[x + 2] = row[x];
        }
      } else {
        row = picture_.Row(y, scratch.data());
        if (row != scratch.data()) memcpy(scratch.data(), row, rowBytes);
      }
      ok = output_->Write(scratch.data(), paddedBytes);
    }
    ReportWritten(picture_.height);
    if (!ok) *error = output_->WriteError();
    return ok;
  }

 private:
  ByteSink* output_;
  Picture picture_;
};

}  // namespace

std::unique_ptr<ImageWriter> MakeNetpbmWriter(const SourceFacts& facts, ByteSink* output) {
  return std::unique_ptr<ImageWriter>(new NetpbmWriter(facts, output));
}

std::unique_ptr<ImageWriter> MakeBmpWriter(ByteSink* output) {
  return std::unique_ptr<ImageWriter>(new BmpWriter(output));
}

}  // namespace imagewrite
