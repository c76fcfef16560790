#include "imagewrite/jpeg/jpeg_encoder.h"

#include <string.h>

#include <algorithm>
#include <new>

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

// Entropy-coded bytes being written: bits gather in `acc` (the low `count`
// of them pending) and leave 16 at a time to `p`, each 0xFF byte followed
// by a stuffed zero. Held in locals while a loop codes, so that they stay
// in registers.
struct Bits {
  uint32_t acc = 0;
  int count = 0;
  uint8_t* p = nullptr;
};

inline void PutByte(Bits* b, uint8_t v) {
  *b->p++ = v;
  if (v == 0xFF) *b->p++ = 0;
}

// `length` (at most 16) bits of `bits`.
inline void Put(Bits* b, uint32_t bits, int length) {
  b->acc = (b->acc << length) | bits;
  b->count += length;
  if (b->count >= 16) {
    b->count -= 16;
    const uint32_t top = b->acc >> b->count;
    PutByte(b, static_cast<uint8_t>(top >> 8));
    PutByte(b, static_cast<uint8_t>(top));
  }
}

// A code and its extra bits (`size` of them).
inline void PutCoded(Bits* b, const HuffmanCodes& codes, int symbol, uint32_t extra, int size) {
  const int length = codes.length[symbol];
  const uint32_t code = codes.code[symbol];
  if (length + size <= 16) {
    Put(b, (code << size) | extra, length + size);
  } else {
    Put(b, code, length);
    Put(b, extra, size);
  }
}

// The bytes of a strip, appended to a vector that grows as they come.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out), used_(out->size()) {}
  ~BitWriter() { out_->resize(used_); }

  // The state to write at least `bytes` more with; Done takes it back.
  Bits Reserve(size_t bytes) {
    if (out_->size() - used_ < bytes) out_->resize(std::max(2 * out_->size(), used_ + bytes));
    Bits b = bits_;
    b.p = out_->data() + used_;
    return b;
  }
  void Done(const Bits& b) {
    bits_ = b;
    used_ = static_cast<size_t>(b.p - out_->data());
  }

  // Codes tokens [t, end).
  void Code(const uint32_t* t, const uint32_t* end, const HuffmanTables& tables) {
    Bits b = Reserve(static_cast<size_t>(end - t) * kMaxBytesPerToken);
    for (; t != end; ++t) {
      const uint32_t token = *t;
      const int symbol = token & 0xFF;
      PutCoded(&b, tables.codes[(token >> 8) & 3], symbol, token >> 16, symbol & 15);
    }
    Done(b);
  }

  // Pads the last byte with ones, and puts the restart marker `marker`
  // behind it (none when negative).
  void EndInterval(int marker) {
    Bits b = Reserve(kIntervalEndBytes);
    if (b.count % 8 != 0) {
      const int pad = 8 - b.count % 8;
      Put(&b, (1u << pad) - 1, pad);
    }
    while (b.count >= 8) {
      b.count -= 8;
      PutByte(&b, static_cast<uint8_t>(b.acc >> b.count));
    }
    if (marker >= 0) {
      *b.p++ = 0xFF;
      *b.p++ = static_cast<uint8_t>(0xD0 + marker);
    }
    Done(b);
  }

 private:
  std::vector<uint8_t>* out_;
  size_t used_;
  Bits bits_;
};

// Huffman codes read back, for recoding: codes of up to kFastBits bits by
// one lookup of the next kFastBits, longer ones by the largest code of each
// length (codes of one length are consecutive, in the order of their
// symbols in the table).
constexpr int kFastBits = 9;
struct HuffmanReader {
  uint16_t fast[1 << kFastBits];  // symbol | length << 8; length 0: longer
  int32_t largest[17];            // the largest code of each length, -1 for none
  int32_t first[17];              // where the codes of a length start among the symbols
  int32_t firstCode[17];
  const HuffmanTableDef* def;
};

void MakeReader(const HuffmanTableDef& def, HuffmanReader* r) {
  memset(r->fast, 0, sizeof r->fast);
  r->def = &def;
  int32_t code = 0, next = 0;
  for (int length = 1; length <= 16; ++length) {
    const int n = def.counts[length - 1];
    r->first[length] = next;
    r->firstCode[length] = code;
    r->largest[length] = n > 0 ? code + n - 1 : -1;
    for (int i = 0; i < n; ++i, ++code, ++next) {
      if (length > kFastBits) continue;
      const int shift = kFastBits - length;
      for (int fill = 0; fill < (1 << shift); ++fill) {
        r->fast[(code << shift) | fill] = static_cast<uint16_t>(def.symbols[next] | (length << 8));
      }
    }
    code <<= 1;
  }
}

// The bits of one interval's bytes: stuffed zeros skipped, and nothing read
// past its end (a marker, or the data's end), where ones are read instead.
class BitReader {
 public:
  BitReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

