// JPEG through our own encoder (imagewrite/jpeg/): JFIF, the source's Exif
// (exif.h) in APP1, the application segments the settings carry, a comment
// naming the source and its header fields. Colour is Y, Cb, Cr with chroma halved both ways (4:2:0)
// unless the settings ask for it whole; grey is a one-component JPEG; an indexed picture is written
// as the colours of its palette.
//
// The image is cut into strips of whole rows of MCUs (about 48 K pixels
// each, one restart interval each), encoded on the work pool as soon as
// their rows are there and written in order. The rows come from the bitmap
// (a turned image, read whole, is there only once the load is done) or,
// for rows that arrive top row first, straight from the load: then each
// strip keeps its own copy of its rows only until it is encoded, so no
// image-sized buffer exists, and the load waits while too many strips are
// waiting for the pool. A strip done with its rows' memory, or with its
// bytes once written, leaves it to a later strip.
//
// Every strip is coded with the example Huffman tables while its symbols
// are counted. For an image of up to kHoldPixels the strips' bytes are held
// back while they fit kHoldBytes: at the end, tables made to measure for the
// whole image replace the example ones where they save at least
// kMeasuredGain of the bytes, each strip recoded with them on the pool. A
// larger image, or one whose strips outgrow the budget, keeps the example
// tables, and its strips leave as they are done: holding a 16Base image's
// 1.8 MB at quality 92 would save 4 % of them, and cost as much memory as
// the rest of the conversion.
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "imagewrite/exif.h"
#include "imagewrite/image_writer.h"
#include "imagewrite/jpeg/jpeg_encoder.h"

namespace imagewrite {
namespace {

constexpr int32_t kStripPixels = 48 * 1024;
constexpr int64_t kHoldPixels = 2 << 20;
constexpr size_t kHoldBytes = 1 << 20;
constexpr double kMeasuredGain = 0.01;
constexpr size_t kMaxCommentBytes = 65533;

// A comment's text: the source file, then each header field on a line, and
// the damage.
std::string CommentText(const SourceFacts& facts) {
  std::string text = FactsText(facts);
  if (text.size() > kMaxCommentBytes) {
    // Cut before a character, never inside one's UTF-8 bytes.
    size_t end = kMaxCommentBytes;
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
  }
  return text;
}

struct Strip {
  std::unique_ptr<uint8_t[]> rows;  // taken rows, in the encoder's form
  std::vector<uint8_t> bytes;       // coded
  bool done = false;                // coded with the example tables
  bool ready = false;               // coded as it will be written
};

class JpegWriter : public ImageWriter {
 public:
  JpegWriter(const SourceFacts& facts, const JpegOptions& settings, bool takeRows, ByteSink* output,
             WorkPool* pool)
      : facts_(facts),
        settings_(settings),
        takeRows_(takeRows),
        maxWaiting_(pool->Threads() + 2),
        output_(output),
        group_(pool) {
    jpeg::StandardTables(&standard_);
  }
  ~JpegWriter() override { group_.Wait(); }

  bool Begin(const Picture& picture) override {
    picture_ = picture;
    switch (picture.kind) {
      case PixelKind::kColour:
        order_ = picture.swapRedBlue ? jpeg::PixelOrder::kBgr : jpeg::PixelOrder::kRgb;
        break;
      case PixelKind::kGrey: order_ = jpeg::PixelOrder::kGrey; break;
      case PixelKind::kIndexed: order_ = jpeg::PixelOrder::kRgb; break;
    }
    convert_ = picture.kind == PixelKind::kIndexed ||
               (picture.kind == PixelKind::kGrey && picture.mapGrey);
    jpeg::EncoderSettings encoding;
    encoding.quality = settings_.quality;
    encoding.chroma = settings_.fullChroma ? jpeg::Chroma::kFull : jpeg::Chroma::kHalf;
    // One strip a restart interval, of about kStripPixels, and within the
    // 65535 MCUs an interval may hold.
    std::string error;
    if (!encoder_.Start(picture.width, picture.height, order_, encoding, &error)) {
      return Refuse(error);
    }
    stripMcuRows_ = std::max<int32_t>(
        1, std::min<int32_t>(kStripPixels / (picture.width * encoder_.McuHeight()),
                             65535 / encoder_.McusPerRow()));
    stripCount_ = (encoder_.McuRows() + stripMcuRows_ - 1) / stripMcuRows_;
    encoding.restartRows = stripCount_ > 1 ? stripMcuRows_ : 0;
    if (!encoder_.Start(picture.width, picture.height, order_, encoding, &error)) {
      return Refuse(error);
    }
    stripRows_ = stripMcuRows_ * encoder_.McuHeight();
    rowBytes_ = static_cast<size_t>(picture.width) * encoder_.BytesPerPixel();
    strips_.resize(static_cast<size_t>(stripCount_));
    spareRows_.reserve(static_cast<size_t>(maxWaiting_));  // so that Spare never allocates
    spareBytes_.reserve(static_cast<size_t>(maxWaiting_));
    if (static_cast<int64_t>(picture.width) * picture.height > kHoldPixels) {
      std::lock_guard<std::mutex> hold(lock_);
      StopHolding();
    }
    return !failed_;
  }

