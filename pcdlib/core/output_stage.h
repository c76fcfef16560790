// Turns PhotoYCC rows from any YccSource into the library's output pixels:
// 24-bit colour (blue, green, red per pixel, as device-independent bitmaps
// hold them), 8-bit grey, 8-bit indexes into the fixed palette of
// src/platform/pcd_palette.h, reached by ordered dithering, or the PhotoYCC
// samples themselves, three bytes a pixel (Y, C1, C2), for a host that
// renders them at 16 bits (core/render16.h).
//
// Colour conversion (display RGB of PhotoYCC, luma gain 1.3584, chroma
// centred at C1 = 156 and C2 = 137):
//   R = 1.3584 Y + 1.8215 (C2 - 137)
//   G = 1.3584 Y - 0.4302726 (C1 - 156) - 0.9271435 (C2 - 137)
//   B = 1.3584 Y + 2.2179 (C1 - 156)
// each rounded to nearest (halves up) and clipped to 0..255. Grey is
// clip(round(1.3584 Y)), the luma through the same gain. The constants are
// decimal fractions, so the library computes these in integers scaled by
// 10^4 (R, B, grey) and 10^7 (G): the result is the exact rounding of the
// formula, with no floating-point error.
//
// Highlights: with a shoulder (core/highlights.h) the pixels whose
// largest channel passes its knee are bent onto it.
//
// Chroma is brought to full size with the same 2x enlargement the residual
// levels are predicted with (core/upsample.h); a source with full-size
// chroma (rung 0) is used sample for sample. The row loops are the kernels
// of core/pixel_kernels.h, scalar or vector; the per-sample functions below
// are the scalar arithmetic they all match.
#ifndef PCDLIB_CORE_OUTPUT_STAGE_H_
#define PCDLIB_CORE_OUTPUT_STAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "core/highlights.h"
#include "core/pixel_kernels.h"
#include "core/status.h"
#include "core/ycc_source.h"

