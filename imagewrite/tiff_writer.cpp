// Baseline TIFF of our own: one image, RGB, grey (black is zero) or
// palette, 8 bits per sample or (colour and grey) 16, little-endian as the
// whole file is, in strips that are stored as they are, LZW-compressed
// (lzw.h) or Deflate-compressed (each strip its own zlib stream); colour
// and grey compressed through the horizontal predictor, on whole samples
// (for Deflate where a trial on rows of the first strip finds that it pays:
// grainy scans deflate better without it).
//
// The file is laid out header, strips, the tags' longer values, the one
// directory, and written as it comes: the strips are compressed on the
// work pool as soon as their rows are there and leave in order, and once
// the last has gone the directory follows and the header is given its
// place. The rows come from the bitmap (a turned image, read whole, is
// there only once the load is done) or, for rows that arrive top row
// first, straight from the load: then each strip keeps its own copy of its
// rows only until it is compressed, so no image-sized buffer exists, and
// the load waits while too many strips are waiting for the pool.
//
// Besides what a reader needs, the directory carries the sRGB white point
// and primaries (those of PhotoYCC) and the Exif fields (exif.h): the
// source's name, the scanner, the times, and the header fields our library
// reports, with what was rebuilt of a damaged source (the directory goes
// last, so the damage found while the rows are read is still said).
#include <string.h>

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "imagewrite/deflate_settings.h"
#include "imagewrite/exif.h"
#include "imagewrite/image_writer.h"
#include "imagewrite/lzw.h"

namespace imagewrite {
namespace {

constexpr size_t kStripBytes = 256 * 1024;
// The rows' bytes the predictor is tried on (at least two rows), and how
// much smaller it must make them to be used.
constexpr size_t kTrialBytes = 18 * 1024;
constexpr double kTrialLead = 0.03;

struct Strip {
  std::unique_ptr<uint8_t[]> rows;  // taken rows, as delivered
  std::vector<uint8_t> bytes;       // as it goes in the file
  bool done = false;
};

class TiffWriter : public ImageWriter {
 public:
  TiffWriter(const SourceFacts& facts, TiffCompression compression, bool takeRows, ByteSink* output,
             WorkPool* pool)
      : facts_(facts),
        compression_(compression),
        takeRows_(takeRows),
        maxWaiting_(pool->Threads() + 2),
        output_(output),
        group_(pool) {}
  ~TiffWriter() override { group_.Wait(); }

  bool Begin(const Picture& picture) override {
    picture_ = picture;
    rowBytes_ = picture_.RowBytes();
    rawBytes_ = takeRows_ ? static_cast<size_t>(picture_.stride) : 0;
    stripRows_ = static_cast<int32_t>(std::max<size_t>(1, kStripBytes / rowBytes_));
    stripCount_ = (picture_.height + stripRows_ - 1) / stripRows_;
    strips_.resize(static_cast<size_t>(stripCount_));
    offsets_.resize(static_cast<size_t>(stripCount_));
    counts_.resize(static_cast<size_t>(stripCount_));
    // The directory's place is given once it is known.
    const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    position_ = sizeof header;
    if (!output_->Write(header, sizeof header)) failed_ = true;
    return !failed_;
  }

  bool TakesRows() const override { return takeRows_; }

  void AcceptRow(int32_t y, const uint8_t* row) override {
    const int32_t index = y / stripRows_;
    Strip& strip = strips_[static_cast<size_t>(index)];
    if (!strip.rows) {
      strip.rows.reset(new (std::nothrow)
                           uint8_t[static_cast<size_t>(StripRows(index)) * rawBytes_]);
      if (!strip.rows) {
        std::lock_guard<std::mutex> hold(lock_);
        noMemory_ = true;
        return;
      }
    }
    memcpy(strip.rows.get() + static_cast<size_t>(y - index * stripRows_) * rawBytes_, row,
           rawBytes_);
    if (y + 1 != index * stripRows_ + StripRows(index)) return;
    if (index == 0) ChoosePredictor(RowsOf(0));
    group_.WaitBelow(maxWaiting_);
    nextSubmit_ = index + 1;
    group_.Submit([this, index] { Compress(index); });
  }

  void RowsReady(int32_t rows) override {
    if (takeRows_) return;
    while (nextSubmit_ < stripCount_ && nextSubmit_ * stripRows_ + StripRows(nextSubmit_) <= rows) {
      const int32_t index = nextSubmit_++;
      if (index == 0) ChoosePredictor(picture_);
      group_.Submit([this, index] { Compress(index); });
    }
  }

  // The directory goes last.
  bool NoteDamage(const std::string& words) override {
    facts_.damage = words;
    return true;
  }

