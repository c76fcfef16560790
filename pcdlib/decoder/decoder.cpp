#include "decoder/decoder.h"

#include <string.h>

#include <new>

#include "decoder/rungs.h"
#include "platform/pcd_palette.h"

namespace pcd {

// Where the rows of a turned picture go: row b counted from the bottom of
// the delivered picture starts at bottom + b * step (step is negative for
// rows stored top row first), each `rowBytes` long.
struct RowPlaces {
  uint8_t* bottom;
  ptrdiff_t step;
  size_t rowBytes;
  uint8_t* Row(int b) const { return bottom + static_cast<ptrdiff_t>(b) * step; }
};

namespace {

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Puts stored row `y` (w pixels of kBpp bytes, of a picture h rows high)
// where `orientation`, none or a half turn, takes it. The pixel size is a
// constant so that each pixel is a few byte moves, not a call.
template <int kBpp>
void PlaceStoredRow(int32_t orientation, const uint8_t* src, int w, int h, int y,
                    const RowPlaces& out) {
  if (orientation == kOrientationNone) {
    memcpy(out.Row(h - 1 - y), src, out.rowBytes);
    return;
  }
  uint8_t* dst = out.Row(y);
  for (int x = 0; x < w; ++x) {
    for (int k = 0; k < kBpp; ++k) dst[(w - 1 - x) * kBpp + k] = src[x * kBpp + k];
  }
}

// Stored rows taken at a time for a quarter turn. Each stored row becomes
// a column of the turned picture, so a row at a time would put one pixel in
// every turned row, each a cache line and often a page of its own; a strip
// of them puts kTurnStripRows pixels side by side instead (384 bytes, six
// cache lines, at 24 bits), so that few of a turned row's lines are shared
// with the strips on either side (the strip is 1.2 MB at 16Base). Strips of
// 64 rows turned 768 x 512 a few per cent slower, of 256 rows no faster.
constexpr int kTurnStripRows = 128;

// Stored columns of a 24-bit strip turned at a time: their samples turned
// (three planes of 32 x 128 bytes, 12 KB) stay in the first-level cache
// until they are converted into their turned rows.
constexpr int kTurnTileColumns = 32;
constexpr size_t kTurnTilePlaneBytes = size_t{kTurnTileColumns} * kTurnStripRows;

// The distance between two rows of the strip: the rows' bytes rounded up
// to an odd number of 64-byte cache lines. The turn reads the strip down its
// columns; with an even number of lines (3072 bytes are 48) the rows of a
// column would fall into a few sets of the cache and evict each other, with
// an odd number every one of 64 rows has a set of its own.
size_t TurnStripStride(size_t rowBytes) {
  constexpr size_t kLine = 64;
  size_t lines = (rowBytes + kLine - 1) / kLine;
  if (lines % 2 == 0) ++lines;
  return lines * kLine;
}

}  // namespace

int32_t OrientationForRotation(int rotation) {
  switch (rotation & 3) {
    case 1: return kOrientationQuarterLeft;
    case 2: return kOrientationHalf;
    case 3: return kOrientationQuarterRight;
  }
  return kOrientationNone;
}

bool IsKnownOrientation(int32_t code) {
  return code == kOrientationNone || code == kOrientationQuarterLeft || code == kOrientationHalf ||
         code == kOrientationQuarterRight;
}

Decoder::~Decoder() = default;

std::unique_ptr<Decoder> Decoder::Open(std::unique_ptr<ByteSource> source, OutputFormat format,
                                       Highlights highlights, Status* status, Trace* trace,
                                       const PixelKernels& kernels) {
  std::unique_ptr<ImagePac> pac = ImagePac::Open(std::move(source), status, trace);
  if (!pac) return nullptr;
  std::unique_ptr<Decoder> decoder(new (std::nothrow) Decoder());
  if (!decoder) {
    *status = Status::kNoMemory;
    return nullptr;
  }
  decoder->pac_ = std::move(pac);
  decoder->format_ = format;
  // The stored samples take no rendering (so auto measures nothing).
  decoder->highlights_ = format == OutputFormat::kYcc24 ? Highlights::kClip : highlights;
  if (highlights == Highlights::kRolloff) decoder->shoulder_ = &RolloffShoulder();
  decoder->kernels_ = &kernels;
  // A file cut inside its plain levels opens at the largest it holds whole.
  const ImagePac& opened = *decoder->pac_;
  if (!opened.Holds(kBase)) {
    decoder->damage_.plain.endsAt = opened.FileSize();
    decoder->damage_.plain.levelsWhole = 0;
    for (int level = kBase16; level <= kBase; ++level) {
      if (opened.Holds(static_cast<PlainLevel>(level))) {
        decoder->damage_.plain.levelsWhole |= 1u << level;
      }
    }
  }
  *status = decoder->SelectRung(opened.LargestHeld() + 1);
  if (!Ok(*status)) return nullptr;
  return decoder;
}

void Decoder::AttachExtension(std::unique_ptr<Extension> extension) {
  extension_ = std::move(extension);
}

Status Decoder::SelectRung(int rung) {
  Trace* trace = pac_->GetTrace();
  const int top = extension_ ? k64BaseRung : kPcdRungCount - 1;
  if (rung < 0 || rung > top) {
    TraceReason(trace, kNoOffset, "resolution %d is not on the ladder (0-%d)", rung, top);
    return Status::kNotHeld;
  }
  Status status = Status::kOk;
  std::unique_ptr<YccSource> source =
      OpenRung(*pac_, rung, &damage_, &status, *kernels_, extension_.get());
  if (!source) return status;
  // Every size below is taken from the source; a rung source is always its
  // ladder size, which keeps the 16-bit rectangles and 32-bit sizes valid.
  if (source->Width() != PcdRungWidth(rung) || source->Height() != PcdRungHeight(rung)) {
    TraceReason(trace, kNoOffset, "resolution %d measures %d x %d, not %d x %d", rung,
                source->Width(), source->Height(), PcdRungWidth(rung), PcdRungHeight(rung));
    return Status::kCorrupt;
  }
  std::unique_ptr<RowRenderer> renderer =
      RowRenderer::Create(source.get(), format_, shoulder_, &status, *kernels_);
  if (!renderer) return status;
  std::unique_ptr<uint8_t[]> row(new (std::nothrow)
                                     uint8_t[static_cast<size_t>(renderer->RowBytes())]);
  if (!row) return Status::kNoMemory;
  renderer_ = std::move(renderer);
  source_ = std::move(source);
  row_ = std::move(row);
  rung_ = rung;
  return Status::kOk;
}

Status Decoder::PrepareHighlights() {
  if (highlights_ != Highlights::kAuto || measured_) return Status::kOk;
  Status status = Status::kOk;
  // Base, or the largest plain level a cut file holds.
  std::unique_ptr<YccSource> base = pac_->OpenPlainLevel(
      pac_->LargestHeld(), &status, &damage_.plain, true, ImagePac::Reading::kOnePass);
  if (!base) return status;
  int32_t peak16 = 0;
  status = MeasurePeak(base.get(), *kernels_, &peak16);
  if (!Ok(status)) return status;
  if (peak16 >= kClipPoint16) {
    autoShoulder_ = AutoShoulder::Make(peak16);
    if (!autoShoulder_) return Status::kNoMemory;
    shoulder_ = &autoShoulder_->Get();
  }
  renderer_->SetShoulder(shoulder_);
  peak16_ = peak16;
  measured_ = true;
  return Status::kOk;
}

Status Decoder::SetOrientation(int32_t code) {
  if (!IsKnownOrientation(code)) {
    TraceReason(pac_->GetTrace(), kNoOffset, "orientation code %d is none of 0, 4, 5, 7",
                static_cast<int>(code));
    return Status::kBadArgument;
  }
  orientation_ = code;
  return Status::kOk;
}

int Decoder::Width() const {
  return PcdOrientationExchanges(orientation_) ? renderer_->Height() : renderer_->Width();
}

int Decoder::Height() const {
  return PcdOrientationExchanges(orientation_) ? renderer_->Width() : renderer_->Height();
}

Status Decoder::ReadBand(int top, int left, int bottom, int right, uint8_t* buffer,
                         int32_t stride) {
  Trace* trace = pac_->GetTrace();
  if ((orientation_ & kOrientationWholeOnly) != 0) {
    TraceReason(trace, kNoOffset, "orientation %d is read whole only",
                static_cast<int>(orientation_));
    return Status::kBadArgument;
  }
  if (buffer == nullptr) {
    TraceReason(trace, kNoOffset, "no buffer for the band");
    return Status::kBadArgument;
  }
  if (left != 0 || right != Width() || top < 0 || bottom > Height() || top > bottom) {
    TraceReason(trace, kNoOffset,
                "rows [%d, %d), columns [%d, %d) are no band of the %d x %d picture", top, bottom,
                left, right, Width(), Height());
    return Status::kBadArgument;
  }
  // The band must fit the address space, or the row offsets would wrap.
  const uint64_t span = static_cast<uint64_t>(bottom - top) * static_cast<uint64_t>(stride);
  if (stride < RowBytes() || span > SIZE_MAX) {
    TraceReason(trace, kNoOffset, "a stride of %d bytes for rows of %d", static_cast<int>(stride),
                RowBytes());
    return Status::kBadArgument;
  }
  const Status prepared = PrepareHighlights();
  if (!Ok(prepared)) return prepared;
  const size_t step = static_cast<size_t>(stride);
  for (int y = top; y < bottom; ++y) {
    uint8_t* out = buffer + static_cast<size_t>(bottom - 1 - y) * step;
    const Status status = renderer_->RenderRow(y, out);
    if (!Ok(status)) return status;
  }
  return Status::kOk;
}

Status Decoder::ReadRows(int32_t orientation, int top, int bottom, uint8_t* buffer,
                         int32_t stride) {
  Trace* trace = pac_->GetTrace();
  if (!IsKnownOrientation(orientation)) {
    TraceReason(trace, kNoOffset, "orientation code %d is none of 0, 4, 5, 7",
                static_cast<int>(orientation));
    return Status::kBadArgument;
  }
  const int w = renderer_->Width();
  const int h = renderer_->Height();
  const bool exchanges = PcdOrientationExchanges(orientation);
  const int width = exchanges ? h : w;
  const int height = exchanges ? w : h;
  const int rowBytes = width * BytesPerPixel(format_);
  if (buffer == nullptr || top < 0 || bottom > height || top > bottom) {
    TraceReason(trace, kNoOffset, "rows [%d, %d) are no band of the %d x %d picture", top, bottom,
                width, height);
    return Status::kBadArgument;
  }
  if (orientation != kOrientationNone && (top != 0 || bottom != height)) {
    TraceReason(trace, kNoOffset, "orientation %d is read whole only",
                static_cast<int>(orientation));
    return Status::kBadArgument;
  }
  const uint64_t span = static_cast<uint64_t>(bottom - top) * static_cast<uint64_t>(stride);
  if (stride < rowBytes || span > PTRDIFF_MAX) {
    TraceReason(trace, kNoOffset, "a stride of %d bytes for rows of %d", static_cast<int>(stride),
                rowBytes);
    return Status::kBadArgument;
  }
  const Status prepared = PrepareHighlights();
  if (!Ok(prepared)) return prepared;
  if (orientation == kOrientationNone) {
    for (int y = top; y < bottom; ++y) {
      const Status status = renderer_->RenderRow(y, buffer + static_cast<size_t>(y - top) * stride);
      if (!Ok(status)) return status;
    }
    return Status::kOk;
  }
  // Row b from the bottom is row height - 1 - b from the top.
  const RowPlaces out = {buffer + static_cast<size_t>(height - 1) * stride, -ptrdiff_t{stride},
                         static_cast<size_t>(rowBytes)};
  return RenderTurned(orientation, out);
}

size_t Decoder::WholeImageBytes() const {
  const size_t colors = static_cast<size_t>(ColourEntries(format_));
  return kDibHeaderBytes + pcd_palette::kEntryBytes * colors +
         static_cast<size_t>(RowBytes()) * static_cast<size_t>(Height());
}

Status Decoder::CheckWholeImageRect(int top, int left, int bottom, int right) const {
  if (top == 0 && left == 0 && bottom == Height() && right == Width()) return Status::kOk;
  TraceReason(pac_->GetTrace(), kNoOffset,
              "rows [%d, %d), columns [%d, %d) are not the whole %d x %d picture", top, bottom,
              left, right, Width(), Height());
  return Status::kBadArgument;
}

Status Decoder::ReadWholeImage(int top, int left, int bottom, int right, uint8_t* out) {
  if (out == nullptr) {
    TraceReason(pac_->GetTrace(), kNoOffset, "no buffer for the whole image");
    return Status::kBadArgument;
  }
  Status status = CheckWholeImageRect(top, left, bottom, right);
  if (Ok(status)) status = PrepareHighlights();
  if (!Ok(status)) return status;
  const int bpp = BytesPerPixel(format_);
  const uint32_t colors = static_cast<uint32_t>(ColourEntries(format_));
  const size_t outRowBytes = static_cast<size_t>(RowBytes());
  const int outHeight = Height();

  uint8_t* header = out;
  // A BITMAPINFOHEADER; the fields a reader of the library looks at sit at
  // the positions platform/pcd_library.h names.
  memset(header, 0, kDibHeaderBytes);
  PutLe32(header + 0, kDibHeaderBytes);  // biSize
  PutLe32(header + kDibWidthOffset, static_cast<uint32_t>(Width()));
  PutLe32(header + kDibHeightOffset, static_cast<uint32_t>(outHeight));  // > 0: bottom-up
  header[12] = 1;                                                        // biPlanes
  header[kDibBitCountOffset] = static_cast<uint8_t>(8 * bpp);
  PutLe32(header + 20, static_cast<uint32_t>(outRowBytes * outHeight));  // biSizeImage
  PutLe32(header + kDibColorCountOffset, colors);

  if (colors > 0)
    pcd_palette::FillColourEntries(format_ == OutputFormat::kGrey8, out + kDibHeaderBytes);
  const RowPlaces pixels = {out + kDibHeaderBytes + pcd_palette::kEntryBytes * colors,
                            static_cast<ptrdiff_t>(outRowBytes), outRowBytes};

  return RenderTurned(orientation_, pixels);
}

Status Decoder::RenderTurned(int32_t orientation, const RowPlaces& out) {
  if (PcdOrientationExchanges(orientation)) return RenderQuarterTurn(orientation, out);
  // The source is read top to bottom in its stored orientation; each stored
  // pixel (x, y) goes to the row and column that the turn gives it.
  const int w = renderer_->Width();
  const int h = renderer_->Height();
  const bool colour = BytesPerPixel(format_) == 3;
  for (int y = 0; y < h; ++y) {
    const Status status = renderer_->RenderRow(y, row_.get());
    if (!Ok(status)) return status;
    if (colour) {
      PlaceStoredRow<3>(orientation, row_.get(), w, h, y, out);
    } else {
      PlaceStoredRow<1>(orientation, row_.get(), w, h, y, out);
    }
  }
  return Status::kOk;
}

Status Decoder::RenderQuarterTurn(int32_t orientation, const RowPlaces& out) {
  const int w = renderer_->Width();
  const int h = renderer_->Height();
  const int bpp = BytesPerPixel(format_);
  // A strip of bpp planes: at 24 bits the samples (luma, C1, C2), each
  // plane kTurnStripRows rows of w bytes; at 8 bits the pixels themselves,
  // which the palette's dither places by their stored position. At 24 bits
  // a tile of turned samples follows.
  const size_t stride = TurnStripStride(static_cast<size_t>(w));
  const size_t planeBytes = kTurnStripRows * stride;
  const size_t tileBytes = bpp == 3 ? 3 * kTurnTilePlaneBytes : 0;
  std::unique_ptr<uint8_t[]> strip(new (std::nothrow) uint8_t[bpp * planeBytes + tileBytes]);
  if (!strip) return Status::kNoMemory;
  uint8_t* const luma = strip.get();
  uint8_t* const tile = strip.get() + bpp * planeBytes;
  // A quarter left delivers stored (x, y) at column y of bitmap row x, a
  // quarter right at column h - 1 - y of bitmap row w - 1 - x: there the
  // strip is kept with its last row first, and bitmap row b + 1 takes the
  // stored column left of bitmap row b's.
  const bool left = orientation == kOrientationQuarterLeft;
  for (int y0 = 0; y0 < h; y0 += kTurnStripRows) {
    const int n = h - y0 < kTurnStripRows ? h - y0 : kTurnStripRows;
    for (int t = 0; t < n; ++t) {
      uint8_t* row = luma + (left ? t : n - 1 - t) * stride;
      const Status status =
          bpp == 3 ? renderer_->RenderSamples(y0 + t, row, row + planeBytes, row + 2 * planeBytes)
                   : renderer_->RenderRow(y0 + t, row);
      if (!Ok(status)) return status;
    }
    const size_t column = static_cast<size_t>(left ? y0 : h - y0 - n) * bpp;
    for (int b0 = 0; b0 < w; b0 += kTurnTileColumns) {
      const int m = w - b0 < kTurnTileColumns ? w - b0 : kTurnTileColumns;
      // The next tile's stretch of its turned rows, asked for now so that
      // its lines arrive while this tile is turned.
      const int ahead = b0 + kTurnTileColumns;
      if (ahead < w) {
        const int rows = w - ahead < kTurnTileColumns ? w - ahead : kTurnTileColumns;
        kernels_->prefetchRows(out.Row(ahead) + column, out.step, rows, n * bpp);
      }
      const int x0 = left ? b0 : w - b0 - m;
      if (bpp == 1) {
        if (left) {
          kernels_->transposeBytes(luma + x0, stride, n, m, out.Row(b0) + column, out.step);
        } else {
          kernels_->transposeBytes(luma + x0, stride, n, m, out.Row(b0 + m - 1) + column,
                                   -out.step);
        }
        continue;
      }
      for (int p = 0; p < 3; ++p) {
        kernels_->transposeBytes(luma + p * planeBytes + x0, stride, n, m,
                                 tile + p * kTurnTilePlaneBytes, kTurnStripRows);
      }
      // Turned row b0 + i holds stored column x0 + i (left) or x0 + m - 1 - i.
      const uint8_t* samples = left ? tile : tile + (m - 1) * kTurnStripRows;
      renderer_->ConvertSamples(
          samples, samples + kTurnTilePlaneBytes, samples + 2 * kTurnTilePlaneBytes,
          left ? kTurnStripRows : -kTurnStripRows, n, m, out.Row(b0) + column, out.step);
    }
  }
  return Status::kOk;
}

}  // namespace pcd
