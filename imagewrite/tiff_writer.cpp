// Baseline TIFF of our own: one image, 8 bits per sample, RGB, grey
// (black is zero) or palette, in strips that are either stored as they are
// or Deflate-compressed (each strip its own zlib stream, compressed on the
// work pool at once, colour and grey through the horizontal predictor).
// The file is laid out header, strips, the tags' longer values, the one
// directory; so the strips are compressed before anything is written.
//
// Besides what a reader needs, the directory carries the sRGB white point
// and primaries (those of PhotoYCC) and the Exif fields (exif.h): the
// source's name, the scanner, the times, and the header fields our library
// reports, with what was rebuilt of a damaged source.
#include <string.h>

#include <zlib.h>

#include <algorithm>
#include <new>
#include <vector>

#include "imagewrite/exif.h"
#include "imagewrite/image_writer.h"

namespace imagewrite {
namespace {

constexpr size_t kStripBytes = 256 * 1024;
constexpr int kDeflateLevel = 6;

class TiffWriter : public ImageWriter {
 public:
  TiffWriter(const SourceFacts& facts, bool deflate, ByteSink* output, WorkPool* pool)
      : facts_(facts), deflate_(deflate), output_(output), group_(pool) {}
  ~TiffWriter() override { group_.Wait(); }

  bool Begin(const Picture& picture) override {
    picture_ = picture;
    rowBytes_ = picture_.RowBytes();
    stripRows_ = static_cast<int32_t>(std::max<size_t>(1, kStripBytes / rowBytes_));
    stripCount_ = (picture_.height + stripRows_ - 1) / stripRows_;
    strips_.resize(static_cast<size_t>(stripCount_));
    return true;
  }

  // The directory goes last.
  bool NoteDamage(const std::string& words) override {
    facts_.damage = words;
    return true;
  }

  bool Finish(std::string* error) override {
    if (deflate_) {
      for (int32_t i = 0; i < stripCount_; ++i) {
        group_.Submit([this, i] { Compress(i); });
      }
      group_.Wait();
      if (noMemory_) {
        *error = "out of memory while compressing";
        return false;
      }
    }
    std::vector<uint32_t> offsets, counts;
    uint32_t position = 8;
    for (int32_t i = 0; i < stripCount_; ++i) {
      const uint32_t size = deflate_ ? static_cast<uint32_t>(strips_[static_cast<size_t>(i)].size())
                                     : static_cast<uint32_t>(StripRows(i) * rowBytes_);
      offsets.push_back(position);
      counts.push_back(size);
      position += size;
    }

    TiffDirectory directory;
    const bool colour = picture_.kind == PixelKind::kColour;
    directory.Longs(256, {static_cast<uint32_t>(picture_.width)});
    directory.Longs(257, {static_cast<uint32_t>(picture_.height)});
    directory.Shorts(258, colour ? std::vector<uint32_t>{8, 8, 8} : std::vector<uint32_t>{8});
    directory.Shorts(259, {deflate_ ? 8u : 1u});  // Deflate (zlib streams), or none
    directory.Shorts(262, {colour ? 2u : picture_.kind == PixelKind::kGrey ? 1u : 3u});
    directory.Longs(273, offsets);
    directory.Shorts(277, {colour ? 3u : 1u});
    directory.Longs(278, {static_cast<uint32_t>(stripRows_)});
    directory.Longs(279, counts);
    // No physical size is known: square pixels, no unit.
    directory.Rationals(282, {1, 1});
    directory.Rationals(283, {1, 1});
    directory.Shorts(284, {1});
    directory.Shorts(296, {1});
    if (Predicted()) directory.Shorts(317, {2});
    if (picture_.kind != PixelKind::kGrey) {
      directory.Rationals(318, {3127, 10000, 3290, 10000});
      directory.Rationals(319, {64, 100, 33, 100, 30, 100, 60, 100, 15, 100, 6, 100});
    }
    if (picture_.kind == PixelKind::kIndexed) {
      std::vector<uint32_t> map;
      for (int channel = 0; channel < 3; ++channel) {
        for (int i = 0; i < 256; ++i) map.push_back(picture_.palette[3 * i + channel] * 257u);
      }
      directory.Shorts(320, map);
    }
    AddExif(facts_, ExifHost::kTiff, picture_.width, picture_.height, picture_.kind, &directory);

    std::vector<uint8_t> tail;
    const uint32_t directoryOffset = directory.Lay(position, &tail);
    std::vector<uint8_t> header = {'I', 'I', 42, 0};
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(directoryOffset >> (8 * i)));
    bool ok = output_->Write(header.data(), header.size());
    std::vector<uint8_t> scratch(rowBytes_);
    for (int32_t i = 0; ok && i < stripCount_; ++i) {
      if (deflate_) {
        std::vector<uint8_t>& strip = strips_[static_cast<size_t>(i)];
        ok = output_->Write(strip.data(), strip.size());
        std::vector<uint8_t>().swap(strip);
      } else {
        for (int32_t y = i * stripRows_; ok && y < i * stripRows_ + StripRows(i); ++y) {
          ok = output_->Write(picture_.Row(y, scratch.data()), rowBytes_);
        }
      }
      ReportWritten(i * stripRows_ + StripRows(i));
    }
    ok = ok && output_->Write(tail.data(), tail.size());
    if (!ok) *error = output_->WriteError();
    return ok;
  }