namespace pcd {

// The output formats, and below them, in the same order, the names the
// PCDLIB_OUTPUT setting gives them; the first is the default. A host's
// PcdOptions.output (pcdlib.h) is a format's place in this list plus one.
enum class OutputFormat {
  kRgb24,     // data format code 0: 3 bytes per pixel, blue, green, red
  kGrey8,     // data format code 10: 1 byte per pixel, grey level
  kPalette8,  // data format code 13: 1 byte per pixel, RRRGGGBB palette index
  kYcc24,     // data format code kPcdFormatYcc24 (24 bits): Y, C1, C2 per pixel,
              // chroma brought to full size; no highlight rendering applies
};
constexpr const char* kOutputFormatNames[] = {"rgb24", "grey8", "palette8", "ycc24"};
constexpr int kOutputFormatCount = sizeof kOutputFormatNames / sizeof kOutputFormatNames[0];
static_assert(static_cast<int>(OutputFormat::kYcc24) == kOutputFormatCount - 1,
              "a name for every output format");

// The data format code the library reports for each output format
// (PCD_FORMAT_* of platform/pcd_library.h).
int32_t FormatCode(OutputFormat format);
int BytesPerPixel(OutputFormat format);
// The entries of the colour table a decoded whole image of `format` carries
// (256 for the 8-bit formats, none for the 24-bit ones).
int ColourEntries(OutputFormat format);

// Parses the value of the PCDLIB_OUTPUT setting: one of kOutputFormatNames.
// Null, empty or anything else gives kRgb24; `*known` (when given) is false
// for anything else.
OutputFormat ParseOutputFormat(const char* value, bool* known = nullptr);

// Single-sample conversions: the scalar reference of what the row renderer
// does (it uses the same arithmetic).
void YccToBgr(uint8_t y, uint8_t c1, uint8_t c2, uint8_t bgr[3]);
uint8_t LumaToGrey(uint8_t y);
void YccToBgrShoulder(uint8_t y, uint8_t c1, uint8_t c2, const Shoulder& shoulder, uint8_t bgr[3]);
// The same under rolloff's shoulder.
void YccToBgrRolloff(uint8_t y, uint8_t c1, uint8_t c2, uint8_t bgr[3]);
uint8_t LumaToGreyRolloff(uint8_t y);
// Palette index for colour (r, g, b) at pixel (x, y): each channel is
// quantised to the palette's levels with a 4 x 4 ordered-dither threshold.
uint8_t DitherToPalette(uint8_t r, uint8_t g, uint8_t b, int x, int y);
// The threshold k (0-15) of that dither at pixel (x, y): a channel of value
// v on a ramp of L levels becomes min(L - 1, floor(v (L - 1) / 255 +
// (k + 0.5) / 16)).
unsigned DitherThreshold(int x, int y);

// Renders rows of a source in the stored orientation. Rows may be asked in
// any order; asking for them top to bottom reads each source row once.
class RowRenderer {
 public:
  // `source` is borrowed and must outlive the renderer, as must
  // `shoulder` (null: clip); the row loops run on `kernels`.
  static std::unique_ptr<RowRenderer> Create(YccSource* source, OutputFormat format,
                                             const Shoulder* shoulder, Status* status,
                                             const PixelKernels& kernels);
  ~RowRenderer();
  RowRenderer(const RowRenderer&) = delete;
  RowRenderer& operator=(const RowRenderer&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  int RowBytes() const { return width_ * BytesPerPixel(format_); }

  // Writes row `y` (0 <= y < Height()) as RowBytes() bytes to `out`.
  Status RenderRow(int y, uint8_t* out);
  // For the 24-bit formats, whose pixels depend on their samples only: the
  // full-size samples of row `y`, Width() bytes each to `luma`, `c1` and
  // `c2`; and `rows` rows of `n` pixels of such samples, wherever they came
  // from (row r's at luma + r * inStride, c1 and c2 likewise), as RenderRow
  // writes them (3n bytes at out + r * outStride). The quarter turns gather
  // turned rows' samples between the two.
  Status RenderSamples(int y, uint8_t* luma, uint8_t* c1, uint8_t* c2);
  void ConvertSamples(const uint8_t* luma, const uint8_t* c1, const uint8_t* c2, ptrdiff_t inStride,
                      int n, int rows, uint8_t* out, ptrdiff_t outStride) const;
  // The shoulder of the rows rendered from now on (null: clip).
  void SetShoulder(const Shoulder* shoulder) { shoulder_ = shoulder; }

 private:
  RowRenderer(YccSource* source, OutputFormat format, const Shoulder* shoulder,
              const PixelKernels& kernels);
  bool Init();
  // Makes the full-size chroma of row pair `p` (rows 2p and 2p+1) current.
  Status PrepareChroma(int p);
  // Points `*c1` and `*c2` at the full-size chroma of row `y`.
  Status ChromaOfRow(int y, const uint8_t** c1, const uint8_t** c2);

  YccSource* source_;
  OutputFormat format_;
  const Shoulder* shoulder_;
  const PixelKernels& kernels_;
  int width_;
  int height_;
  std::unique_ptr<uint8_t[]> luma_;
  // Half-size chroma rows p and p+1 of each plane; full-size chroma for the
  // even and the odd row of pair p (a source with full-size chroma reads
  // each row's into the even ones).
  std::unique_ptr<uint8_t[]> c1Row_, c1Below_, c2Row_, c2Below_;
  std::unique_ptr<uint8_t[]> c1Even_, c1Odd_, c2Even_, c2Odd_;
  int chromaPair_ = -1;  // pair p the full-size chroma is for
  int belowPair_ = -1;   // which half-size row c*Below_ holds
};

}  // namespace pcd

#endif  // PCDLIB_CORE_OUTPUT_STAGE_H_