  bool Finish(std::string* error) override {
    RowsReady(picture_.height);
    group_.Wait();
    if (nextSubmit_ != stripCount_) {
      *error = "the image's rows did not all arrive";
      return false;
    }
    if (noMemory_) {
      *error = "out of memory while compressing";
      return false;
    }
    if (failed_ || nextWrite_ != stripCount_) {
      *error = output_->WriteError();
      if (error->empty()) *error = "the image data was not all written";
      return false;
    }

    TiffDirectory directory;
    const bool colour = picture_.kind == PixelKind::kColour;
    directory.Longs(256, {static_cast<uint32_t>(picture_.width)});
    directory.Longs(257, {static_cast<uint32_t>(picture_.height)});
    const uint32_t bits = static_cast<uint32_t>(picture_.bitsPerSample);
    directory.Shorts(
        258, colour ? std::vector<uint32_t>{bits, bits, bits} : std::vector<uint32_t>{bits});
    directory.Shorts(259, {compression_ == TiffCompression::kLzw       ? 5u
                           : compression_ == TiffCompression::kDeflate ? 8u  // zlib streams
                                                                       : 1u});
    directory.Shorts(262, {colour ? 2u : picture_.kind == PixelKind::kGrey ? 1u : 3u});
    directory.Longs(273, offsets_);
    directory.Shorts(277, {colour ? 3u : 1u});
    directory.Longs(278, {static_cast<uint32_t>(stripRows_)});
    directory.Longs(279, counts_);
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
    const uint32_t directoryOffset = directory.Lay(static_cast<uint32_t>(position_), &tail);
    std::vector<uint8_t> place;
    for (int i = 0; i < 4; ++i) place.push_back(static_cast<uint8_t>(directoryOffset >> (8 * i)));
    const bool ok = output_->Write(tail.data(), tail.size()) &&
                    output_->Overwrite(4, place.data(), place.size());
    if (!ok) *error = output_->WriteError();
    return ok;
  }

 private:
  int32_t StripRows(int32_t index) const {
    return std::min(stripRows_, picture_.height - index * stripRows_);
  }
  bool Predicted() const { return predict_; }

  // Whether horizontal differencing makes rows from the middle of the first
  // strip (deflated quickly behind the row before them) smaller enough. LZW
  // always takes it: measured on our 16Base decodes it made the photo-like
  // picture 16 % smaller, the test pattern 66 %, hopper.pcd 41 %, and noise
  // 0.8 % larger, where a trial on the first strip's rows saw no gain.
  void ChoosePredictor(const Picture& picture) {
    predict_ = false;
    if (compression_ == TiffCompression::kNone || picture_.kind == PixelKind::kIndexed ||
        picture.pixels == nullptr) {
      return;
    }
    if (compression_ == TiffCompression::kLzw) {
      predict_ = true;
      return;
    }
    try {
      const int32_t rows = std::min<int32_t>(
          StripRows(0), std::max<int32_t>(2, static_cast<int32_t>(kTrialBytes / rowBytes_)));
      const int32_t first = (StripRows(0) - rows) / 2;
      const int32_t from = std::max(0, first - 1);
      std::vector<uint8_t> plain(static_cast<size_t>(first + rows - from) * rowBytes_);
      std::vector<uint8_t> differences(plain.size()), scratch(rowBytes_), out;
      for (int32_t y = from; y < first + rows; ++y) {
        const size_t at = static_cast<size_t>(y - from) * rowBytes_;
        StoredRow(picture, y, false, scratch.data(), plain.data() + at);
        StoredRow(picture, y, true, scratch.data(), differences.data() + at);
      }
      const size_t context = static_cast<size_t>(first - from) * rowBytes_;
      const size_t none = QuickDeflatedSize(plain.data(), context, plain.data() + context,
                                            plain.size() - context, &out);
      const size_t predicted =
          QuickDeflatedSize(differences.data(), context, differences.data() + context,
                            differences.size() - context, &out);
      predict_ = predicted != 0 && predicted < (1 - kTrialLead) * static_cast<double>(none);
    } catch (const std::bad_alloc&) {
      // Without, then; the strips will report the shortage if it lasts.
    }
  }

  // The rows strip `index` is made from: the bitmap's, or its own copy.
  Picture RowsOf(int32_t index) const {
    if (!takeRows_) return picture_;
    Picture rows = picture_;
    rows.pixels = strips_[static_cast<size_t>(index)].rows.get();
    rows.firstRow = index * stripRows_;
    return rows;
  }

