// Baseline TIFF of our own: one image, RGB, grey (black is zero) or
// palette, 8 bits per sample or (colour and grey) 16, little-endian as the
// whole file is, in strips that are either stored as they are or
// Deflate-compressed (each strip its own zlib stream, compressed on the work
// pool at once, colour and grey through the horizontal predictor, which
// takes the differences of whole samples).
// The file is laid out header, strips, the tags' longer values, the one
// directory; so the strips are compressed before anything is written.
//
// Besides what a reader needs, the directory carries the sRGB white point
// and primaries (those of PhotoYCC), the scan time, the scanner, the
// source file and the other header fields our library reports.
#include <string.h>

#include <zlib.h>

#include <algorithm>
#include <new>
#include <vector>

#include "imagewrite/image_writer.h"

namespace imagewrite {
namespace {

constexpr size_t kStripBytes = 256 * 1024;
constexpr int kDeflateLevel = 6;

enum : uint16_t { kShort = 3, kLong = 4, kAscii = 2, kRational = 5 };

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> value;  // little-endian, as it goes in the file
};

void PutLe16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class Directory {
 public:
  void Shorts(uint16_t tag, const std::vector<uint32_t>& values) {
    Entry entry{tag, kShort, static_cast<uint32_t>(values.size()), {}};
    for (uint32_t v : values) PutLe16(&entry.value, v);
    entries_.push_back(entry);
  }
  void Longs(uint16_t tag, const std::vector<uint32_t>& values) {
    Entry entry{tag, kLong, static_cast<uint32_t>(values.size()), {}};
    for (uint32_t v : values) PutLe32(&entry.value, v);
    entries_.push_back(entry);
  }
  // Pairs of numerator and denominator.
  void Rationals(uint16_t tag, const std::vector<uint32_t>& pairs) {
    Entry entry{tag, kRational, static_cast<uint32_t>(pairs.size() / 2), {}};
    for (uint32_t v : pairs) PutLe32(&entry.value, v);
    entries_.push_back(entry);
  }
  void Text(uint16_t tag, const std::string& text) {
    if (text.empty()) return;
    Entry entry{tag, kAscii, static_cast<uint32_t>(text.size() + 1), {}};
    entry.value.assign(text.begin(), text.end());
    entry.value.push_back(0);
    entries_.push_back(entry);
  }

  // The longer values, placed from `start` on, followed by the directory;
  // returns the directory's offset.
  uint32_t Lay(uint32_t start, std::vector<uint8_t>* out) {
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::vector<uint32_t> offsets(entries_.size(), 0);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].value.size() <= 4) continue;
      if ((start + out->size()) % 2 != 0) out->push_back(0);  // values start on a word
      offsets[i] = start + static_cast<uint32_t>(out->size());
      out->insert(out->end(), entries_[i].value.begin(), entries_[i].value.end());
    }
    if ((start + out->size()) % 2 != 0) out->push_back(0);
    const uint32_t directory = start + static_cast<uint32_t>(out->size());
    PutLe16(out, static_cast<uint32_t>(entries_.size()));
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      PutLe16(out, e.tag);
      PutLe16(out, e.type);
      PutLe32(out, e.count);
      if (e.value.size() <= 4) {
        std::vector<uint8_t> inline4 = e.value;
        inline4.resize(4, 0);
        out->insert(out->end(), inline4.begin(), inline4.end());
      } else {
        PutLe32(out, offsets[i]);
      }
    }
    PutLe32(out, 0);  // no further directory
    return directory;
  }

 private:
  std::vector<Entry> entries_;
};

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

    Directory directory;
    const bool colour = picture_.kind == PixelKind::kColour;
    directory.Longs(256, {static_cast<uint32_t>(picture_.width)});
    directory.Longs(257, {static_cast<uint32_t>(picture_.height)});
    const uint32_t bits = static_cast<uint32_t>(picture_.bitsPerSample);
    directory.Shorts(
        258, colour ? std::vector<uint32_t>{bits, bits, bits} : std::vector<uint32_t>{bits});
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
    std::string description = "Photo CD image " + facts_.fileName;
    for (const Fact& fact : facts_.fields) {
      if (strcmp(fact.key, "scanTime") == 0 || strcmp(fact.key, "copyright") == 0) continue;
      description += std::string("; ") + fact.label + ": " + fact.text;
    }
    directory.Text(270, description);
    directory.Text(271, facts_.scannerVendor);
    directory.Text(272, facts_.scannerProduct);
    directory.Text(305, "pcdconvert");
    if (facts_.hasScanTime) directory.Text(306, TiffTime(facts_.scanTime));
    directory.Text(33432, facts_.copyright);

    std::vector<uint8_t> tail;
    const uint32_t directoryOffset = directory.Lay(position, &tail);
    std::vector<uint8_t> header = {'I', 'I', 42, 0};
    PutLe32(&header, directoryOffset);
    bool ok = output_->Write(header.data(), header.size());
    std::vector<uint8_t> scratch(rowBytes_), stored(rowBytes_);
    for (int32_t i = 0; ok && i < stripCount_; ++i) {
      if (deflate_) {
        std::vector<uint8_t>& strip = strips_[static_cast<size_t>(i)];
        ok = output_->Write(strip.data(), strip.size());
        std::vector<uint8_t>().swap(strip);
      } else {
        for (int32_t y = i * stripRows_; ok && y < i * stripRows_ + StripRows(i); ++y) {
          ok = output_->Write(StoredRow(y, scratch.data(), stored.data()), rowBytes_);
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

  // Row `y` as the file stores it: 16-bit samples little-endian, and,
  // through the predictor, each sample less the one a pixel before it
  // (modulo the sample's range). `scratch` and `stored` hold a row each.
  const uint8_t* StoredRow(int32_t y, uint8_t* scratch, uint8_t* stored) const {
    const uint8_t* row = picture_.Row(y, scratch);
    const bool predicted = Predicted();
    const size_t channels = static_cast<size_t>(picture_.channels);
    if (picture_.bitsPerSample == 16) {
      const size_t samples = rowBytes_ / 2;
      for (size_t i = 0; i < samples; ++i) {
        uint32_t v = (uint32_t{row[2 * i]} << 8) | row[2 * i + 1];
        if (predicted && i >= channels) {
          v -= (uint32_t{row[2 * (i - channels)]} << 8) | row[2 * (i - channels) + 1];
        }
        stored[2 * i] = static_cast<uint8_t>(v);
        stored[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
      return stored;
    }
    if (!predicted) return row;
    for (size_t i = 0; i < channels; ++i) stored[i] = row[i];
    for (size_t i = channels; i < rowBytes_; ++i) {
      stored[i] = static_cast<uint8_t>(row[i] - row[i - channels]);
    }
    return stored;
  }

  void Compress(int32_t index) {
    try {
      const int32_t rows = StripRows(index);
      std::vector<uint8_t> scratch(rowBytes_), stored(rowBytes_);
      std::vector<uint8_t> out(compressBound(static_cast<uLong>(rows * rowBytes_)));
      z_stream z = {};
      if (deflateInit(&z, kDeflateLevel) != Z_OK) throw std::bad_alloc();
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int result = Z_OK;
      for (int32_t r = 0; r < rows && result == Z_OK; ++r) {
        const uint8_t* row = StoredRow(index * stripRows_ + r, scratch.data(), stored.data());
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
