// PNG output of our own over zlib. The rows go to the compressor as they
// arrive: the image is cut into bands of rows ("segments") that are
// filtered and deflated on the work pool at once, each as a raw Deflate
// stream primed with the 32 KiB of filtered data before it (so the cut
// costs nothing in compression) and ended on a byte boundary with a sync
// flush. Concatenated they are one Deflate stream; the zlib header goes in
// front, the Adler-32 of the whole, combined from each segment's, behind.
// Each segment leaves as an IDAT chunk of its own, in order, as soon as it
// and those before it are done; the chunks before the image data (the
// header, the colour space, the Exif of exif.h and the text chunks naming
// the source and its header fields) leave right before the first of them,
// so that a damaged source's damage, found while its rows are read, is
// still said when no row has left yet.
//
// The rows come either from the bitmap (a turned image, read whole, is
// there only once the load is done) or, for rows that arrive top row
// first, straight from the load: then each band keeps its own copy of its
// rows (and of the few before it that its filter and window need) only
// until it is compressed, so no image-sized buffer exists at all, and the
// load waits while too many bands are waiting for the pool.
//
// Each group of kTrialEvery segments has a filter of its own: the one of
// None, Sub, Up and Paeth that compresses a sample of the first segment's
// rows best (a few from its middle, deflated quickly behind the row before
// them), chosen first thing by that segment's task; the other segments'
// tasks wait for the choice, and each task waits for the filter of the
// segment before it to prime its stream with that one's last rows. Grainy
// scans compress best unfiltered, smooth ones through Paeth or Up, and one
// picture can hold both: a filter tried once on its first rows chose
// badly for the rest of many pictures. An indexed image is never filtered.
#include <string.h>

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "imagewrite/deflate_settings.h"
#include "imagewrite/exif.h"
#include "imagewrite/image_writer.h"