  bool TakesRows() const override { return takeRows_; }

  // The header goes out with the first strip that leaves.
  bool NoteDamage(const std::string& words) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!holding_) return words == facts_.damage;
    facts_.damage = words;
    return true;
  }

  void AcceptRow(int32_t y, const uint8_t* row) override {
    const int32_t index = y / stripRows_;
    Strip& strip = strips_[static_cast<size_t>(index)];
    if (!strip.rows) {
      std::lock_guard<std::mutex> hold(lock_);
      if (!spareRows_.empty()) {
        strip.rows = std::move(spareRows_.back());
        spareRows_.pop_back();
      } else {
        strip.rows.reset(new (std::nothrow) uint8_t[static_cast<size_t>(stripRows_) * rowBytes_]);
      }
      if (!strip.rows) {
        noMemory_ = true;
        return;
      }
    }
    ConvertRow(row, strip.rows.get() + static_cast<size_t>(y - index * stripRows_) * rowBytes_);
    if (y + 1 != std::min(picture_.height, (index + 1) * stripRows_)) return;
    group_.WaitBelow(maxWaiting_);
    nextSubmit_ = index + 1;
    group_.Submit([this, index] { Encode(index); });
  }

  void RowsReady(int32_t rows) override {
    if (takeRows_) return;
    while (nextSubmit_ < stripCount_ &&
           std::min(picture_.height, (nextSubmit_ + 1) * stripRows_) <= rows) {
      const int32_t index = nextSubmit_++;
      group_.Submit([this, index] { Encode(index); });
    }
  }

  bool Finish(std::string* error) override {
    RowsReady(picture_.height);
    group_.Wait();
    if (nextSubmit_ != stripCount_) {
      *error = "the image's rows did not all arrive";
      return false;
    }
    if (!noMemory_ && !failed_ && holding_) {
      // Every strip is here, coded with the example tables: tables made to
      // measure where they pay.
      jpeg::HuffmanTables measured;
      jpeg::TablesFromCounts(counts_, &measured);
      if (Saving(measured) >= kMeasuredGain * static_cast<double>(heldBytes_)) {
        measured_ = measured;
        {
          std::lock_guard<std::mutex> hold(lock_);
          WriteHeader(measured_);
          holding_ = false;
        }
        for (int32_t i = 0; i < stripCount_; ++i) group_.Submit([this, i] { Recode(i); });
        group_.Wait();
      } else {
        std::unique_lock<std::mutex> hold(lock_);
        Report(StopHolding(), &hold);
      }
    }
    if (noMemory_) {
      *error = "out of memory while compressing";
      return false;
    }
    std::vector<uint8_t> trailer;
    jpeg::Encoder::Trailer(&trailer);
    if (!failed_ && !output_->Write(trailer.data(), trailer.size())) failed_ = true;
    if (failed_ || nextWrite_ != stripCount_) {
      *error = !refusal_.empty() ? refusal_ : output_->WriteError();
      if (error->empty()) *error = "the image data was not all written";
      return false;
    }
    return true;
  }

 private:
  bool Refuse(const std::string& why) {
    refusal_ = why;
    failed_ = true;
    return false;
  }

  int32_t RowsOf(int32_t index) const {
    return std::min(picture_.height, (index + 1) * stripRows_) - index * stripRows_;
  }

