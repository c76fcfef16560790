// The formats that write the image as it is: PPM and PGM, BMP. Rows that
// arrive top row first go to the output as they come, so no bitmap is
// needed (a BMP is then written top row first, as a negative height says);
// a turned image, read whole, is written from the bitmap at the end (a BMP
// then bottom row first, the form every reader knows).
#include <string.h>

#include <algorithm>
#include <vector>

#include "imagewrite/image_writer.h"

namespace imagewrite {
namespace {

// A row as delivered (the bitmap's form) in the writers' form, an indexed
// one spelled out as colours.
const uint8_t* Spelled(const Picture& picture, const uint8_t* raw, uint8_t* scratch) {
  Picture view = picture;
  view.pixels = const_cast<uint8_t*>(raw);
  view.firstRow = 0;
  const uint8_t* row = view.Row(0, scratch);
  if (picture.kind != PixelKind::kIndexed) return row;
  // Indexed rows are the bitmap's own: expanded into the scratch row.
  for (int32_t x = 0; x < picture.width; ++x)
    memcpy(scratch + 3 * x, picture.palette + 3 * row[x], 3);
  return scratch;
}

// A comment line: "# text", the text on one line.
std::string Comment(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return "# " + text + "\n";
}

class NetpbmWriter : public ImageWriter {
 public:
  NetpbmWriter(const SourceFacts& facts, bool takeRows, ByteSink* output)
      : facts_(facts), takeRows_(takeRows), output_(output) {}

  bool Begin(const Picture& picture) override {
    picture_ = picture;
    const bool grey = picture_.kind == PixelKind::kGrey;
    const std::string header = std::string(grey ? "P5" : "P6") + "\n" +
                               Comment("converted by pcdconvert from " + facts_.fileName) +
                               (facts_.damage.empty() ? "" : Comment("damaged: " + facts_.damage)) +
                               std::to_string(picture_.width) + " " +
                               std::to_string(picture_.height) +
                               (picture_.bitsPerSample == 16 ? "\n65535\n" : "\n255\n");
    // 16-bit samples go most significant byte first, as the writers' form has them.
    outBytes_ = static_cast<size_t>(picture_.width) * (grey ? 1 : 3) * (picture_.bitsPerSample / 8);
    scratch_.resize(outBytes_);
    ok_ = output_->Write(header.data(), header.size());
    return ok_;
  }

  bool TakesRows() const override { return takeRows_; }

  // The comments are in the header, which leaves at Begin.
  bool NoteDamage(const std::string& words) override { return words == facts_.damage; }

  void AcceptRow(int32_t y, const uint8_t* row) override {
    if (ok_) ok_ = output_->Write(Spelled(picture_, row, scratch_.data()), outBytes_);
    ReportWritten(y + 1);
  }

  bool Finish(std::string* error) override {
    for (int32_t y = 0; ok_ && !takeRows_ && y < picture_.height; ++y) {
      const uint8_t* raw =
          picture_.pixels + static_cast<size_t>(y - picture_.firstRow) * picture_.stride;
      ok_ = output_->Write(Spelled(picture_, raw, scratch_.data()), outBytes_);
    }
    ReportWritten(picture_.height);
    if (!ok_) *error = output_->WriteError();
    return ok_;
  }

 private:
  SourceFacts facts_;
  const bool takeRows_;
  ByteSink* output_;
  Picture picture_;
  size_t outBytes_ = 0;
  std::vector<uint8_t> scratch_;
  bool ok_ = true;
};

void PutLe(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

class BmpWriter : public ImageWriter {
 public:
  BmpWriter(bool takeRows, ByteSink* output) : takeRows_(takeRows), output_(output) {}

  bool Begin(const Picture& picture) override {
    picture_ = picture;
    const bool colour = picture_.kind == PixelKind::kColour;
    rowBytes_ = static_cast<uint32_t>(picture_.RowBytes());
    paddedBytes_ = (rowBytes_ + 3) & ~3u;
    const uint32_t paletteBytes = colour ? 0 : 256 * 4;
    const uint32_t pixelStart = 14 + 40 + paletteBytes;
    const uint32_t imageBytes = paddedBytes_ * static_cast<uint32_t>(picture_.height);
    std::vector<uint8_t> header;
    header.push_back('B');
    header.push_back('M');
    PutLe(&header, pixelStart + imageBytes, 4);
    PutLe(&header, 0, 4);
    PutLe(&header, pixelStart, 4);
    PutLe(&header, 40, 4);  // BITMAPINFOHEADER
    PutLe(&header, static_cast<uint32_t>(picture_.width), 4);
    // Taken rows come top row first: a negative height says so; else the
    // bitmap is written bottom row first.
    PutLe(&header, static_cast<uint32_t>(takeRows_ ? -picture_.height : picture_.height), 4);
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
    scratch_.assign(paddedBytes_, 0);
    ok_ = output_->Write(header.data(), header.size());
    return ok_;
  }

  bool TakesRows() const override { return takeRows_; }

  // A BMP holds no metadata.
  bool NoteDamage(const std::string&) override { return true; }

  void AcceptRow(int32_t y, const uint8_t* row) override {
    WriteRow(row);
    ReportWritten(y + 1);
  }

  bool Finish(std::string* error) override {
    for (int32_t y = picture_.height - 1; !takeRows_ && y >= 0; --y) {
      WriteRow(picture_.pixels + static_cast<size_t>(y - picture_.firstRow) * picture_.stride);
    }
    ReportWritten(picture_.height);
    if (!ok_) *error = output_->WriteError();
    return ok_;
  }

 private:
  // A row as delivered (the bitmap's form), padded to four bytes.
  void WriteRow(const uint8_t* raw) {
    if (!ok_) return;
    const bool colour = picture_.kind == PixelKind::kColour;
    if (colour && picture_.swapRedBlue) {
      // The bitmap's rows are in BMP's own order already.
      memcpy(scratch_.data(), raw, rowBytes_);
    } else if (colour) {
      for (uint32_t x = 0; x < rowBytes_; x += 3) {
        scratch_[x] = raw[x + 2];
        scratch_[x + 1] = raw[x + 1];
        scratch_[x + 2] = raw[x];
      }
    } else if (picture_.mapGrey) {
      for (uint32_t x = 0; x < rowBytes_; ++x) scratch_[x] = picture_.greyLevels[raw[x]];
    } else {
      memcpy(scratch_.data(), raw, rowBytes_);
    }
    ok_ = output_->Write(scratch_.data(), paddedBytes_);
  }

  const bool takeRows_;
  ByteSink* output_;
  Picture picture_;
  uint32_t rowBytes_ = 0;
  uint32_t paddedBytes_ = 0;
  std::vector<uint8_t> scratch_;
  bool ok_ = true;
};

}  // namespace

std::unique_ptr<ImageWriter> MakeNetpbmWriter(const SourceFacts& facts, bool takeRows,
                                              ByteSink* output) {
  return std::unique_ptr<ImageWriter>(new NetpbmWriter(facts, takeRows, output));
}

std::unique_ptr<ImageWriter> MakeBmpWriter(bool takeRows, ByteSink* output) {
  return std::unique_ptr<ImageWriter>(new BmpWriter(takeRows, output));
}

}  // namespace imagewrite
