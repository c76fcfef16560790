// A baseline JPEG encoder (8-bit samples, Huffman coding): colour as Y, Cb
// and Cr with chroma halved both ways (4:2:0) or kept whole (4:4:4), grey
// as one component. The image is cut into strips of whole restart
// intervals (one or more rows of MCUs each, restart markers between them),
// which are encoded independently of one another, on any threads, and
// joined in order behind the header. A strip is encoded with Huffman tables
// fixed in advance (the example tables) while its symbols are counted; once
// every strip is counted, tables made to measure for the whole image can
// take their place, each strip's bytes recoded with them (which decodes
// only its Huffman codes, not its coefficients).
//
// Nothing here throws but std::bad_alloc, when memory runs out.
#ifndef IMAGEWRITE_JPEG_JPEG_ENCODER_H_
#define IMAGEWRITE_JPEG_JPEG_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imagewrite/jpeg/jpeg_kernels.h"
#include "imagewrite/jpeg/jpeg_tables.h"

namespace imagewrite {
namespace jpeg {

enum class Chroma {
  kHalf,  // 4:2:0: one chroma sample for each 2 x 2 pixels
  kFull,  // 4:4:4
};

enum class PixelOrder {
  kRgb,   // 3 bytes a pixel: red, green, blue
  kBgr,   // 3 bytes a pixel: blue, green, red
  kGrey,  // 1 byte a pixel; a one-component JPEG
};

struct EncoderSettings {
  int quality = 92;  // 1 to 100
  Chroma chroma = Chroma::kHalf;
  // Rows of MCUs (16 pixel rows at 4:2:0, else 8) in each restart
  // interval; 0 for none, when the image is one strip.
  int32_t restartRows = 1;
  SimdLevel kernels = common::DetectedSimdLevel();
};

// An application segment (APPn, n from 1 to 15) for behind the JFIF header,
// such as Exif data in APP1; at most 65533 bytes.
struct AppSegment {
  int n = 1;
  std::vector<uint8_t> payload;
};

// How often each symbol is used, per table: luma DC, luma AC, chroma DC,
// chroma AC.
struct SymbolCounts {
  uint32_t of[4][256] = {};
  void Add(const SymbolCounts& other);
};

// The four tables (luma DC and AC, chroma DC and AC) as written and as
// codes.
struct HuffmanTables {
  HuffmanTableDef defs[4];
  HuffmanCodes codes[4];
};
void StandardTables(HuffmanTables* tables);
void TablesFromCounts(const SymbolCounts& counts, HuffmanTables* tables);

class Encoder {
 public:
  Encoder();
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // False with `error` in words for what a baseline JPEG cannot hold (no
  // pixels, a side above 65535, a restart interval above 65535 MCUs) or a
  // setting out of range.
  bool Start(int32_t width, int32_t height, PixelOrder order, const EncoderSettings& settings,
             std::string* error);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Pixel rows in a row of MCUs, and the rows of MCUs in the image.
  int32_t McuHeight() const { return mcuHeight_; }
  int32_t McuRows() const { return mcuRows_; }
  int32_t McusPerRow() const { return mcusPerRow_; }
  // Rows of MCUs in a restart interval (all of them without restarts):
  // strips start and end on multiples of it (or the image's end).
  int32_t IntervalRows() const { return intervalRows_; }
  int32_t BytesPerPixel() const { return order_ == PixelOrder::kGrey ? 1 : 3; }

  // Everything before the entropy-coded data: start of image, JFIF, the
  // application segments, a comment (none when empty; at most 65533
  // bytes), the quantisation and Huffman tables, the frame, the restart
  // interval and the scan's header. False with `error` for a segment too
  // long.
  bool Header(const HuffmanTables& tables, const std::vector<AppSegment>& segments,
              const std::string& comment, std::vector<uint8_t>* out, std::string* error) const;
  // End of image.
  static void Trailer(std::vector<uint8_t>* out);

  // Appends the strip of `mcuRowCount` rows of MCUs from `firstMcuRow` on
  // to `out`, coded with `tables`: its intervals each ended on a byte and
  // followed by a restart marker, but for the image's last. rows[i] is
  // pixel row firstMcuRow * McuHeight() + i, for every such row the image
  // has (rows below its end repeat its last). Adds the symbols it codes to
  // `counts` when given. Each call may run on a thread of its own.
  void EncodeStrip(int32_t firstMcuRow, int32_t mcuRowCount, const uint8_t* const* rows,
                   const HuffmanTables& tables, std::vector<uint8_t>* out,
                   SymbolCounts* counts = nullptr) const;
  // The same strip's `size` bytes at `data`, coded with `from`, appended to
  // `out` coded with `to` (which must have a code for every symbol the
  // strip uses). False, with part of the strip appended at most, for bytes
  // that are not such a strip.
  bool RecodeStrip(int32_t firstMcuRow, int32_t mcuRowCount, const uint8_t* data, size_t size,
                   const HuffmanTables& from, const HuffmanTables& to,
                   std::vector<uint8_t>* out) const;

 private:
  class StripWork;
  struct Planes;

  int32_t width_ = 0;
  int32_t height_ = 0;
  PixelOrder order_ = PixelOrder::kRgb;
  Chroma chroma_ = Chroma::kHalf;
  int32_t mcuWidth_ = 8;
  int32_t mcuHeight_ = 8;
  int32_t mcusPerRow_ = 0;
  int32_t mcuRows_ = 0;
  int32_t restartRows_ = 0;
  int32_t intervalRows_ = 1;
  uint8_t quant_[2][64] = {};  // row-major
  Quantiser quantisers_[2] = {};
  const JpegKernels* kernels_ = nullptr;
  // The planes of strips encoded before, for the next strips on any thread:
  // under wine a block of this size given back to the heap comes back as
  // fresh pages, each a page fault.
  mutable std::mutex spareLock_;
  mutable std::vector<std::unique_ptr<Planes>> sparePlanes_;
};

}  // namespace jpeg
}  // namespace imagewrite

#endif  // IMAGEWRITE_JPEG_JPEG_ENCODER_H_