namespace imagewrite {
namespace {

// Raw bytes a segment is cut to, and about how many of its rows' bytes its
// filter is chosen on (at least two rows).
constexpr size_t kSegmentBytes = 512 * 1024;
constexpr size_t kTrialBytes = 18 * 1024;
constexpr double kTrialLead = 0.03;
// Segments that share a trial: the first of each group tries, the others
// take its choice (a trial for every segment cost 10-19 % more processor
// time on pictures where None always won).
constexpr int32_t kTrialEvery = 4;
constexpr size_t kWindowBytes = 32768;

enum : uint8_t { kFilterNone = 0, kFilterSub = 1, kFilterUp = 2, kFilterPaeth = 4 };

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void AppendBe32(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t bytes[4];
  PutBe32(bytes, v);
  out->insert(out->end(), bytes, bytes + 4);
}

inline uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Writes the filter type and the filtered `n` bytes of `row` to `out`;
// `above` is the row before (zeros above the first).
void FilterRow(uint8_t type, size_t bpp, const uint8_t* row, const uint8_t* above, size_t n,
               uint8_t* out) {
  out[0] = type;
  uint8_t* o = out + 1;
  switch (type) {
    case kFilterSub:
      for (size_t i = 0; i < bpp; ++i) o[i] = row[i];
      for (size_t i = bpp; i < n; ++i) o[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
      break;
    case kFilterUp:
      for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(row[i] - above[i]);
      break;
    case kFilterPaeth:
      for (size_t i = 0; i < bpp; ++i) o[i] = static_cast<uint8_t>(row[i] - above[i]);
      for (size_t i = bpp; i < n; ++i) {
        o[i] = static_cast<uint8_t>(row[i] - Paeth(row[i - bpp], above[i], above[i - bpp]));
      }
      break;
    default: memcpy(o, row, n); break;
  }
}

// Runs deflate with `flush` until it has taken all its input (and, for
// Z_FINISH, ended the stream), growing `out` past `*used` as needed.
bool DeflateInto(z_stream* z, int flush, std::vector<uint8_t>* out, size_t* used) {
  for (;;) {
    if (out->size() - *used < 4096) out->resize(out->size() + out->size() / 2 + 65536);
    z->next_out = out->data() + *used;
    z->avail_out = static_cast<uInt>(out->size() - *used);
    const int result = deflate(z, flush);
    *used = out->size() - z->avail_out;
    if (result == Z_STREAM_ERROR) return false;
    if (flush == Z_FINISH) {
      if (result == Z_STREAM_END) return true;
    } else if (z->avail_out != 0 && z->avail_in == 0) {
      return true;
    }
  }
}

struct Segment {
  std::vector<uint8_t> chunk;  // the whole IDAT chunk
  uint32_t adler = 1;          // of the segment's filtered bytes
  uLong length = 0;            // how many those are
  bool done = false;
  int filter = -1;  // chosen by the segment's task; -1 until then
  // When the writer takes the rows: its rows as delivered, from firstRow on.
  std::unique_ptr<uint8_t[]> rows;
  int32_t firstRow = 0;
};

// Appends the chunk `type` holding `size` bytes of `data` to `out`.
void AppendChunk(std::vector<uint8_t>* out, const char* type, const uint8_t* data, size_t size) {
  const size_t start = out->size();
  AppendBe32(out, static_cast<uint32_t>(size));
  out->insert(out->end(), type, type + 4);
  if (size > 0) out->insert(out->end(), data, data + size);
  AppendBe32(out,
             static_cast<uint32_t>(crc32(0, out->data() + start + 4, static_cast<uInt>(size + 4))));
}

class PngWriter : public ImageWriter {
 public:
  PngWriter(const SourceFacts& facts, bool takeRows, ByteSink* output, WorkPool* pool)
      : facts_(facts),
        takeRows_(takeRows),
        maxWaiting_(pool->Threads() + 2),
        output_(output),
        group_(pool) {}
  ~PngWriter() override { group_.Wait(); }

  bool Begin(const Picture& picture) override {
    picture_ = picture;
    rowBytes_ = picture_.RowBytes();
    segmentRows_ = static_cast<int32_t>(std::max<size_t>(1, kSegmentBytes / (rowBytes_ + 1)));
    segmentCount_ = (picture_.height + segmentRows_ - 1) / segmentRows_;
    segments_.resize(static_cast<size_t>(segmentCount_));
    const size_t filteredBytes = rowBytes_ + 1;
    windowRows_ = static_cast<int32_t>((kWindowBytes + filteredBytes - 1) / filteredBytes);
    rawBytes_ = static_cast<size_t>(picture_.stride);
    return true;
  }

  bool NoteDamage(const std::string& words) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (words == facts_.damage) return true;
    if (headerWritten_) return false;
    facts_.damage = words;
    return true;
  }

  bool TakesRows() const override { return takeRows_; }

  void AcceptRow(int32_t y, const uint8_t* row) override {
    const int32_t index = y / segmentRows_;
    CopyRow(index, y, row);
    // The rows a band's filter and window reach back to, before its own.
    if (index + 1 < segmentCount_ && y >= SegmentEnd(index) - (windowRows_ + 1)) {
      CopyRow(index + 1, y, row);
    }
    if (y + 1 != SegmentEnd(index)) return;
    group_.WaitBelow(maxWaiting_);
    nextSubmit_ = index + 1;
    group_.Submit([this, index] { Compress(index); });
  }

  void RowsReady(int32_t rows) override {
    if (takeRows_) return;
    readyRows_ = std::max(readyRows_, rows);
    while (nextSubmit_ < segmentCount_ && SegmentEnd(nextSubmit_) <= readyRows_) {
      const int32_t index = nextSubmit_++;
      group_.Submit([this, index] { Compress(index); });
    }
  }

  bool Finish(std::string* error) override {
    RowsReady(picture_.height);
    group_.Wait();
    if (nextSubmit_ != segmentCount_) {
      *error = "the image's rows did not all arrive";
      return false;
    }
    if (noMemory_) {
      *error = "out of memory while compressing";
      return false;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      WriteHeaderOnce();
    }
    uLong adler = segments_.empty() ? 1 : segments_[0].adler;
    for (size_t i = 1; i < segments_.size(); ++i) {
      adler = adler32_combine(adler, segments_[i].adler, static_cast<z_off_t>(segments_[i].length));
    }
    uint8_t check[4];
    PutBe32(check, static_cast<uint32_t>(adler));
    WriteChunk("IDAT", check, sizeof check);
    WriteChunk("IEND", nullptr, 0);
    if (failed_ || nextWrite_ != segmentCount_) {
      *error = output_->WriteError();
      if (error->empty()) *error = "the image data was not all written";
      return false;
    }
    return true;
  }

 private:
  int32_t SegmentEnd(int32_t index) const {
    return std::min(picture_.height, (index + 1) * segmentRows_);
  }

  // A band's own rows, and those before it that it reaches back to.
  int32_t SegmentFirstRow(int32_t index) const {
    return std::max(0, index * segmentRows_ - (windowRows_ + 1));
  }

  void CopyRow(int32_t index, int32_t y, const uint8_t* row) {
    Segment& segment = segments_[static_cast<size_t>(index)];
    if (!segment.rows) {
      segment.firstRow = SegmentFirstRow(index);
      const size_t rows = static_cast<size_t>(SegmentEnd(index) - segment.firstRow);
      segment.rows.reset(new (std::nothrow) uint8_t[rows * rawBytes_]);
      if (!segment.rows) {
        std::lock_guard<std::mutex> hold(lock_);
        noMemory_ = true;
        return;
      }
    }
    memcpy(segment.rows.get() + static_cast<size_t>(y - segment.firstRow) * rawBytes_, row,
           rawBytes_);
  }

  // The rows a band is compressed from: the bitmap's, or its own copy.
  Picture SegmentRows(int32_t index) const {
    if (!takeRows_) return picture_;
    Picture rows = picture_;
    const Segment& segment = segments_[static_cast<size_t>(index)];
    rows.pixels = segment.rows.get();
    rows.firstRow = segment.firstRow;
    return rows;
  }

  void WriteChunk(const char* type, const uint8_t* data, size_t size) {
    std::vector<uint8_t> chunk;
    chunk.reserve(size + 12);
    AppendChunk(&chunk, type, data, size);
    std::lock_guard<std::mutex> hold(lock_);
    if (!failed_ && !output_->Write(chunk.data(), chunk.size())) failed_ = true;
  }

  static void AppendText(std::vector<uint8_t>* out, const std::string& keyword,
                         const std::string& text) {
    std::vector<uint8_t> data(keyword.begin(), keyword.end());
    data.push_back(0);
    if (IsPlainAscii(text)) {
      data.insert(data.end(), text.begin(), text.end());
      AppendChunk(out, "tEXt", data.data(), data.size());
      return;
    }
    // Not compressed, no language tag, no translated keyword; UTF-8 text.
    const uint8_t international[] = {0, 0, 0, 0};
    data.insert(data.end(), international, international + 4);
    data.insert(data.end(), text.begin(), text.end());
    AppendChunk(out, "iTXt", data.data(), data.size());
  }

  // Writes everything before the image data, the first time only; the
  // caller holds lock_.
  void WriteHeaderOnce() {
    if (headerWritten_) return;
    headerWritten_ = true;
    std::vector<uint8_t> out;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), kSignature, kSignature + sizeof kSignature);
    uint8_t header[13];
    PutBe32(header, static_cast<uint32_t>(picture_.width));
    PutBe32(header + 4, static_cast<uint32_t>(picture_.height));
    header[8] = static_cast<uint8_t>(picture_.bitsPerSample);  // most significant byte first
    header[9] = picture_.kind == PixelKind::kColour ? 2 : picture_.kind == PixelKind::kGrey ? 0 : 3;
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, no interlace
    AppendChunk(&out, "IHDR", header, sizeof header);

