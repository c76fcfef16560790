#include "imagewrite/jpeg/jpeg_encoder.h"

#include <string.h>

#include <algorithm>

namespace imagewrite {
namespace jpeg {
namespace {

// The MCUs transformed at a time (their blocks stay in the first-level
// cache while they are tokenised).
constexpr int32_t kChunkMcus = 32;
constexpr int kMaxBlocksPerMcu = 6;
// A block makes at most 65 tokens (DC, 63 AC, end of block; a run of 16
// zeros stands for 16 coefficients), each at most 27 bits, so 4 bytes and
// as many stuffed zeros.
constexpr size_t kMaxTokensPerBlock = 65;
constexpr size_t kMaxBytesPerToken = 8;
// Room for an interval's end: padding, its last bytes, a restart marker.
constexpr size_t kIntervalEndBytes = 8;

enum Table { kLumaDc = 0, kLumaAc = 1, kChromaDc = 2, kChromaAc = 3 };

int BitLength(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

uint32_t Token(int symbol, int table, uint32_t bits) {
  return static_cast<uint32_t>(symbol) | (static_cast<uint32_t>(table) << 8) | (bits << 16);
}

// The tokens of one block, its DC coded against `*dc` (which it becomes);
// `table` is the block's DC table, the AC table the one after it.
uint32_t* TokeniseBlock(const Block& block, int16_t* dc, int table, uint32_t* t,
                        SymbolCounts* counts) {
  const int32_t diff = block.zz[0] - *dc;
  *dc = block.zz[0];
  const int dcSize = BitLength(static_cast<uint32_t>(diff < 0 ? -diff : diff));
  const uint32_t dcBits = static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << dcSize) - 1);
  *t++ = Token(dcSize, table, dcBits);
  if (counts) ++counts->of[table][dcSize];
  const int ac = table + 1;
  int last = 0;
  for (int half = 0; half < 2; ++half) {
    uint32_t bits = block.nonzero[half] & (half == 0 ? ~1u : ~0u);
    while (bits != 0) {
      const int k = 32 * half + __builtin_ctz(bits);
      bits &= bits - 1;
      int run = k - last - 1;
      while (run >= 16) {
        *t++ = Token(0xF0, ac, 0);
        if (counts) ++counts->of[ac][0xF0];
        run -= 16;
      }
      const int32_t v = block.zz[k];
      const int size = BitLength(static_cast<uint32_t>(v < 0 ? -v : v));
      const uint32_t extra = static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << size) - 1);
      const int symbol = (run << 4) | size;
      *t++ = Token(symbol, ac, extra);
      if (counts) ++counts->of[ac][symbol];
      last = k;
    }
  }
  if (last != 63) {
    *t++ = Token(0x00, ac, 0);
    if (counts) ++counts->of[ac][0x00];
  }
  return t;
}

