// An overview's thumbnails as pictures: thumbnail n of an overview pack
// (core/overview.h) rendered like any plain level (core/output_stage.h) in
// an open's output format and highlight rendering, and turned upright by
// its own rotation byte.
#ifndef PCDLIB_DECODER_THUMBNAIL_H_
#define PCDLIB_DECODER_THUMBNAIL_H_

#include <stddef.h>
#include <stdint.h>

#include "core/byte_source.h"
#include "core/highlights.h"
#include "core/output_stage.h"
#include "core/overview.h"
#include "core/pixel_kernels.h"
#include "core/status.h"
#include "core/trace.h"

namespace pcd {

// What a thumbnail is once upright.
struct ThumbnailShape {
  int width;
  int height;
  int32_t orientation;  // the code (0, 4, 5, 7) that turned it upright
};
// Thumbnail `index` of an overview whose header is `facts`, upright.
ThumbnailShape ShapeOfThumbnail(const OverviewFacts& facts, int index);

// Renders thumbnail `index` (below facts.held) of the overview in `source`
// upright, rows top first, row y at out + y * stride (stride at least
// width x bytes per pixel of `format`, which the caller has checked), in
// `format` under `highlights` (auto measures the thumbnail itself), on
// `kernels`. The source's read status on failure.
Status RenderThumbnail(ByteSource* source, const OverviewFacts& facts, int index,
                       OutputFormat format, Highlights highlights, const PixelKernels& kernels,
                       Trace* trace, uint8_t* out, int32_t stride);

}  // namespace pcd

#endif  // PCDLIB_DECODER_THUMBNAIL_H_