    // PhotoYCC's primaries and white are those of sRGB: say sRGB, and give
    // its gamma and chromaticities for readers that know only those.
    const uint8_t perceptual = 0;
    AppendChunk(&out, "sRGB", &perceptual, 1);
    uint8_t gamma[4];
    PutBe32(gamma, 45455);
    AppendChunk(&out, "gAMA", gamma, sizeof gamma);
    if (picture_.kind != PixelKind::kGrey) {
      static const uint32_t kChromaticities[8] = {31270, 32900, 64000, 33000,
                                                  30000, 60000, 15000, 6000};
      uint8_t chrm[32];
      for (int i = 0; i < 8; ++i) PutBe32(chrm + 4 * i, kChromaticities[i]);
      AppendChunk(&out, "cHRM", chrm, sizeof chrm);
    }
    if (picture_.kind == PixelKind::kIndexed) {
      AppendChunk(&out, "PLTE", picture_.palette, 256 * 3);
    }
    const std::vector<uint8_t> exif =
        ExifBlock(facts_, ExifHost::kPng, picture_.width, picture_.height, picture_.kind);
    AppendChunk(&out, "eXIf", exif.data(), exif.size());

    AppendText(&out, "Software", "pcdconvert");
    AppendText(&out, "Source File", facts_.fileName);
    for (const Fact& fact : facts_.fields) {
      if (strcmp(fact.key, "scanTime") == 0) {
        // In the form the PNG specification recommends for it.
        AppendText(&out, "Creation Time", RfcTime(facts_.scanTime));
      } else if (strcmp(fact.key, "scanner") == 0) {
        AppendText(&out, "Source", fact.text);  // PNG's word for the device that made the image
      } else if (strcmp(fact.key, "copyright") == 0 && !facts_.copyright.empty()) {
        AppendText(&out, "Copyright", fact.text);
      } else {
        AppendText(&out, std::string("Photo CD ") + fact.label, fact.text);
      }
    }
    if (!facts_.damage.empty()) AppendText(&out, "Photo CD Damage", facts_.damage);
    if (!failed_ && !output_->Write(out.data(), out.size())) failed_ = true;
  }