 private:
  int32_t StripRows(int32_t index) const {
    return std::min(stripRows_, picture_.height - index * stripRows_);
  }
  bool Predicted() const { return deflate_ && picture_.kind != PixelKind::kIndexed; }

  void Compress(int32_t index) {
    try {
      const size_t bpp = static_cast<size_t>(picture_.channels);
      const int32_t rows = StripRows(index);
      std::vector<uint8_t> scratch(rowBytes_), differences(rowBytes_);
      std::vector<uint8_t> out(compressBound(static_cast<uLong>(rows * rowBytes_)));
      z_stream z = {};
      if (deflateInit(&z, kDeflateLevel) != Z_OK) throw std::bad_alloc();
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int result = Z_OK;
      for (int32_t r = 0; r < rows && result == Z_OK; ++r) {
        const uint8_t* row = picture_.Row(index * stripRows_ + r, scratch.data());
        if (Predicted()) {
          for (size_t i = 0; i < bpp; ++i) differences[i] = row[i];
          for (size_t i = bpp; i < rowBytes_; ++i) {
            differences[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
          }
          row = differences.data();
        }
        z.next_in = const_cast<uint8_t*>(row);
        z.avail_in = static_cast<uInt>(rowBytes_);
        // compressBound leaves room for all of it: one call per row is enough.
        result = deflate(&z, r + 1 == rows ? Z_FINISH : Z_NO_FLUSH);
      }
      out.resize(out.size() - z.avail_out);
      deflateEnd(&z);
      if (result != Z_STREAM_END) throw std::bad_alloc();
      strips_[static_cast<size_t>(index)] = std::move(out);
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> hold(lock_);
      noMemory_ = true;
    }
  }

  SourceFacts facts_;
  bool deflate_;
  ByteSink* output_;
  Picture picture_;
  size_t rowBytes_ = 0;
  int32_t stripRows_ = 1;
  int32_t stripCount_ = 0;
  std::vector<std::vector<uint8_t>> strips_;
  std::mutex lock_;
  bool noMemory_ = false;
  // Last, so that it is destroyed first: its tasks use everything above.
  TaskGroup group_;
};

}  // namespace

std::unique_ptr<ImageWriter> MakeTiffWriter(const SourceFacts& facts, bool deflate,
                                            ByteSink* output, WorkPool* pool) {
  return std::unique_ptr<ImageWriter>(new TiffWriter(facts, deflate, output, pool));
}

}  // namespace imagewrite
