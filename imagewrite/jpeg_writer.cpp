// JPEG through stb_image_write, with the Exif of the source (exif.h) in an
// APP1 segment and a comment naming the source and its header fields. The
// image is taken once it is all there.
#include <string.h>

#include <vector>

#include "imagewrite/exif.h"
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
// header (APP0, 18 bytes); our segments go right behind them.
constexpr uint64_t kJfifEnd = 2 + 18;
constexpr size_t kMaxSegmentBytes = 65533;

// A segment: its marker, its length and `payload`, cut to fit.
void AppendSegment(uint8_t marker, std::vector<uint8_t> payload, std::vector<uint8_t>* out) {
  if (payload.size() > kMaxSegmentBytes) payload.resize(kMaxSegmentBytes);
  const size_t length = payload.size() + 2;
  out->insert(out->end(),
              {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  out->insert(out->end(), payload.begin(), payload.end());
}

struct JpegStream {
  ByteSink* output;
  std::vector<uint8_t> segments;  // the Exif and comment segments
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
        !stream->output->Write(stream->segments.data(), stream->segments.size())) {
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

  // Everything is written at Finish.
  bool NoteDamage(const std::string& words) override {
    facts_.damage = words;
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
    std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<uint8_t> block =
        ExifBlock(facts_, ExifHost::kJpeg, picture_.width, picture_.height,
                  components == 1 ? PixelKind::kGrey : PixelKind::kColour);
    exif.insert(exif.end(), block.begin(), block.end());
    AppendSegment(0xE1, exif, &stream.segments);
    const std::string text = FactsText(facts_);
    AppendSegment(0xFE, std::vector<uint8_t>(text.begin(), text.end()), &stream.segments);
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

}  // namespace

std::unique_ptr<ImageWriter> MakeJpegWriter(const SourceFacts& facts, int quality,
                                            ByteSink* output) {
  return std::unique_ptr<ImageWriter>(new JpegWriter(facts, quality, output));
}

}  // namespace imagewrite