// Entropy-coded bytes into a growing vector: bits gather in `acc` (the low
// `count` of them pending) and leave 16 at a time, a 0xFF byte followed by
// a stuffed zero.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out), used_(out->size()) {}
  ~BitWriter() { out_->resize(used_); }

  // Makes room for `bytes` more.
  void Reserve(size_t bytes) {
    if (out_->size() - used_ < bytes) out_->resize(std::max(2 * out_->size(), used_ + bytes));
  }

  void Code(const uint32_t* t, const uint32_t* end, const HuffmanTables& tables) {
    uint8_t* p = out_->data() + used_;
    uint32_t acc = acc_;
    int count = count_;
    for (; t != end; ++t) {
      const uint32_t token = *t;
      const int symbol = token & 0xFF;
      const HuffmanCodes& codes = tables.codes[(token >> 8) & 3];
      const int size = symbol & 15;
      const int length = codes.length[symbol];
      const uint32_t code = codes.code[symbol];
      if (length + size <= 16) {
        Put((code << size) | (token >> 16), length + size, &acc, &count, &p);
      } else {
        Put(code, length, &acc, &count, &p);
        Put(token >> 16, size, &acc, &count, &p);
      }
    }
    acc_ = acc;
    count_ = count;
    used_ = static_cast<size_t>(p - out_->data());
  }

  // Pads the last byte with ones, and puts the restart marker `marker`
  // behind it (none when negative).
  void EndInterval(int marker) {
    uint8_t* p = out_->data() + used_;
    if (count_ % 8 != 0) {
      const int pad = 8 - count_ % 8;
      Put((1u << pad) - 1, pad, &acc_, &count_, &p);
    }
    while (count_ >= 8) {
      count_ -= 8;
      Byte(static_cast<uint8_t>(acc_ >> count_), &p);
    }
    if (marker >= 0) {
      *p++ = 0xFF;
      *p++ = static_cast<uint8_t>(0xD0 + marker);
    }
    used_ = static_cast<size_t>(p - out_->data());
  }

 private:
  static void Byte(uint8_t b, uint8_t** p) {
    *(*p)++ = b;
    if (b == 0xFF) *(*p)++ = 0;
  }
  // `length` (at most 16) bits of `bits`.
  static void Put(uint32_t bits, int length, uint32_t* acc, int* count, uint8_t** p) {
    *acc = (*acc << length) | bits;
    *count += length;
    if (*count >= 16) {
      *count -= 16;
      const uint32_t top = *acc >> *count;
      Byte(static_cast<uint8_t>(top >> 8), p);
      Byte(static_cast<uint8_t>(top), p);
    }
  }

  std::vector<uint8_t>* out_;
  size_t used_;
  uint32_t acc_ = 0;
  int count_ = 0;
};

void PutSegment(uint8_t marker, const uint8_t* payload, size_t bytes, std::vector<uint8_t>* out) {
  const size_t length = bytes + 2;
  const uint8_t head[4] = {0xFF, marker, static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length)};
  out->insert(out->end(), head, head + 4);
  if (bytes > 0) out->insert(out->end(), payload, payload + bytes);
}

void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

constexpr size_t kMaxSegmentBytes = 65533;

}  // namespace

void SymbolCounts::Add(const SymbolCounts& other) {
  for (int t = 0; t < 4; ++t) {
    for (int s = 0; s < 256; ++s) of[t][s] += other.of[t][s];
  }
}

void StandardTables(HuffmanTables* tables) {
  tables->spec[kLumaDc] = StandardLumaDc();
  tables->spec[kLumaAc] = StandardLumaAc();
  tables->spec[kChromaDc] = StandardChromaDc();
  tables->spec[kChromaAc] = StandardChromaAc();
  for (int t = 0; t < 4; ++t) CodesFromSpec(tables->spec[t], &tables->codes[t]);
}

void TablesFromCounts(const SymbolCounts& counts, HuffmanTables* tables) {
  for (int t = 0; t < 4; ++t) {
    SpecFromCounts(counts.of[t], &tables->spec[t]);
    CodesFromSpec(tables->spec[t], &tables->codes[t]);
  }
}