  // Rows [first, last) filtered with `filter(y)` into `out`, back to back;
  // `above` is the row before `first` (zeros above the first), `scratch`
  // two rows for the conversion to the writers' form.
  template <typename FilterOf>
  void FilterRows(const Picture& picture, FilterOf filter, int32_t first, int32_t last,
                  std::vector<uint8_t>* scratch, uint8_t* out) const {
    const std::vector<uint8_t> zero(rowBytes_, 0);
    const uint8_t* above = first > 0 ? picture.Row(first - 1, scratch[0].data()) : zero.data();
    for (int32_t y = first; y < last; ++y) {
      const uint8_t* row = picture.Row(y, scratch[(y - first + 1) & 1].data());
      FilterRow(static_cast<uint8_t>(filter(y)), picture.PixelBytes(), row, above, rowBytes_,
                out + static_cast<size_t>(y - first) * (rowBytes_ + 1));
      above = row;
    }
  }

  // Filtered size of rows [first, first + rows) under `filter`, deflated
  // quickly behind the filtered row before them (so that what matches a
  // row up counts, as most of what matches does).
  size_t TrialSize(const Picture& picture, uint8_t filter, int32_t first, int32_t rows) const {
    // Everything that may throw comes before the stream, which nothing
    // would end after a throw.
    const size_t filteredBytes = rowBytes_ + 1;
    const int32_t from = std::max(0, first - 1);
    std::vector<uint8_t> scratch[2] = {std::vector<uint8_t>(rowBytes_),
                                       std::vector<uint8_t>(rowBytes_)};
    std::vector<uint8_t> filtered(static_cast<size_t>(first + rows - from) * filteredBytes);
    FilterRows(
        picture, [filter](int32_t) { return filter; }, from, first + rows, scratch,
        filtered.data());
    const size_t window = static_cast<size_t>(first - from) * filteredBytes;
    std::vector<uint8_t> out;
    return QuickDeflatedSize(filtered.data(), window, filtered.data() + window,
                             filtered.size() - window, &out);
  }

