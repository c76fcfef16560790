/*
 * Converts Y, C1, C2 samples to output pixels in integer arithmetic and drives that conversion row
 * by row over a YccSource. Tables built at compile time hold each sample's contribution, so a
 * pixel costs a few look-ups, additions and divisions; the single-sample functions and the scalar
 * row loops share that arithmetic. RowRenderer reads a luma row, obtains chroma at full width, and
 * passes both to the row kernels it was created with. It keeps the enlarged chroma of one row pair
 * between calls, so the second row of a pair needs no further chroma read. Its buffers are
 * overwritten from call to call, so one renderer must not run two row calls at once.
 */
#include "core/output_stage.h"

#include <string.h>

#include <new>

#include "core/pixel_kernels.h"
#include "pcdlib.h"
#include "platform/pcd_library.h"
#include "platform/pcd_palette.h"

namespace pcd {
namespace {

// Integer forms of the conversion in the header. Each channel is an exact
// multiple of 10^-4 (R, B) or 10^-7 (G); the offsets make every sum
// non-negative so that unsigned division rounds down, and are whole
// multiples of the scale, so they are taken off again after the division.
constexpr int32_t kLuma4 = 13584;      // 1.3584 * 10^4
constexpr int32_t kRedC2 = 18215;      // 1.8215 * 10^4
constexpr int32_t kBlueC1 = 22179;     // 2.2179 * 10^4
constexpr int32_t kGreenC1 = 4302726;  // 0.4302726 * 10^7
constexpr int32_t kGreenC2 = 9271435;  // 0.9271435 * 10^7
// With samples of 0 to 255, C1 - 156 runs from -156 to 99 and C2 - 137 from -137 to 118. These
// extremes fix the smallest offsets below, so changing a centre or a gain means checking the
// offsets again.
constexpr int kNeutralC1 = 156;
constexpr int kNeutralC2 = 137;

constexpr uint32_t kScale4 = 10000;
constexpr uint32_t kScale7 = 10000000;
// The smallest red sum, at Y = 0 and C2 = 0, is 2500000 + 5000 - 2495455 = 9545, just above zero.
constexpr uint32_t kRedOffset = 250;    // in output levels; 250 * 10^4 > 137 * 18215
constexpr uint32_t kBlueOffset = 350;   // 350 * 10^4 > 156 * 22179
constexpr uint32_t kGreenOffset = 153;  // 153 * 10^7 > 99 * 4302726 + 118 * 9271435

struct Tables {
  uint32_t red[256];        // per C2, scaled 10^4, with rounding half and offset
  uint32_t blue[256];       // per C1, likewise
  uint32_t luma4[256];      // 1.3584 Y * 10^4
  uint32_t lumaWhole[256];  // floor(1.3584 Y)
  uint32_t lumaFrac7[256];  // fractional part of 1.3584 Y, scaled 10^7, + half + offset
  uint32_t greenC1[256];    // -0.4302726 (C1 - 156) * 10^7, two's complement
  uint32_t greenC2[256];    // -0.9271435 (C2 - 137) * 10^7, two's complement
  uint8_t grey[256];
};

// Being constexpr, it lets the static_asserts below check the finished entries at compile time.
constexpr Tables MakeTables() {
  Tables t{};
  for (int v = 0; v < 256; ++v) {
    t.red[v] = static_cast<uint32_t>(kRedC2 * (v - kNeutralC2) + 5000 +
                                     static_cast<int32_t>(kRedOffset * kScale4));
    t.blue[v] = static_cast<uint32_t>(kBlueC1 * (v - kNeutralC1) + 5000 +
                                      static_cast<int32_t>(kBlueOffset * kScale4));
    const uint32_t luma = static_cast<uint32_t>(kLuma4 * v);
    t.luma4[v] = luma;
    t.lumaWhole[v] = luma / kScale4;
    // The remainder is in units of 10^-4, so times 1000 brings it to green's 10^-7. Luma is split
    // because 1.3584 * 255 at that scale is about 3.46 * 10^9, and adding it whole to the chroma
    // terms and offset would pass 32 bits.
    t.lumaFrac7[v] = (luma % kScale4) * 1000 + kScale7 / 2 + kGreenOffset * kScale7;
    // The product is formed signed and fits int32_t; a negative one becomes its value modulo 2^32,
    // which cancels out when the terms are summed.
    t.greenC1[v] = static_cast<uint32_t>(-kGreenC1 * (v - kNeutralC1));
    t.greenC2[v] = static_cast<uint32_t>(-kGreenC2 * (v - kNeutralC2));
    const uint32_t grey = (luma + 5000) / kScale4;
    // Y = 187 gives 254 and Y = 188 gives 255; from Y = 189 on the rounded value exceeds 255 and
    // is held there.
    t.grey[v] = static_cast<uint8_t>(grey > 255 ? 255 : grey);
  }
  return t;
}

constexpr Tables kTables = MakeTables();

// Tests before subtracting, because a level under the offset is a negative channel and the
// unsigned difference would wrap to a huge number and come out as 255 instead of 0.
inline uint8_t ClipLevel(uint32_t level, uint32_t offset) {
  if (level < offset) return 0;
  level -= offset;
  return static_cast<uint8_t>(level > 255 ? 255 : level);
}

// For Y = 100, C1 = 156, C2 = 137 blue is (1358400 + 3505000) / 10000 = 486, less 350, giving 136.
// Green is 135 + 1543400000 / 10^7 = 135 + 154, less 153, again 136, the rounding of 135.84.
inline void Convert(unsigned y, unsigned c1, unsigned c2, uint8_t* bgr) {
  const uint32_t luma = kTables.luma4[y];
  bgr[0] = ClipLevel((luma + kTables.blue[c1]) / kScale4, kBlueOffset);
  // Wraps modulo 2^32 on the way; the true sum lies in 0 .. 3.5 * 10^9.
  const uint32_t green = kTables.lumaFrac7[y] + kTables.greenC1[c1] + kTables.greenC2[c2];
  bgr[1] = ClipLevel(kTables.lumaWhole[y] + green / kScale7, kGreenOffset);
  bgr[2] = ClipLevel((luma + kTables.red[c2]) / kScale4, kRedOffset);
}

// A channel's unclipped value in sixteenths, floor(16 * channel), comes
// from the conversion's own sums: they carry the rounding half (8
// sixteenths) and the offset, taken off here (so 16 * offset + 8).
constexpr uint32_t kRedOffset16 = 16 * kRedOffset + 8;
constexpr uint32_t kBlueOffset16 = 16 * kBlueOffset + 8;
constexpr uint32_t kGreenOffset16 = 16 * kGreenOffset + 8;
// Both scales divide by 16 without remainder, and the rounding half becomes exactly 8 (5000 /
// 625), so removing it leaves a true floor. Neutral Y = 100 gives blue 4863400 / 625 = 7781, less
// 5608, so 2173, the floor of 16 * 135.84.
constexpr uint32_t kSixteenth4 = kScale4 / 16;  // 625
constexpr uint32_t kSixteenth7 = kScale7 / 16;  // 625000

// The largest channel any (Y, C1, C2) gives is blue at Y = 255, C1 = 255:
// the shoulders' tables end there.
static_assert((kTables.luma4[255] + kTables.blue[255]) / kSixteenth4 - kBlueOffset16 ==
                  kMaxChannel16,
              "largest blue");
// Each channel rises or falls steadily with each sample, so testing the corner that maximises it
// covers all inputs. These limits keep the index into the shoulder's scales within the range the
// tables are built for.
static_assert((kTables.luma4[255] + kTables.red[255]) / kSixteenth4 - kRedOffset16 <= kMaxChannel16,
              "largest red");
static_assert(16 * kTables.lumaWhole[255] +
                      (kTables.lumaFrac7[255] + kTables.greenC1[0] + kTables.greenC2[0]) /
                          kSixteenth7 -
                      kGreenOffset16 <=
                  kMaxChannel16,
              "largest green");
// Uses the bare luma entry, which carries neither half nor offset: 3463920 / 625 = 5542.
static_assert(kTables.luma4[255] / kSixteenth4 == kNeutralTop16, "neutral top");

// Renders the pixel clipped first and replaces it only when its largest unclipped channel reaches
// the knee, so pixels under the knee match Convert exactly.
inline void ConvertShoulder(unsigned y, unsigned c1, unsigned c2, const Shoulder& shoulder,
                            uint8_t* bgr) {
  Convert(y, c1, c2, bgr);
  const int32_t quick = shoulder.clipAtMost;
  // Most of the extra work is skipped here on the clipped bytes alone; the exact test against the
  // knee follows in sixteenths for the pixels that get past.
  if (bgr[0] <= quick && bgr[1] <= quick && bgr[2] <= quick) return;
  const uint32_t luma = kTables.luma4[y];
  // A negative channel wraps in the unsigned subtraction and the cast brings its sign back: Y = 0,
  // C1 = 0 gives 45076 / 625 = 72, less 5608, so -5536.
  const int32_t blue =
      static_cast<int32_t>((luma + kTables.blue[c1]) / kSixteenth4 - kBlueOffset16);
  const int32_t red = static_cast<int32_t>((luma + kTables.red[c2]) / kSixteenth4 - kRedOffset16);
  const uint32_t green7 = kTables.lumaFrac7[y] + kTables.greenC1[c1] + kTables.greenC2[c2];
  const int32_t green =
      static_cast<int32_t>(16 * kTables.lumaWhole[y] + green7 / kSixteenth7 - kGreenOffset16);
  int32_t m = blue > red ? blue : red;
  if (green > m) m = green;
  if (m < shoulder.knee16) return;  // below the knee: as clip renders it
  // The largest channel picks one scale for all three. The knee test above keeps the index from
  // going negative.
  const uint32_t scale = shoulder.scales[m - shoulder.knee16];
  bgr[0] = Shouldered(blue, scale);
  bgr[1] = Shouldered(green, scale);
  bgr[2] = Shouldered(red, scale);
}

// 4 x 4 Bayer matrix: thresholds (k + 0.5) / 16 in a pattern that spreads
// consecutive ones far apart.
constexpr uint8_t kBayer4[4][4] = {
    {0, 8, 2, 10},
    {12, 4, 14, 6},
    {3, 11, 1, 9},
    {15, 7, 13, 5},
};

// floor(v * (levels - 1) / 255 + (k + 0.5) / 16), at most levels - 1: a
// value on the palette's ramp maps to its own level whatever the threshold.
inline int DitherLevel(unsigned v, int levels, unsigned k) {
  // Both terms are put over the common denominator 32 * 255, so no fraction is lost. With 4
  // levels, v = 100 lies at 1.18: thresholds 0 to 12 give level 1 and 13 to 15 give level 2,
  // whereas v = 85 gives 1 for each threshold.
  const unsigned level = (32u * v * (levels - 1) + (2u * k + 1u) * 255u) / (32u * 255u);
  return level > unsigned(levels - 1) ? levels - 1 : static_cast<int>(level);
}

}  // namespace

// kRgb24 leaves the switch and shares the final return, so a value outside the enumeration also
// reports 24-bit RGB.
int32_t FormatCode(OutputFormat format) {
  switch (format) {
    case OutputFormat::kGrey8: return PCD_FORMAT_GREY8;
    case OutputFormat::kPalette8: return PCD_FORMAT_PALETTE8;
    case OutputFormat::kYcc24: return kPcdFormatYcc24;
    case OutputFormat::kRgb24: break;
  }
  return PCD_FORMAT_RGB24;
}

int BytesPerPixel(OutputFormat format) {
  return format == OutputFormat::kRgb24 || format == OutputFormat::kYcc24 ? 3 : 1;
}

int ColourEntries(OutputFormat format) {
  // Grey counts as indexed here too: its pixels are one byte, so it gets a colour table like the
  // palette format.
  return BytesPerPixel(format) == 1 ? pcd_palette::kEntries : 0;
}

namespace {

// The place of `value` in `names` (`count` of them); 0, the default, for
// null or empty, with `*known` false for a value not among them.
int FindName(const char* const* names, int count, const char* value, bool* known) {
  if (known != nullptr) *known = true;
  if (value == nullptr || value[0] == '\0') return 0;
  for (int i = 0; i < count; ++i) {
    if (strcmp(value, names[i]) == 0) return i;
  }
  if (known != nullptr) *known = false;
  return 0;
}

}  // namespace

OutputFormat ParseOutputFormat(const char* value, bool* known) {
  return static_cast<OutputFormat>(FindName(kOutputFormatNames, kOutputFormatCount, value, known));
}

Highlights ParseHighlights(const char* value, bool* known) {
  return static_cast<Highlights>(FindName(kHighlightsNames, kHighlightsCount, value, known));
}

void YccToBgr(uint8_t y, uint8_t c1, uint8_t c2, uint8_t bgr[3]) { Convert(y, c1, c2, bgr); }

uint8_t LumaToGrey(uint8_t y) { return kTables.grey[y]; }

void YccToBgrShoulder(uint8_t y, uint8_t c1, uint8_t c2, const Shoulder& shoulder, uint8_t bgr[3]) {
  ConvertShoulder(y, c1, c2, shoulder, bgr);
}

void YccToBgrRolloff(uint8_t y, uint8_t c1, uint8_t c2, uint8_t bgr[3]) {
  ConvertShoulder(y, c1, c2, RolloffShoulder(), bgr);
}

uint8_t LumaToGreyRolloff(uint8_t y) { return RolloffShoulder().grey[y]; }

uint8_t DitherToPalette(uint8_t r, uint8_t g, uint8_t b, int x, int y) {
  // All three channels of a pixel share one threshold, and the pattern repeats every 4 pixels in
  // both directions.
  const unsigned k = kBayer4[y & 3][x & 3];
  return static_cast<uint8_t>(pcd_palette::Index(DitherLevel(r, pcd_palette::kRedLevels, k),
                                                 DitherLevel(g, pcd_palette::kGreenLevels, k),
                                                 DitherLevel(b, pcd_palette::kBlueLevels, k)));
}

unsigned DitherThreshold(int x, int y) { return kBayer4[y & 3][x & 3]; }

void YccToBgrScalar(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n, uint8_t* bgr) {
  for (int x = 0; x < n; ++x) Convert(y[x], c1[x], c2[x], bgr + 3 * x);
}

void LumaToGreyScalar(const uint8_t* y, int n, uint8_t* grey) {
  for (int x = 0; x < n; ++x) grey[x] = kTables.grey[y[x]];
}

// The dither column is counted from the start of the arrays, so the first sample must be at a
// column that is a multiple of 4 for the pattern to line up with the picture. Convert stores blue
// first, hence the reversed arguments.
void YccToPaletteScalar(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n, int row,
                        uint8_t* index) {
  for (int x = 0; x < n; ++x) {
    uint8_t bgr[3];
    Convert(y[x], c1[x], c2[x], bgr);
    index[x] = DitherToPalette(bgr[2], bgr[1], bgr[0], x, row);
  }
}

void YccToBgrShoulderScalar(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                            const Shoulder& shoulder, uint8_t* bgr) {
  for (int x = 0; x < n; ++x) ConvertShoulder(y[x], c1[x], c2[x], shoulder, bgr + 3 * x);
}

void LumaToGreyShoulderScalar(const uint8_t* y, int n, const Shoulder& shoulder, uint8_t* grey) {
  for (int x = 0; x < n; ++x) grey[x] = shoulder.grey[y[x]];
}

void YccToPaletteShoulderScalar(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int n,
                                int row, const Shoulder& shoulder, uint8_t* index) {
  for (int x = 0; x < n; ++x) {
    uint8_t bgr[3];
    ConvertShoulder(y[x], c1[x], c2[x], shoulder, bgr);
    index[x] = DitherToPalette(bgr[2], bgr[1], bgr[0], x, row);
  }
}

RowRenderer::RowRenderer(YccSource* source, OutputFormat format, const Shoulder* shoulder,
                         const PixelKernels& kernels)
    : source_(source),
      format_(format),
      shoulder_(shoulder),
      kernels_(kernels),
      width_(source->Width()),
      height_(source->Height()) {}

RowRenderer::~RowRenderer() = default;

// The null test must come first, since the later tests and the constructor call into the source.
// If Init fails, the unique_ptr frees whatever was already allocated.
std::unique_ptr<RowRenderer> RowRenderer::Create(YccSource* source, OutputFormat format,
                                                 const Shoulder* shoulder, Status* status,
                                                 const PixelKernels& kernels) {
  // Chroma is half size in both directions, so both sizes must be even.
  if (source == nullptr || source->Width() <= 0 || source->Height() <= 0 ||
      source->Width() % 2 != 0 || source->Height() % 2 != 0) {
    *status = Status::kBadArgument;
    return nullptr;
  }
  std::unique_ptr<RowRenderer> renderer(new (std::nothrow)
                                            RowRenderer(source, format, shoulder, kernels));
  if (!renderer || !renderer->Init()) {
    *status = Status::kNoMemory;
    return nullptr;
  }
  *status = Status::kOk;
  return renderer;
}

bool RowRenderer::Init() {
  const size_t w = static_cast<size_t>(width_);
  const size_t half = w / 2;
  luma_.reset(new (std::nothrow) uint8_t[w]);
  if (!luma_) return false;
  // Grey output never touches the chroma buffers, which stay null; RenderSamples turns this format
  // away for that reason.
  if (format_ == OutputFormat::kGrey8) return true;  // luma only
  c1Even_.reset(new (std::nothrow) uint8_t[w]);
  c2Even_.reset(new (std::nothrow) uint8_t[w]);
  if (!c1Even_ || !c2Even_) return false;
  // Full-size chroma is read straight into the even buffers, so the half-size rows and the odd
  // buffers are needed only when enlarging.
  if (!source_->FullSizeChroma()) {
    c1Row_.reset(new (std::nothrow) uint8_t[half]);
    c1Below_.reset(new (std::nothrow) uint8_t[half]);
    c2Row_.reset(new (std::nothrow) uint8_t[half]);
    c2Below_.reset(new (std::nothrow) uint8_t[half]);
    c1Odd_.reset(new (std::nothrow) uint8_t[w]);
    c2Odd_.reset(new (std::nothrow) uint8_t[w]);
    if (!c1Row_ || !c1Below_ || !c2Row_ || !c2Below_ || !c1Odd_ || !c2Odd_) return false;
  }
  return true;
}

// Enlarging pair p needs half-size rows p and p + 1. For a height of 8, going down reads rows 0
// and 1 for pair 0, row 2 for pair 1, row 3 for pair 2 and nothing for pair 3; jumping elsewhere
// reads both rows afresh.
Status RowRenderer::PrepareChroma(int p) {
  if (p == chromaPair_) return Status::kOk;
  const int pairs = height_ / 2;
  const int half = width_ / 2;
  // The last pair has no row below it, so its own row stands in and the picture's edge is
  // repeated.
  const int below = p + 1 < pairs ? p + 1 : p;
  chromaPair_ = -1;  // invalid until both rows are in place
  Status status = Status::kOk;
  if (belowPair_ == p) {
    // Going down the image: the row below the last pair is this pair's row.
    c1Row_.swap(c1Below_);
    c2Row_.swap(c2Below_);
  } else {
    status = source_->ReadChroma(p, c1Row_.get(), c2Row_.get());
    if (!Ok(status)) {
      belowPair_ = -1;
      return status;
    }
  }
  if (below != p) {
    status = source_->ReadChroma(below, c1Below_.get(), c2Below_.get());
  } else {
    memcpy(c1Below_.get(), c1Row_.get(), half);
    memcpy(c2Below_.get(), c2Row_.get(), half);
  }
  // After a swap or a failed read the lower buffers no longer hold the row belowPair_ names, so it
  // is cleared and the next call reads again instead of reusing them.
  if (!Ok(status)) {
    belowPair_ = -1;
    return status;
  }
  // This also holds for the last pair, where the lower buffers contain a copy of row p itself.
  belowPair_ = below;
  kernels_.upsampleRows(c1Row_.get(), c1Below_.get(), half, c1Even_.get(), c1Odd_.get());
  kernels_.upsampleRows(c2Row_.get(), c2Below_.get(), half, c2Even_.get(), c2Odd_.get());
  chromaPair_ = p;
  return Status::kOk;
}

Status RowRenderer::ChromaOfRow(int y, const uint8_t** c1, const uint8_t** c2) {
  *c1 = c1Even_.get();
  *c2 = c2Even_.get();
  // Here the source is asked by picture row, not by row pair, and is read again on each call. The
  // returned pointers refer to the renderer's buffers and last only until the next chroma request.
  if (source_->FullSizeChroma()) return source_->ReadChroma(y, c1Even_.get(), c2Even_.get());
  const Status status = PrepareChroma(y / 2);
  if (Ok(status) && (y & 1) != 0) {
    *c1 = c1Odd_.get();
    *c2 = c2Odd_.get();
  }
  return status;
}

void RowRenderer::ConvertSamples(const uint8_t* luma, const uint8_t* c1, const uint8_t* c2,
                                 ptrdiff_t inStride, int n, int rows, uint8_t* out,
                                 ptrdiff_t outStride) const {
  // A null shoulder_ is passed on as it is and means clipping. Only the untouched samples of
  // kYcc24 are interleaved here, so the shoulder has no effect on them.
  if (format_ != OutputFormat::kYcc24) {
    kernels_.yccToBgrRows(luma, c1, c2, inStride, n, rows, shoulder_, out, outStride);
    return;
  }
  for (int r = 0; r < rows; ++r, luma += inStride, c1 += inStride, c2 += inStride) {
    uint8_t* pixel = out + r * outStride;
    for (int x = 0; x < n; ++x, pixel += 3) {
      pixel[0] = luma[x];
      pixel[1] = c1[x];
      pixel[2] = c2[x];
    }
  }
}

Status RowRenderer::RenderSamples(int y, uint8_t* luma, uint8_t* c1, uint8_t* c2) {
  // Rows of one-byte formats are refused before any buffer is written. A later read failure can
  // leave `luma` filled while `c1` and `c2` are not, so the outputs count only when the status is
  // kOk.
  if (y < 0 || y >= height_ || BytesPerPixel(format_) != 3) return Status::kBadArgument;
  Status status = source_->ReadLuma(y, luma);
  if (!Ok(status)) return status;
  const uint8_t* rowC1 = nullptr;
  const uint8_t* rowC2 = nullptr;
  status = ChromaOfRow(y, &rowC1, &rowC2);
  if (!Ok(status)) return status;
  memcpy(c1, rowC1, static_cast<size_t>(width_));
  memcpy(c2, rowC2, static_cast<size_t>(width_));
  return Status::kOk;
}

Status RowRenderer::RenderRow(int y, uint8_t* out) {
  if (y < 0 || y >= height_) return Status::kBadArgument;
  Status status = source_->ReadLuma(y, luma_.get());
  if (!Ok(status)) return status;
  const uint8_t* luma = luma_.get();
  if (format_ == OutputFormat::kGrey8) {
    if (shoulder_ != nullptr) {
      kernels_.lumaToGreyShoulder(luma, width_, *shoulder_, out);
    } else {
      kernels_.lumaToGrey(luma, width_, out);
    }
    return Status::kOk;
  }
  const uint8_t* c1 = nullptr;
  const uint8_t* c2 = nullptr;
  status = ChromaOfRow(y, &c1, &c2);
  if (!Ok(status)) return status;
  if (format_ == OutputFormat::kPalette8) {
    if (shoulder_ != nullptr) {
      // The row number goes along because the dither threshold depends on it.
      kernels_.yccToPaletteShoulder(luma, c1, c2, width_, y, *shoulder_, out);
    } else {
      kernels_.yccToPalette(luma, c1, c2, width_, y, out);
    }
  } else {
    // With a single row the strides are never used to reach another one, so zero will do.
    ConvertSamples(luma, c1, c2, 0, width_, 1, out, 0);
  }
  return Status::kOk;
}

}  // namespace pcd