bool Encoder::Start(int32_t width, int32_t height, PixelOrder order,
                    const EncoderSettings& settings, std::string* error) {
  if (width < 1 || height < 1 || width > 65535 || height > 65535) {
    *error = "a JPEG image measures 1 to 65535 pixels each way, not " + std::to_string(width) +
             " x " + std::to_string(height);
    return false;
  }
  if (settings.quality < 1 || settings.quality > 100) {
    *error = "the JPEG quality is 1 to 100, not " + std::to_string(settings.quality);
    return false;
  }
  width_ = width;
  height_ = height;
  order_ = order;
  chroma_ = order == PixelOrder::kGrey ? Chroma::kFull : settings.chroma;
  const bool half = order != PixelOrder::kGrey && chroma_ == Chroma::kHalf;
  mcuWidth_ = mcuHeight_ = half ? 16 : 8;
  mcusPerRow_ = (width + mcuWidth_ - 1) / mcuWidth_;
  mcuRows_ = (height + mcuHeight_ - 1) / mcuHeight_;
  if (settings.restartRows < 0 ||
      static_cast<int64_t>(settings.restartRows) * mcusPerRow_ > 65535) {
    *error = "a restart interval of " + std::to_string(settings.restartRows) +
             " rows of MCUs is more than a JPEG file can say";
    return false;
  }
  restartRows_ = std::min(settings.restartRows, mcuRows_);
  intervalRows_ = restartRows_ > 0 ? restartRows_ : mcuRows_;
  ScaleQuantTable(kLumaQuant, settings.quality, quant_[0]);
  ScaleQuantTable(kChromaQuant, settings.quality, quant_[1]);
  MakeQuantiser(quant_[0], &quantisers_[0]);
  MakeQuantiser(quant_[1], &quantisers_[1]);
  kernels_ = &JpegKernelsFor(settings.kernels);
  return true;
}

bool Encoder::Header(const HuffmanTables& tables, const std::vector<AppSegment>& segments,
                     const std::string& comment, std::vector<uint8_t>* out,
                     std::string* error) const {
  const bool grey = order_ == PixelOrder::kGrey;
  out->push_back(0xFF);
  out->push_back(0xD8);
  // JFIF 1.01, no unit (pixels are square), no thumbnail.
  static const uint8_t kJfif[14] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  PutSegment(0xE0, kJfif, sizeof kJfif, out);
  for (const AppSegment& segment : segments) {
    if (segment.n < 1 || segment.n > 15 || segment.payload.size() > kMaxSegmentBytes) {
      *error = "an application segment (APP" + std::to_string(segment.n) + ", " +
               std::to_string(segment.payload.size()) + " bytes) that JPEG cannot hold";
      return false;
    }
    PutSegment(static_cast<uint8_t>(0xE0 + segment.n), segment.payload.data(),
               segment.payload.size(), out);
  }
  if (!comment.empty()) {
    if (comment.size() > kMaxSegmentBytes) {
      *error = "a comment of " + std::to_string(comment.size()) + " bytes, more than JPEG holds";
      return false;
    }
    PutSegment(0xFE, reinterpret_cast<const uint8_t*>(comment.data()), comment.size(), out);
  }

  const int tableCount = grey ? 1 : 2;
  std::vector<uint8_t> dqt;
  for (int t = 0; t < tableCount; ++t) {
    dqt.push_back(static_cast<uint8_t>(t));  // 8-bit steps, table t
    for (int k = 0; k < 64; ++k) dqt.push_back(quant_[t][kZigzag[k]]);
  }
  PutSegment(0xDB, dqt.data(), dqt.size(), out);

  std::vector<uint8_t> sof = {8};
  Put16(&sof, static_cast<uint32_t>(height_));
  Put16(&sof, static_cast<uint32_t>(width_));
  const uint8_t lumaSampling = mcuWidth_ == 16 ? 0x22 : 0x11;
  if (grey) {
    sof.insert(sof.end(), {1, 1, 0x11, 0});
  } else {
    sof.insert(sof.end(), {3, 1, lumaSampling, 0, 2, 0x11, 1, 3, 0x11, 1});
  }
  PutSegment(0xC0, sof.data(), sof.size(), out);

  std::vector<uint8_t> dht;
  for (int t = 0; t < 2 * tableCount; ++t) {
    const HuffmanSpec& spec = tables.spec[t];
    dht.push_back(static_cast<uint8_t>(((t & 1) << 4) | (t >> 1)));  // class, id
    dht.insert(dht.end(), spec.counts, spec.counts + 16);
    dht.insert(dht.end(), spec.symbols, spec.symbols + spec.symbolCount);
  }
  PutSegment(0xC4, dht.data(), dht.size(), out);

  if (restartRows_ > 0) {
    std::vector<uint8_t> dri;
    Put16(&dri, static_cast<uint32_t>(restartRows_ * mcusPerRow_));
    PutSegment(0xDD, dri.data(), dri.size(), out);
  }

  std::vector<uint8_t> sos;
  if (grey) {
    sos = {1, 1, 0x00};
  } else {
    sos = {3, 1, 0x00, 2, 0x11, 3, 0x11};
  }
  sos.insert(sos.end(), {0, 63, 0});  // the whole spectrum, no approximation
  PutSegment(0xDA, sos.data(), sos.size(), out);
  return true;
}