  // Segment `index`'s filter, from rows of its middle.
  uint8_t ChooseFilter(const Picture& picture, int32_t index) const {
    if (picture_.kind == PixelKind::kIndexed || picture.pixels == nullptr) return kFilterNone;
    const int32_t start = index * segmentRows_;
    const int32_t rows =
        std::min<int32_t>(SegmentEnd(index) - start,
                          std::max<int32_t>(2, static_cast<int32_t>(kTrialBytes / rowBytes_)));
    const int32_t first = start + (SegmentEnd(index) - start - rows) / 2;
    uint8_t best = kFilterNone;
    try {
      // A filter must beat None by kTrialLead: so few rows see less of what
      // None gains from matches further back.
      size_t bestSize = static_cast<size_t>(
          static_cast<double>(TrialSize(picture, kFilterNone, first, rows)) * (1 - kTrialLead));
      for (uint8_t candidate : {kFilterSub, kFilterUp, kFilterPaeth}) {
        const size_t size = TrialSize(picture, candidate, first, rows);
        if (size != 0 && size < bestSize) {
          bestSize = size;
          best = candidate;
        }
      }
    } catch (const std::bad_alloc&) {
      // Unfiltered, then; the segments will report the shortage if it lasts.
    }
    return best;
  }

  // Segment `index`'s filter, once its task has chosen it.
  uint8_t FilterOf(int32_t index) {
    std::unique_lock<std::mutex> hold(lock_);
    filterChosen_.wait(hold, [&] { return segments_[static_cast<size_t>(index)].filter >= 0; });
    return static_cast<uint8_t>(segments_[static_cast<size_t>(index)].filter);
  }