  // Makes at least 25 bits ready.
  void Fill() {
    while (count_ <= 24) {
      uint32_t byte = 0xFF;
      if (p_ < end_ && !(p_[0] == 0xFF && (p_ + 1 >= end_ || p_[1] != 0))) {
        byte = *p_;
        p_ += byte == 0xFF ? 2 : 1;
      } else {
        ++ones_;
      }
      acc_ |= byte << (24 - count_);
      count_ += 8;
    }
  }
  uint32_t Peek(int n) const { return acc_ >> (32 - n); }
  void Skip(int n) {
    acc_ <<= n;
    count_ -= n;
  }
  uint32_t Read(int n) {
    if (n == 0) return 0;
    Fill();
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  // A symbol, or -1 for bits that are no code.
  int Symbol(const HuffmanReader& r) {
    Fill();
    const uint16_t entry = r.fast[Peek(kFastBits)];
    if ((entry >> 8) != 0) {
      Skip(entry >> 8);
      return entry & 0xFF;
    }
    for (int length = kFastBits + 1; length <= 16; ++length) {
      const int32_t code = static_cast<int32_t>(Peek(length));
      if (code <= r.largest[length]) {
        Skip(length);
        return r.def->symbols[r.first[length] + code - r.firstCode[length]];
      }
    }
    return -1;
  }
  // Past the interval's padding to the marker behind it (`marker` >= 0),
  // or to the data's end. False when that is not what comes.
  bool EndInterval(int marker) {
    // The bits still held must be the last byte's padding and the ones
    // read at the end; whole bytes of the data unread mean it goes on.
    if (count_ / 8 > ones_) return false;
    acc_ = 0;
    count_ = 0;
    ones_ = 0;
    if (marker < 0) return p_ == end_;
    if (end_ - p_ < 2 || p_[0] != 0xFF || p_[1] != 0xD0 + marker) return false;
    p_ += 2;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  uint32_t acc_ = 0;
  int count_ = 0;
  int ones_ = 0;  // bytes of ones read at the end, not from the data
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
  tables->defs[kLumaDc] = StandardLumaDc();
  tables->defs[kLumaAc] = StandardLumaAc();
  tables->defs[kChromaDc] = StandardChromaDc();
  tables->defs[kChromaAc] = StandardChromaAc();
  for (int t = 0; t < 4; ++t) CodesFromTable(tables->defs[t], &tables->codes[t]);
}

void TablesFromCounts(const SymbolCounts& counts, HuffmanTables* tables) {
  for (int t = 0; t < 4; ++t) {
    TableFromCounts(counts.of[t], &tables->defs[t]);
    CodesFromTable(tables->defs[t], &tables->codes[t]);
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
    const HuffmanTableDef& def = tables.defs[t];
    dht.push_back(static_cast<uint8_t>(((t & 1) << 4) | (t >> 1)));  // class, id
    dht.insert(dht.end(), def.counts, def.counts + 16);
    dht.insert(dht.end(), def.symbols, def.symbols + def.symbolCount);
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
  sos.insert(sos.end(), {0, 63, 0});  // coefficients 0 to 63, no approximation
  PutSegment(0xDA, sos.data(), sos.size(), out);
  return true;
}

void Encoder::Trailer(std::vector<uint8_t>* out) {
  out->push_back(0xFF);
  out->push_back(0xD9);
}

// A strip's working memory: a row of MCUs as planes of samples (luma, and
// for colour Cb and Cr; see jpeg_kernels.h), the tails of two rows, the
// blocks and tokens of a chunk of MCUs. Every part is written before it is
// read, so planes a strip leaves behind serve the next as they are.
struct Encoder::Planes {
  std::vector<int16_t> luma, cb, cr;
  std::vector<uint8_t> tail[2];
  std::vector<Block> blocks;
  std::vector<uint32_t> tokens;
};

Encoder::Encoder() = default;
Encoder::~Encoder() = default;

// One strip's work: its planes (taken from the encoder's spares, and given
// back when it is done) and the DC predictions.
class Encoder::StripWork {
 public:
  StripWork(const Encoder& encoder, int32_t firstMcuRow, const uint8_t* const* rows)
      : e_(encoder),
        firstRow_(firstMcuRow * encoder.mcuHeight_),
        rows_(rows),
        planes_(TakePlanes(encoder)),
        luma_(planes_->luma),
        cb_(planes_->cb),
        cr_(planes_->cr),
        tail_(planes_->tail),
        blocks_(planes_->blocks),
        tokens_(planes_->tokens) {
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
  ~StripWork() {
    std::lock_guard<std::mutex> hold(e_.spareLock_);
    try {
      e_.sparePlanes_.push_back(std::move(planes_));
    } catch (const std::bad_alloc&) {
      // Not kept: freed with the work.
    }
  }
  StripWork(const StripWork&) = delete;
  StripWork& operator=(const StripWork&) = delete;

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
  static std::unique_ptr<Planes> TakePlanes(const Encoder& e) {
    std::lock_guard<std::mutex> hold(e.spareLock_);
    if (e.sparePlanes_.empty()) return std::unique_ptr<Planes>(new Planes);
    std::unique_ptr<Planes> planes = std::move(e.sparePlanes_.back());
    e.sparePlanes_.pop_back();
    return planes;
  }

  const Encoder& e_;
  const int32_t firstRow_;
  const uint8_t* const* rows_;
  std::unique_ptr<Planes> planes_;
  bool colour_ = true;
  int32_t convertWidth_ = 0;
  int32_t fullPixels_ = 0;
  int32_t tailPixels_ = 0;
  int32_t lumaStride_ = 0;
  int32_t chromaStride_ = 0;
  std::vector<int16_t>& luma_;
  std::vector<int16_t>& cb_;
  std::vector<int16_t>& cr_;
  std::vector<uint8_t> (&tail_)[2];
  std::vector<Block>& blocks_;
  std::vector<uint32_t>& tokens_;
  int16_t dc_[3] = {};
};

void Encoder::EncodeStrip(int32_t firstMcuRow, int32_t mcuRowCount, const uint8_t* const* rows,
                          const HuffmanTables& tables, std::vector<uint8_t>* out,
                          SymbolCounts* counts) const {
  StripWork work(*this, firstMcuRow, rows);
  BitWriter writer(out);
  for (int32_t r = firstMcuRow; r < firstMcuRow + mcuRowCount; ++r) {
    if (r % intervalRows_ == 0) work.ResetPredictions();
    work.Prepare(r);
    for (int32_t m = 0; m < mcusPerRow_; m += kChunkMcus) {
      const int32_t n = std::min(kChunkMcus, mcusPerRow_ - m);
      const uint32_t* end = work.Tokenise(m, n, counts);
      writer.Code(work.Tokens(), end, tables);
    }
    if ((r + 1) % intervalRows_ == 0 || r + 1 == mcuRows_) {
      writer.EndInterval(r + 1 == mcuRows_ ? -1 : (r / intervalRows_) % 8);
    }
  }
}

bool Encoder::RecodeStrip(int32_t firstMcuRow, int32_t mcuRowCount, const uint8_t* data,
                          size_t size, const HuffmanTables& from, const HuffmanTables& to,
                          std::vector<uint8_t>* out) const {
  HuffmanReader readers[4];
  for (int t = 0; t < 4; ++t) MakeReader(from.defs[t], &readers[t]);
  // Each block's DC table, MCU by MCU (its AC table is the next).
  int tables[kMaxBlocksPerMcu];
  int blocks = 0;
  if (order_ == PixelOrder::kGrey) {
    tables[blocks++] = kLumaDc;
  } else {
    for (int i = 0; i < (mcuWidth_ == 16 ? 4 : 1); ++i) tables[blocks++] = kLumaDc;
    tables[blocks++] = kChromaDc;
    tables[blocks++] = kChromaDc;
  }
  BitReader reader(data, data + size);
  BitWriter writer(out);
  const int32_t end = firstMcuRow + mcuRowCount;
  for (int32_t r = firstMcuRow; r < end;) {
    const int32_t rows = std::min(intervalRows_ - r % intervalRows_, end - r);
    for (int32_t mcu = 0; mcu < rows * mcusPerRow_; ++mcu) {
      Bits b = writer.Reserve(kMaxBlocksPerMcu * kMaxTokensPerBlock * kMaxBytesPerToken);
      for (int i = 0; i < blocks; ++i) {
        const int dc = tables[i], ac = dc + 1;
        int symbol = reader.Symbol(readers[dc]);
        if (symbol < 0 || symbol > 11 || to.codes[dc].length[symbol] == 0) return false;
        PutCoded(&b, to.codes[dc], symbol, reader.Read(symbol), symbol);
        for (int k = 1; k < 64;) {
          symbol = reader.Symbol(readers[ac]);
          if (symbol < 0 || to.codes[ac].length[symbol] == 0) return false;
          const int run = symbol >> 4, bits = symbol & 15;
          PutCoded(&b, to.codes[ac], symbol, reader.Read(bits), bits);
          if (symbol == 0x00) break;
          k += run + 1;
          if (k > 64) return false;
        }
      }
      writer.Done(b);
    }
    r += rows;
    const int marker = r == mcuRows_ ? -1 : ((r - 1) / intervalRows_) % 8;
    if (!reader.EndInterval(marker)) return false;
    writer.EndInterval(marker);
  }
  return true;
}

}  // namespace jpeg
}  // namespace imagewrite