void Encoder::Trailer(std::vector<uint8_t>* out) {
  out->push_back(0xFF);
  out->push_back(0xD9);
}

// One strip's working rows: a row of MCUs as planes of samples (luma, and
// for colour Cb and Cr; see jpeg_kernels.h), the blocks of a chunk of MCUs, and the DC
// predictions.
class Encoder::StripWork {
 public:
  StripWork(const Encoder& encoder, int32_t firstMcuRow, const uint8_t* const* rows)
      : e_(encoder), firstRow_(firstMcuRow * encoder.mcuHeight_), rows_(rows) {
    // Widths a multiple of 16, as the colour conversion takes them.
    convertWidth_ = (e_.mcusPerRow_ * e_.mcuWidth_ + 15) / 16 * 16;
    lumaStride_ = convertWidth_;
    luma_.resize(static_cast<size_t>(lumaStride_) * e_.mcuHeight_);
    colour_ = e_.order_ != PixelOrder::kGrey;
    if (colour_) {
      chromaStride_ = e_.mcuWidth_ == 16 ? convertWidth_ / 2 : convertWidth_;
      cb_.resize(static_cast<size_t>(chromaStride_) * 8);
      cr_.resize(static_cast<size_t>(chromaStride_) * 8);
    }
    // The tail of a row (the pixels after the last full 16), repeated to
    // the converted width.
    fullPixels_ = e_.width_ / 16 * 16;
    tailPixels_ = convertWidth_ - fullPixels_;
    tail_[0].resize(static_cast<size_t>(tailPixels_) * 3);
    tail_[1].resize(static_cast<size_t>(tailPixels_) * 3);
    blocks_.resize(static_cast<size_t>(kChunkMcus) * kMaxBlocksPerMcu);
    tokens_.resize(static_cast<size_t>(kChunkMcus) * kMaxBlocksPerMcu * kMaxTokensPerBlock);
  }

  void ResetPredictions() { dc_[0] = dc_[1] = dc_[2] = 0; }

  // Row y of the image (its last for rows below it).
  const uint8_t* Row(int32_t y) const { return rows_[std::min(y, e_.height_ - 1) - firstRow_]; }

  // The tail of `row` into tail_[which], its last pixel repeated.
  const uint8_t* Tail(const uint8_t* row, int which) {
    const int bpp = e_.BytesPerPixel();
    uint8_t* tail = tail_[which].data();
    const int32_t have = e_.width_ - fullPixels_;
    memcpy(tail, row + static_cast<size_t>(fullPixels_) * bpp, static_cast<size_t>(have) * bpp);
    for (int32_t x = have; x < tailPixels_; ++x)
      memcpy(tail + x * bpp, tail + (have - 1) * bpp, bpp);
    return tail;
  }

