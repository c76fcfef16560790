#include "decoder/rungs.h"

#include <new>

#include "residual/residual_source.h"

namespace pcd {
namespace {

// Rung 0 from Base/16 (192 x 128, chroma 96 x 64): luma halved by a 2 x 2
// box filter, chroma handed on as it is, so that the 96 x 64 picture keeps
// one chroma sample of the file per pixel.
class Rung0Source : public YccSource {
 public:
  explicit Rung0Source(std::unique_ptr<YccSource> base16) : base16_(std::move(base16)) {}

  bool Init() {
    const int w = base16_->Width();
    rowA_.reset(new (std::nothrow) uint8_t[w]);
    rowB_.reset(new (std::nothrow) uint8_t[w]);
    return rowA_ && rowB_;
  }

  int Width() const override { return base16_->Width() / 2; }
  int Height() const override { return base16_->Height() / 2; }
  bool FullSizeChroma() const override { return true; }

  Status ReadLuma(int y, uint8_t* out) override {
    if (y < 0 || y >= Height()) return Status::kBadArgument;
    Status status = base16_->ReadLuma(2 * y, rowA_.get());
    if (Ok(status)) status = base16_->ReadLuma(2 * y + 1, rowB_.get());
    if (!Ok(status)) return status;
    // out[j] = rounded mean of the 2 x 2 block at (2j, 2y).
    const uint8_t* top = rowA_.get();
    const uint8_t* bottom = rowB_.get();
    for (int j = 0; j < Width(); ++j) {
      const unsigned sum = top[2 * j] + top[2 * j + 1] + bottom[2 * j] + bottom[2 * j + 1];
      out[j] = static_cast<uint8_t>((sum + 2) >> 2);
    }
    return Status::kOk;
  }

  // Base/16's chroma row p is this rung's chroma row p, Width() samples.
  Status ReadChroma(int p, uint8_t* c1, uint8_t* c2) override {
    if (p < 0 || p >= Height()) return Status::kBadArgument;
    return base16_->ReadChroma(p, c1, c2);
  }

 private:
  std::unique_ptr<YccSource> base16_;
  std::unique_ptr<uint8_t[]> rowA_, rowB_;
};

}  // namespace

std::unique_ptr<YccSource> MakeRung0Source(std::unique_ptr<YccSource> base16, Status* status) {
  if (!base16 || base16->FullSizeChroma() || base16->Width() % 4 != 0 ||
      base16->Height() % 4 != 0 || base16->Width() <= 0 || base16->Height() <= 0) {
    *status = Status::kBadArgument;
    return nullptr;
  }
  std::unique_ptr<Rung0Source> rung0(new (std::nothrow) Rung0Source(std::move(base16)));
  if (!rung0 || !rung0->Init()) {
    *status = Status::kNoMemory;
    return nullptr;
  }
  *status = Status::kOk;
  return rung0;
}

std::unique_ptr<YccSource> OpenRung(const ImagePac& pac, int rung, ResidualDamage* damage,
                                    Status* status, const PixelKernels& kernels,
                                    const Extension* extension) {
  if (rung == k64BaseRung && extension != nullptr) {
    return MakeResidualSource(pac, rung, damage, status, kernels, extension);
  }
  if (rung < 0 || rung >= kPcdRungCount) {
    *status = Status::kNotHeld;
    return nullptr;
  }
  PlainDamage* plain = damage != nullptr ? &damage->plain : nullptr;
  if (rung == 0) {
    std::unique_ptr<YccSource> base16 = pac.OpenPlainLevel(kBase16, status, plain);
    if (!base16) return nullptr;
    return MakeRung0Source(std::move(base16), status);
  }
  if (rung <= 3) return pac.OpenPlainLevel(static_cast<PlainLevel>(rung - 1), status, plain);
  return MakeResidualSource(pac, rung, damage, status, kernels);
}

}  // namespace pcd