  void SetFilter(int32_t index, uint8_t filter) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      segments_[static_cast<size_t>(index)].filter = filter;
    }
    filterChosen_.notify_all();
  }

  // Filters and deflates one segment into its IDAT chunk.
  bool CompressSegment(const Picture& picture, int32_t index, uint8_t filter, Segment* segment) {
    if (picture.pixels == nullptr) return false;
    const size_t bpp = picture.PixelBytes();
    const size_t filteredBytes = rowBytes_ + 1;
    const int32_t start = index * segmentRows_;
    const int32_t stop = SegmentEnd(index);
    const bool last = index + 1 == segmentCount_;

    z_stream z = {};
    if (!StartDeflate(&z, -15)) return false;
    struct EndStream {
      z_stream* z;
      ~EndStream() { deflateEnd(z); }
    } endStream{&z};

    std::vector<uint8_t> scratch[2] = {std::vector<uint8_t>(rowBytes_),
                                       std::vector<uint8_t>(rowBytes_)};
    int which = 0;
    const std::vector<uint8_t> zero(rowBytes_, 0);
    std::vector<uint8_t> filtered(filteredBytes);
    const uint8_t* above = zero.data();

    // The filtered rows just before this segment, as the Deflate stream
    // will have them behind it, under the filter of the segment before (a
    // window is 16 times shorter than a segment, or one row of one-row
    // segments, so it reaches no further back).
    if (start > 0) {
      const int32_t first = std::max(0, start - windowRows_);
      const uint8_t before = FilterOf(index - 1);
      std::vector<uint8_t> window(static_cast<size_t>(start - first) * filteredBytes);
      FilterRows(
          picture, [before](int32_t) { return before; }, first, start, scratch, window.data());
      const size_t use = std::min(window.size(), kWindowBytes);
      deflateSetDictionary(&z, window.data() + window.size() - use, static_cast<uInt>(use));
      above = picture.Row(start - 1, scratch[which].data());
      which ^= 1;
    }

    std::vector<uint8_t>& chunk = segment->chunk;
    // About what a scan compresses to; DeflateInto grows it when needed.
    chunk.resize(static_cast<size_t>(stop - start) * filteredBytes / 2 + 65536);
    size_t used = 8;  // length and type, filled in at the end
    if (index == 0) {
      // CMF: Deflate, 32 KiB window; FLG: the level's code, and the check
      // bits that make the pair a multiple of 31.
      const unsigned header = (0x78u << 8) | (1u << 6);
      const unsigned checked = header + 31 - header % 31;
      chunk[used++] = static_cast<uint8_t>(checked >> 8);
      chunk[used++] = static_cast<uint8_t>(checked);
    }
    uLong adler = adler32(0, nullptr, 0);
    for (int32_t y = start; y < stop; ++y) {
      const uint8_t* row = picture.Row(y, scratch[which].data());
      which ^= 1;
      FilterRow(filter, bpp, row, above, rowBytes_, filtered.data());
      above = row;
      adler = adler32(adler, filtered.data(), static_cast<uInt>(filteredBytes));
      z.next_in = filtered.data();
      z.avail_in = static_cast<uInt>(filteredBytes);
      const int flush = y + 1 < stop ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
      if (!DeflateInto(&z, flush, &chunk, &used)) return false;
    }
    chunk.resize(used);
    PutBe32(chunk.data(), static_cast<uint32_t>(used - 8));
    memcpy(chunk.data() + 4, "IDAT", 4);
    AppendBe32(&chunk,
               static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(used - 4))));
    segment->adler = static_cast<uint32_t>(adler);
    segment->length = static_cast<uLong>((stop - start) * filteredBytes);
    return true;
  }

  void Compress(int32_t index) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (failed_ || noMemory_) {
        segments_[static_cast<size_t>(index)].done = true;
        segments_[static_cast<size_t>(index)].filter = kFilterNone;  // for a task that waits
        filterChosen_.notify_all();
        return;
      }
    }
    Segment segment;
    bool ok;
    const Picture rows = SegmentRows(index);
    const uint8_t filter = index % kTrialEvery == 0 ? ChooseFilter(rows, index)
                                                    : FilterOf(index - index % kTrialEvery);
    SetFilter(index, filter);
    try {
      ok = CompressSegment(rows, index, filter, &segment);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    segments_[static_cast<size_t>(index)].rows.reset();  // no band reaches back this far
    int32_t written = -1;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!ok) noMemory_ = true;
      segments_[static_cast<size_t>(index)].chunk = std::move(segment.chunk);
      segments_[static_cast<size_t>(index)].adler = segment.adler;
      segments_[static_cast<size_t>(index)].length = segment.length;
      segments_[static_cast<size_t>(index)].done = true;
      while (nextWrite_ < segmentCount_ && segments_[static_cast<size_t>(nextWrite_)].done) {
        WriteHeaderOnce();
        Segment& next = segments_[static_cast<size_t>(nextWrite_)];
        if (!failed_ && !noMemory_ && !output_->Write(next.chunk.data(), next.chunk.size())) {
          failed_ = true;
        }
        std::vector<uint8_t>().swap(next.chunk);
        written = SegmentEnd(nextWrite_);
        ++nextWrite_;
      }
    }
    if (written >= 0) ReportWritten(written);
  }

  SourceFacts facts_;
  const bool takeRows_;
  const int maxWaiting_;  // bands handed out and not yet compressed, at most
  ByteSink* output_;
  Picture picture_;
  size_t rowBytes_ = 0;  // a row in the writers' form
  size_t rawBytes_ = 0;  // a row as delivered (taken rows)
  int32_t windowRows_ = 1;
  int32_t segmentRows_ = 1;
  int32_t segmentCount_ = 0;
  int32_t readyRows_ = 0;   // rows final in the picture
  int32_t nextSubmit_ = 0;  // the next segment to hand to the pool

  std::mutex lock_;  // guards what follows, and the output
  std::condition_variable filterChosen_;
  std::vector<Segment> segments_;
  int32_t nextWrite_ = 0;  // the next segment to go to the output
  bool failed_ = false;    // a write failed
  bool noMemory_ = false;  // a segment could not be compressed
  bool headerWritten_ = false;

  // Last, so that it is destroyed first: its tasks use everything above.
  TaskGroup group_;
};

}  // namespace

std::unique_ptr<ImageWriter> MakePngWriter(const SourceFacts& facts, bool takeRows,
                                           ByteSink* output, WorkPool* pool) {
  return std::unique_ptr<ImageWriter>(new PngWriter(facts, takeRows, output, pool));
}

}  // namespace imagewrite