  // Row of MCUs `r` into the planes.
  void Prepare(int32_t r) {
    const int32_t top = r * e_.mcuHeight_;
    const bool bgr = e_.order_ == PixelOrder::kBgr;
    if (!colour_) {
      for (int i = 0; i < 8; ++i) {
        const uint8_t* row = Row(top + i);
        int16_t* out = luma_.data() + i * lumaStride_;
        for (int32_t x = 0; x < fullPixels_; ++x) out[x] = GreySample(row[x]);
        if (tailPixels_ > 0) {
          const uint8_t* tail = Tail(row, 0);
          for (int32_t x = 0; x < tailPixels_; ++x) {
            out[fullPixels_ + x] = GreySample(tail[x]);
          }
        }
      }
      return;
    }
    if (e_.mcuHeight_ == 16) {
      for (int i = 0; i < 8; ++i) {
        const uint8_t* row0 = Row(top + 2 * i);
        const uint8_t* row1 = Row(top + 2 * i + 1);
        int16_t* y0 = luma_.data() + 2 * i * lumaStride_;
        int16_t* y1 = y0 + lumaStride_;
        int16_t* cb = cb_.data() + i * chromaStride_;
        int16_t* cr = cr_.data() + i * chromaStride_;
        e_.kernels_->convert420(row0, row1, fullPixels_, bgr, y0, y1, cb, cr);
        if (tailPixels_ > 0) {
          const int32_t at = fullPixels_;
          e_.kernels_->convert420(Tail(row0, 0), Tail(row1, 1), tailPixels_, bgr, y0 + at, y1 + at,
                                  cb + at / 2, cr + at / 2);
        }
      }
      return;
    }
    for (int i = 0; i < 8; ++i) {
      const uint8_t* row = Row(top + i);
      int16_t* y = luma_.data() + i * lumaStride_;
      int16_t* cb = cb_.data() + i * chromaStride_;
      int16_t* cr = cr_.data() + i * chromaStride_;
      e_.kernels_->convert444(row, fullPixels_, bgr, y, cb, cr);
      if (tailPixels_ > 0) {
        const int32_t at = fullPixels_;
        e_.kernels_->convert444(Tail(row, 0), tailPixels_, bgr, y + at, cb + at, cr + at);
      }
    }
  }

  // The tokens of MCUs [m, m + n) of the prepared row, in tokens_; returns
  // their end.
  const uint32_t* Tokenise(int32_t m, int32_t n, SymbolCounts* counts) {
    const JpegKernels& k = *e_.kernels_;
    const Quantiser* luma = &e_.quantisers_[0];
    const Quantiser* chroma = &e_.quantisers_[1];
    Block* b = blocks_.data();
    uint32_t* t = tokens_.data();
    if (!colour_) {
      k.transform(luma_.data() + 8 * m, lumaStride_, n, luma, b);
      for (int32_t i = 0; i < n; ++i) t = TokeniseBlock(b[i], &dc_[0], kLumaDc, t, counts);
      return t;
    }
    const int32_t lumaBlocks = e_.mcuWidth_ == 16 ? 2 * n : n;
    Block* top = b;
    Block* bottom = top + lumaBlocks;
    Block* cb = e_.mcuWidth_ == 16 ? bottom + lumaBlocks : bottom;
    Block* cr = cb + n;
    k.transform(luma_.data() + e_.mcuWidth_ * m, lumaStride_, lumaBlocks, luma, top);
    if (e_.mcuWidth_ == 16) {
      k.transform(luma_.data() + 8 * lumaStride_ + 16 * m, lumaStride_, lumaBlocks, luma, bottom);
    }
    k.transform(cb_.data() + 8 * m, chromaStride_, n, chroma, cb);
    k.transform(cr_.data() + 8 * m, chromaStride_, n, chroma, cr);
    for (int32_t i = 0; i < n; ++i) {
      if (e_.mcuWidth_ == 16) {
        t = TokeniseBlock(top[2 * i], &dc_[0], kLumaDc, t, counts);
        t = TokeniseBlock(top[2 * i + 1], &dc_[0], kLumaDc, t, counts);
        t = TokeniseBlock(bottom[2 * i], &dc_[0], kLumaDc, t, counts);
        t = TokeniseBlock(bottom[2 * i + 1], &dc_[0], kLumaDc, t, counts);
      } else {
        t = TokeniseBlock(top[i], &dc_[0], kLumaDc, t, counts);
      }
      t = TokeniseBlock(cb[i], &dc_[1], kChromaDc, t, counts);
      t = TokeniseBlock(cr[i], &dc_[2], kChromaDc, t, counts);
    }
    return t;
  }