  // Row `y` of `picture` as the file stores it, written to `stored`: its
  // samples (16-bit ones least significant byte first), with `predicted`
  // each less the same channel's a pixel before (modulo the sample's
  // range). `scratch` holds a row in the writers' form.
  void StoredRow(const Picture& picture, int32_t y, bool predicted, uint8_t* scratch,
                 uint8_t* stored) const {
    const uint8_t* row = picture.Row(y, scratch);
    const size_t channels = static_cast<size_t>(picture.channels);
    if (picture.bitsPerSample == 16) {
      auto sample = [row](size_t i) { return (uint32_t{row[2 * i]} << 8) | row[2 * i + 1]; };
      for (size_t i = 0; i < rowBytes_ / 2; ++i) {
        const uint32_t v = sample(i) - (predicted && i >= channels ? sample(i - channels) : 0);
        stored[2 * i] = static_cast<uint8_t>(v);
        stored[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
      return;
    }
    for (size_t i = 0; i < rowBytes_; ++i) {
      stored[i] =
          static_cast<uint8_t>(row[i] - (predicted && i >= channels ? row[i - channels] : 0));
    }
  }

  // Strip `index` as it goes in the file: its rows, or an LZW or zlib
  // stream of them through the predictor.
  bool Make(const Picture& picture, int32_t index, std::vector<uint8_t>* out) const {
    if (picture.pixels == nullptr) return false;
    const int32_t rows = StripRows(index);
    std::vector<uint8_t> scratch(rowBytes_);
    if (compression_ == TiffCompression::kNone) {
      out->resize(static_cast<size_t>(rows) * rowBytes_);
      for (int32_t r = 0; r < rows; ++r) {
        StoredRow(picture, index * stripRows_ + r, false, scratch.data(),
                  out->data() + r * rowBytes_);
      }
      return true;
    }
    std::vector<uint8_t> stored(rowBytes_);
    if (compression_ == TiffCompression::kLzw) {
      out->reserve(static_cast<size_t>(rows) * rowBytes_ / 2);
      LzwEncoder lzw(out);
      for (int32_t r = 0; r < rows; ++r) {
        StoredRow(picture, index * stripRows_ + r, Predicted(), scratch.data(), stored.data());
        lzw.Add(stored.data(), rowBytes_);
      }
      lzw.Finish();
      return true;
    }
    out->resize(compressBound(static_cast<uLong>(rows * rowBytes_)));
    // Everything that may throw comes before the stream, which nothing
    // would end after a throw.
    z_stream z = {};
    if (!StartDeflate(&z, 15)) return false;
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    int result = Z_OK;
    for (int32_t r = 0; r < rows && result == Z_OK; ++r) {
      StoredRow(picture, index * stripRows_ + r, Predicted(), scratch.data(), stored.data());
      z.next_in = stored.data();
      z.avail_in = static_cast<uInt>(rowBytes_);
      // compressBound leaves room for all of it: one call per row is enough.
      result = deflate(&z, r + 1 == rows ? Z_FINISH : Z_NO_FLUSH);
    }
    out->resize(out->size() - z.avail_out);
    deflateEnd(&z);
    return result == Z_STREAM_END;
  }

  void Compress(int32_t index) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (failed_ || noMemory_) {
        strips_[static_cast<size_t>(index)].rows.reset();
        return;
      }
    }
    std::vector<uint8_t> bytes;
    bool ok;
    try {
      ok = Make(RowsOf(index), index, &bytes);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    strips_[static_cast<size_t>(index)].rows.reset();
    int32_t written = -1;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!ok) {
        noMemory_ = true;
        return;
      }
      strips_[static_cast<size_t>(index)].bytes = std::move(bytes);
      strips_[static_cast<size_t>(index)].done = true;
      while (nextWrite_ < stripCount_ && strips_[static_cast<size_t>(nextWrite_)].done) {
        Strip& next = strips_[static_cast<size_t>(nextWrite_)];
        if (!failed_ && !output_->Write(next.bytes.data(), next.bytes.size())) failed_ = true;
        offsets_[static_cast<size_t>(nextWrite_)] = static_cast<uint32_t>(position_);
        counts_[static_cast<size_t>(nextWrite_)] = static_cast<uint32_t>(next.bytes.size());
        position_ += next.bytes.size();
        std::vector<uint8_t>().swap(next.bytes);
        written = nextWrite_ * stripRows_ + StripRows(nextWrite_);
        ++nextWrite_;
      }
    }
    if (written >= 0) ReportWritten(written);
  }

  SourceFacts facts_;
  const TiffCompression compression_;
  const bool takeRows_;
  const int maxWaiting_;  // strips handed out and not yet compressed, at most
  ByteSink* output_;
  Picture picture_;
  size_t rowBytes_ = 0;  // a row in the writers' form
  size_t rawBytes_ = 0;  // a row as delivered (taken rows)
  int32_t stripRows_ = 1;
  int32_t stripCount_ = 0;
  int32_t nextSubmit_ = 0;
  bool predict_ = false;  // chosen before the first strip is handed out

  std::mutex lock_;  // guards what follows, and the output
  std::vector<Strip> strips_;
  std::vector<uint32_t> offsets_, counts_;
  uint64_t position_ = 0;  // bytes written
  int32_t nextWrite_ = 0;
  bool failed_ = false;
  bool noMemory_ = false;
  // Last, so that it is destroyed first: its tasks use everything above.
  TaskGroup group_;
};

}  // namespace

std::unique_ptr<ImageWriter> MakeTiffWriter(const SourceFacts& facts, TiffCompression compression,
                                            bool takeRows, ByteSink* output, WorkPool* pool) {
  return std::unique_ptr<ImageWriter>(new TiffWriter(facts, compression, takeRows, output, pool));
}

}  // namespace imagewrite
