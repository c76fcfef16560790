#include "decoder/thumbnail.h"

#include <string.h>

#include <memory>
#include <new>

#include "core/image_pac.h"
#include "decoder/decoder.h"
#include "platform/pcd_library.h"

namespace pcd {

ThumbnailShape ShapeOfThumbnail(const OverviewFacts& facts, int index) {
  const int32_t orientation = OrientationForRotation(facts.rotation[index]);
  const PlainLevelGeometry g = GetPlainLevelGeometry(kBase16);
  const bool exchanges = PcdOrientationExchanges(orientation);
  return {exchanges ? g.height : g.width, exchanges ? g.width : g.height, orientation};
}

Status RenderThumbnail(ByteSource* source, const OverviewFacts& facts, int index,
                       OutputFormat format, Highlights highlights, const PixelKernels& kernels,
                       Trace* trace, uint8_t* out, int32_t stride) {
  Status status = Status::kOk;
  const uint64_t first = ThumbnailOffset(index);
  std::unique_ptr<AutoShoulder> autoShoulder;
  const Shoulder* shoulder = nullptr;
  if (format != OutputFormat::kYcc24 && highlights == Highlights::kRolloff) {
    shoulder = &RolloffShoulder();
  } else if (format != OutputFormat::kYcc24 && highlights == Highlights::kAuto) {
    std::unique_ptr<YccSource> measured = OpenStoredBase16(source, first, trace, &status);
    int32_t peak16 = 0;
    if (measured) status = MeasurePeak(measured.get(), kernels, &peak16);
    if (!Ok(status)) return status;
    if (peak16 >= kClipPoint16) {
      autoShoulder = AutoShoulder::Make(peak16);
      if (!autoShoulder) return Status::kNoMemory;
      shoulder = &autoShoulder->Get();
    }
  }
  std::unique_ptr<YccSource> stored = OpenStoredBase16(source, first, trace, &status);
  if (!stored) return status;
  std::unique_ptr<RowRenderer> renderer =
      RowRenderer::Create(stored.get(), format, shoulder, &status, kernels);
  if (!renderer) return status;
  const ThumbnailShape shape = ShapeOfThumbnail(facts, index);
  const int w = renderer->Width(), h = renderer->Height();
  const int bpp = BytesPerPixel(format);
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[static_cast<size_t>(w) * bpp]);
  if (!row) return Status::kNoMemory;
  for (int y = 0; y < h; ++y) {
    status = renderer->RenderRow(y, row.get());
    if (!Ok(status)) return status;
    // Stored pixel (x, y) goes to column tx of row ty of the upright one.
    for (int x = 0; x < w; ++x) {
      int tx = x, ty = y;
      switch (shape.orientation) {
        case kOrientationQuarterLeft: tx = y, ty = w - 1 - x; break;
        case kOrientationHalf: tx = w - 1 - x, ty = h - 1 - y; break;
        case kOrientationQuarterRight: tx = h - 1 - y, ty = x; break;
        default: break;
      }
      memcpy(out + static_cast<size_t>(ty) * stride + static_cast<size_t>(tx) * bpp,
             row.get() + static_cast<size_t>(x) * bpp, bpp);
    }
  }
  return Status::kOk;
}

}  // namespace pcd