  const uint32_t* Tokens() const { return tokens_.data(); }

 private:
  const Encoder& e_;
  const int32_t firstRow_;
  const uint8_t* const* rows_;
  bool colour_ = true;
  int32_t convertWidth_ = 0;
  int32_t fullPixels_ = 0;
  int32_t tailPixels_ = 0;
  int32_t lumaStride_ = 0;
  int32_t chromaStride_ = 0;
  std::vector<int16_t> luma_, cb_, cr_;
  std::vector<uint8_t> tail_[2];
  std::vector<Block> blocks_;
  std::vector<uint32_t> tokens_;
  int16_t dc_[3] = {};
};

void Encoder::EncodeStrip(int32_t firstMcuRow, int32_t mcuRowCount, const uint8_t* const* rows,
                          const HuffmanTables& tables, std::vector<uint8_t>* out) const {
  StripWork work(*this, firstMcuRow, rows);
  BitWriter writer(out);
  for (int32_t r = firstMcuRow; r < firstMcuRow + mcuRowCount; ++r) {
    if (r % intervalRows_ == 0) work.ResetPredictions();
    work.Prepare(r);
    for (int32_t m = 0; m < mcusPerRow_; m += kChunkMcus) {
      const int32_t n = std::min(kChunkMcus, mcusPerRow_ - m);
      const uint32_t* end = work.Tokenise(m, n, nullptr);
      writer.Reserve(static_cast<size_t>(end - work.Tokens()) * kMaxBytesPerToken);
      writer.Code(work.Tokens(), end, tables);
    }
    if ((r + 1) % intervalRows_ == 0 || r + 1 == mcuRows_) {
      writer.Reserve(kIntervalEndBytes);
      writer.EndInterval(r + 1 == mcuRows_ ? -1 : (r / intervalRows_) % 8);
    }
  }
}

void Encoder::TokeniseStrip(int32_t firstMcuRow, int32_t mcuRowCount, const uint8_t* const* rows,
                            StripTokens* tokens, SymbolCounts* counts) const {
  StripWork work(*this, firstMcuRow, rows);
  for (int32_t r = firstMcuRow; r < firstMcuRow + mcuRowCount; ++r) {
    if (r % intervalRows_ == 0) work.ResetPredictions();
    work.Prepare(r);
    for (int32_t m = 0; m < mcusPerRow_; m += kChunkMcus) {
      const int32_t n = std::min(kChunkMcus, mcusPerRow_ - m);
      const uint32_t* end = work.Tokenise(m, n, counts);
      tokens->tokens.insert(tokens->tokens.end(), work.Tokens(), end);
    }
    if ((r + 1) % intervalRows_ == 0 || r + 1 == mcuRows_) {
      tokens->intervalEnds.push_back(tokens->tokens.size());
    }
  }
}

void Encoder::CodeStrip(int32_t firstMcuRow, const StripTokens& tokens, const HuffmanTables& tables,
                        std::vector<uint8_t>* out) const {
  BitWriter writer(out);
  int32_t interval = firstMcuRow / intervalRows_;
  const int32_t intervals = (mcuRows_ + intervalRows_ - 1) / intervalRows_;
  size_t begin = 0;
  for (size_t end : tokens.intervalEnds) {
    // A few thousand tokens at a time, so that the room made stays small.
    for (size_t at = begin; at < end; at += 4096) {
      const size_t n = std::min<size_t>(4096, end - at);
      writer.Reserve(n * kMaxBytesPerToken);
      writer.Code(tokens.tokens.data() + at, tokens.tokens.data() + at + n, tables);
    }
    writer.Reserve(kIntervalEndBytes);
    writer.EndInterval(interval + 1 == intervals ? -1 : interval % 8);
    ++interval;
    begin = end;
  }
}

}  // namespace jpeg
}  // namespace imagewrite
