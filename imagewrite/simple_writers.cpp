// The formats that take the image once it is all there: JPEG (through
// stb_image_write, with a comment naming the source), PPM and PGM, BMP.
#include <string.h>

#include <algorithm>
#include <vector>

#include "imagewrite/image_writer.h"

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace imagewrite {
namespace {

// stb's JPEG stream starts with the start-of-image marker and its JFIF
// header (APP0, 18 bytes); our comment goes right behind them.
constexpr uint64_t kJfifEnd = 2 + 18;
constexpr size_t kMaxCommentBytes = 65533;

// A comment's text: the source file, then each header field on a line.
std::string CommentText(const SourceFacts& facts) {
  std::string text = "Converted by pcdconvert from the Photo CD image " + facts.fileName;
  for (const Fact& fact : facts.fields) text += std::string("\n") + fact.label + ": " + fact.text;
  return text;
}

struct JpegStream {
  ByteSink* output;
  std::vector<uint8_t> comment;  // the whole COM segment
  uint64_t seen = 0;
  bool failed = false;
};

void JpegWrite(void* context, void* data, int size) {
  JpegStream* stream = static_cast<JpegStream*>(context);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t left = static_cast<size_t>(size);
  if (stream->seen < kJfifEnd && stream->seen + left >= kJfifEnd) {
    const size_t head = static_cast<size_t>(kJfifEnd - stream->seen);
    if (!stream->output->Write(bytes, head) ||
        !stream->output->Write(stream->comment.data(), stream->comment.size())) {
      stream->failed = true;
    }
    bytes += head;
    left -= head;
    stream->seen += head;
  }
  if (left > 0 && !stream->output->Write(bytes, left)) stream->failed = true;
  stream->seen += left;
}

class JpegWriter : public ImageWriter {
 public:
  JpegWriter(const SourceFacts& facts, int quality, ByteSink* output)
      : facts_(facts), quality_(quality), output_(output) {}

  bool Begin(const Picture& picture) override {
    picture_ = picture;
    return true;
  }

  bool Finish(std::string* error) override {
    std::vector<uint8_t> expanded;
    const uint8_t* pixels;
    int components;
    if (picture_.kind == PixelKind::kIndexed) {
      // stb takes only grey and colour: the palette's colours, then.
      expanded.resize(static_cast<size_t>(picture_.width) * picture_.height * 3);
      for (int32_t y = 0; y < picture_.height; ++y) {
        const uint8_t* row = picture_.pixels + static_cast<size_t>(y) * picture_.stride;
        uint8_t* out = expanded.data() + static_cast<size_t>(y) * picture_.width * 3;
        for (int32_t x = 0; x < picture_.width; ++x)
          memcpy(out + 3 * x, picture_.palette + 3 * row[x], 3);
      }
      pixels = expanded.data();
      components = 3;
    } else {
      // stb takes rows back to back in red-green-blue order: put the
      // bitmap's rows so where they are.
      picture_.ConvertInPlace();
      pixels = picture_.pixels;
      components = picture_.channels;
    }
    JpegStream stream;
    stream.output = output_;
    std::string text = CommentText(facts_);
    if (text.size() > kMaxCommentBytes) text.resize(kMaxCommentBytes);
    stream.comment = {0xFF, 0xFE, static_cast<uint8_t>((text.size() + 2) >> 8),
                      static_cast<uint8_t>(text.size() + 2)};
    stream.comment.insert(stream.comment.end(), text.begin(), text.end());
    const int encoded = stbi_write_jpg_to_func(JpegWrite, &stream, picture_.width, picture_.height,
                                               components, pixels, quality_);
    ReportWritten(picture_.height);
    if (stream.failed) {
      *error = output_->WriteError();
      return false;
    }
    if (encoded == 0) {
      *error = "the JPEG encoder refused the image";
      return false;
    }
    return true;
  }

 private:
  SourceFacts facts_;
  int quality_;
  ByteSink* output_;
  Picture picture_;
};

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
        std::to_string(picture_.width) + " " + std::to_string(picture_.height) + "\n255\n";
    bool ok = output_->Write(header.data(), header.size());
    const size_t outBytes = static_cast<size_t>(picture_.width) * (grey ? 1 : 3);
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

std::unique_ptr<ImageWriter> MakeJpegWriter(const SourceFacts& facts, int quality,
                                            ByteSink* output) {
  return std::unique_ptr<ImageWriter>(new JpegWriter(facts, quality, output));
}

std::unique_ptr<ImageWriter> MakeNetpbmWriter(const SourceFacts& facts, ByteSink* output) {
  return std::unique_ptr<ImageWriter>(new NetpbmWriter(facts, output));
}

std::unique_ptr<ImageWriter> MakeBmpWriter(ByteSink* output) {
  return std::unique_ptr<ImageWriter>(new BmpWriter(output));
}

}  // namespace imagewrite