  // A row as delivered (the bitmap's form) in the encoder's form.
  void ConvertRow(const uint8_t* row, uint8_t* out) const {
    if (picture_.kind == PixelKind::kIndexed) {
      for (int32_t x = 0; x < picture_.width; ++x)
        memcpy(out + 3 * x, picture_.palette + 3 * row[x], 3);
    } else if (picture_.kind == PixelKind::kGrey && picture_.mapGrey) {
      for (int32_t x = 0; x < picture_.width; ++x) out[x] = picture_.greyLevels[row[x]];
    } else {
      memcpy(out, row, rowBytes_);
    }
  }

  // Bits the tables made to measure save on the symbols counted, in bytes.
  double Saving(const jpeg::HuffmanTables& measured) const {
    double bits = 0;
    for (int t = 0; t < 4; ++t) {
      for (int s = 0; s < 256; ++s) {
        bits += static_cast<double>(counts_.of[t][s]) *
                (standard_.codes[t].length[s] - measured.codes[t].length[s]);
      }
    }
    return bits / 8;
  }

  // Encodes strip `index` with the example tables, counting its symbols.
  void Encode(int32_t index) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (failed_ || noMemory_) {
        strips_[static_cast<size_t>(index)].rows.reset();
        return;
      }
    }
    Strip& strip = strips_[static_cast<size_t>(index)];
    const int32_t rows = RowsOf(index);
    const int32_t first = index * stripRows_;
    std::vector<uint8_t> bytes;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!spareBytes_.empty()) {
        bytes = std::move(spareBytes_.back());
        spareBytes_.pop_back();
      }
    }
    jpeg::SymbolCounts counts;
    bool ok = true;
    try {
      std::vector<const uint8_t*> pointers(static_cast<size_t>(rows));
      std::vector<uint8_t> converted;
      if (takeRows_) {
        ok = strip.rows != nullptr;
        for (int32_t i = 0; ok && i < rows; ++i) pointers[i] = strip.rows.get() + i * rowBytes_;
      } else {
        if (convert_) converted.resize(static_cast<size_t>(rows) * rowBytes_);
        for (int32_t i = 0; i < rows; ++i) {
          const uint8_t* row = picture_.pixels +
                               static_cast<size_t>(first + i - picture_.firstRow) * picture_.stride;
          if (convert_) {
            ConvertRow(row, converted.data() + i * rowBytes_);
            row = converted.data() + i * rowBytes_;
          }
          pointers[i] = row;
        }
      }
      if (ok) {
        encoder_.EncodeStrip(index * stripMcuRows_,
                             std::min(stripMcuRows_, encoder_.McuRows() - index * stripMcuRows_),
                             pointers.data(), standard_, &bytes, &counts);
      }
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    std::unique_lock<std::mutex> hold(lock_);
    Spare(&strip.rows);
    if (!ok) {
      noMemory_ = true;
      return;
    }
    counts_.Add(counts);
    heldBytes_ += bytes.size();
    // Held as long as it takes, at its size rather than the room it grew in.
    if (holding_) bytes.shrink_to_fit();
    strip.bytes = std::move(bytes);
    strip.done = true;
    if (!holding_) {
      strip.ready = true;
    } else if (heldBytes_ > kHoldBytes) {
      Report(StopHolding(), &hold);
      return;
    }
    Report(WriteReady(), &hold);
  }

  // Recodes strip `index` with the tables made to measure.
  void Recode(int32_t index) {
    Strip& strip = strips_[static_cast<size_t>(index)];
    std::vector<uint8_t> bytes;
    bool ok;
    try {
      ok = encoder_.RecodeStrip(index * stripMcuRows_,
                                std::min(stripMcuRows_, encoder_.McuRows() - index * stripMcuRows_),
                                strip.bytes.data(), strip.bytes.size(), standard_, measured_,
                                &bytes);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (!ok) {
      noMemory_ = true;
      return;
    }
    strip.bytes = std::move(bytes);
    strip.ready = true;
    Report(WriteReady(), &hold);
  }

  // With lock_ held: the header with the example tables, and every strip
  // coded so far as it is; returns the rows written.
  int32_t StopHolding() {
    WriteHeader(standard_);
    holding_ = false;
    for (Strip& strip : strips_) strip.ready = strip.done;
    return WriteReady();
  }

  // With lock_ held.
  void WriteHeader(const jpeg::HuffmanTables& tables) {
    std::vector<uint8_t> header;
    std::string error;
    std::vector<jpeg::AppSegment> segments;
    std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<uint8_t> block =
        ExifBlock(facts_, ExifHost::kJpeg, picture_.width, picture_.height,
                  picture_.kind == PixelKind::kGrey ? PixelKind::kGrey : PixelKind::kColour);
    exif.insert(exif.end(), block.begin(), block.end());
    segments.push_back({1, exif});
    for (const JpegSegment& s : settings_.segments) segments.push_back({s.n, s.payload});
    if (!encoder_.Header(tables, segments, CommentText(facts_), &header, &error)) {
      refusal_ = error;
      failed_ = true;
      return;
    }
    if (!failed_ && !output_->Write(header.data(), header.size())) failed_ = true;
  }

  // With lock_ held: the strips that are ready, in order; returns the rows
  // written by then, or -1 when none were written now.
  int32_t WriteReady() {
    int32_t written = -1;
    while (nextWrite_ < stripCount_ && strips_[static_cast<size_t>(nextWrite_)].ready) {
      Strip& next = strips_[static_cast<size_t>(nextWrite_)];
      if (!failed_ && !noMemory_ && !output_->Write(next.bytes.data(), next.bytes.size())) {
        failed_ = true;
      }
      Spare(&next.bytes);
      ++nextWrite_;
      written = std::min(picture_.height, nextWrite_ * stripRows_);
    }
    return written;
  }

  // With lock_ held: keeps a strip's rows or bytes, once it is done with
  // them, for a later strip (at most as many as may be on their way at
  // once), else frees them. Under wine a block of a strip's size given back
  // to the heap comes back as fresh pages, each a page fault.
  void Spare(std::unique_ptr<uint8_t[]>* rows) {
    if (*rows && spareRows_.size() < static_cast<size_t>(maxWaiting_)) {
      spareRows_.push_back(std::move(*rows));
    }
    rows->reset();
  }
  void Spare(std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (bytes->capacity() > 0 && spareBytes_.size() < static_cast<size_t>(maxWaiting_)) {
      spareBytes_.push_back(std::move(*bytes));
    }
    std::vector<uint8_t>().swap(*bytes);
  }

  // Tells the host of rows written, once `hold` is let go.
  void Report(int32_t written, std::unique_lock<std::mutex>* hold) {
    hold->unlock();
    if (written >= 0) ReportWritten(written);
  }

  SourceFacts facts_;  // its damage guarded by lock_
  const JpegOptions settings_;
  const bool takeRows_;
  const int maxWaiting_;  // strips handed out and not yet encoded, at most
  ByteSink* const output_;
  Picture picture_;
  jpeg::Encoder encoder_;
  jpeg::PixelOrder order_ = jpeg::PixelOrder::kRgb;
  bool convert_ = false;  // rows change on the way to the encoder
  jpeg::HuffmanTables standard_;
  jpeg::HuffmanTables measured_;
  int32_t stripMcuRows_ = 1;
  int32_t stripRows_ = 16;
  int32_t stripCount_ = 0;
  size_t rowBytes_ = 0;  // a row in the encoder's form
  int32_t nextSubmit_ = 0;

  std::mutex lock_;  // guards what follows, and the output
  std::vector<Strip> strips_;
  std::vector<std::unique_ptr<uint8_t[]>> spareRows_;  // each stripRows_ * rowBytes_
  std::vector<std::vector<uint8_t>> spareBytes_;       // empty, with room
  jpeg::SymbolCounts counts_;
  size_t heldBytes_ = 0;
  bool holding_ = true;  // no byte written yet: tables made to measure may come
  int32_t nextWrite_ = 0;
  bool failed_ = false;    // a write failed, or the encoder refused
  bool noMemory_ = false;  // a strip could not be coded
  std::string refusal_;

  // Last, so that it is destroyed first: its tasks use everything above.
  TaskGroup group_;
};

}  // namespace

std::unique_ptr<ImageWriter> MakeJpegWriter(const SourceFacts& facts, const JpegOptions& settings,
                                            bool takeRows, ByteSink* output, WorkPool* pool) {
  return std::unique_ptr<ImageWriter>(new JpegWriter(facts, settings, takeRows, output, pool));
}

}  // namespace imagewrite
