// The residual levels of an Image Pac as row sources: 4Base (1536 x 1024),
// 16Base (3072 x 2048) and, from its extension, 64Base (6144 x 4096).
//
//   4Base:  Y4  = clamp(U(Y_base) + R4)        C_4  = U(C_base)   (768 x 512)
//   16Base: Y16 = clamp(U(Y4) + R16y)          C_16 = clamp(U(C_4) + R16c)
//                                                                 (1536 x 1024)
//   64Base: Y64 = clamp(U(Y16) + R64y)         C_64 = clamp(U(C_16) + R64c)
//                                                                 (3072 x 2048)
// where U is the standard 2x enlargement (core/upsample.h) and R are the
// residual rows of the file's streams (64Base: of the extension's records;
// an extension of luma alone leaves C_64 = U(C_16)). Rows are made on request, each level
// keeping only the two rows (Base) or row pairs (4Base, 16Base) that the
// enlargement above it needs, so a top-to-bottom read holds a few rows per
// level and reads the Base level and each stream once (see
// residual_stream.h for streams in other orders). A row that the stream
// does not hold keeps its prediction.
#ifndef PCDLIB_RESIDUAL_RESIDUAL_SOURCE_H_
#define PCDLIB_RESIDUAL_RESIDUAL_SOURCE_H_

#include <stddef.h>

#include <memory>

#include "core/image_pac.h"
#include "core/pixel_kernels.h"
#include "core/status.h"
#include "core/ycc_source.h"
#include "residual/damage.h"
#include "residual/extension.h"
#include "residual/residual_layout.h"
#include "residual/residual_stream.h"

namespace pcd {

// A row source for rung 4 (4Base), 5 (16Base) or, over `extension`, 6
// (64Base) of `pac`, which (like `extension`) must outlive it; null with
// `*status` set: kNotHeld when the file does not hold the rung (the
// attribute byte does not announce it, or the data does not agree: the
// tables do not parse, no sync follows them; 16Base for rung 6). What the
// file needed repairing, and the levels it claims but does not hold, are
// added to `*damage` (which must outlive the source), unless it is null.
// The enlargements and residual adds run on `kernels`.
std::unique_ptr<YccSource> MakeResidualSource(const ImagePac& pac, int rung, ResidualDamage* damage,
                                              Status* status,
                                              const PixelKernels& kernels = DefaultKernels(),
                                              const Extension* extension = nullptr);

class ExtensionResiduals;
class LevelRows;

// The concrete source, over the residual levels of any file (`file` names
// the bytes it reads them through) and a Base level of its own.
class ResidualSource : public YccSource {
 public:
  // Builds rung 4, 5 or 6 over `base` (the 768 x 512 level, owned from
  // now on), the streams of `file` and for rung 6 `extension`, noting damage
  // in `*damage` (may be null).
  static std::unique_ptr<ResidualSource> Create(const ResidualFileInfo& file,
                                                std::unique_ptr<YccSource> base, int rung,
                                                ResidualDamage* damage, Status* status,
                                                const PixelKernels& kernels = DefaultKernels(),
                                                const Extension* extension = nullptr);
  ~ResidualSource() override;

  int Width() const override;
  int Height() const override;
  Status ReadLuma(int y, uint8_t* out) override;
  Status ReadChroma(int p, uint8_t* c1, uint8_t* c2) override;

 private:
  ResidualSource() = default;

  std::unique_ptr<ResidualLayout> layout_;
  std::unique_ptr<YccSource> base_;
  std::unique_ptr<ResidualStream> stream4_, stream16_;
  std::unique_ptr<ExtensionResiduals> extension_;
  std::unique_ptr<LevelRows> baseLuma_, baseChroma_, luma4_, chroma4_, luma16_, chroma16_;
  std::unique_ptr<LevelRows> luma64_, chroma64_;
  LevelRows* luma_ = nullptr;
  LevelRows* chroma_ = nullptr;
};

}  // namespace pcd

#endif  // PCDLIB_RESIDUAL_RESIDUAL_SOURCE_H_
