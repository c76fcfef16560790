#include "decoder/rungs.h"

#include <new>

#include "residual/residual_source.h"

namespace pcd {
namespace {

class HalvedSource : public YccSource {
 public:
  explicit HalvedSource(std::unique_ptr<YccSource> full) : full_(std::move(full)) {}

  bool Init() {
    const int w = full_->Width();
    rowA_.reset(new (std::nothrow) uint8_t[w]);
    rowB_.reset(new (std::nothrow) uint8_t[w]);
    rowC_.reset(new (std::nothrow) uint8_t[w]);
    rowD_.reset(new (std::nothrow) uint8_t[w]);
    return rowA_ && rowB_ && rowC_ && rowD_;
  }

  int Width() const override { return full_->Width() / 2; }
  int Height() const override { return full_->Height() / 2; }

  Status ReadLuma(int y, uint8_t* out) override {
    if (y < 0 || y >= Height()) return Status::kBadArgument;
    Status status = full_->ReadLuma(2 * y, rowA_.get());
    if (Ok(status)) status = full_->ReadLuma(2 * y + 1, rowB_.get());
    if (!Ok(status)) return status;
    Halve(rowA_.get(), rowB_.get(), Width(), out);
    return Status::kOk;
  }

  Status ReadChroma(int p, uint8_t* c1, uint8_t* c2) override {
    if (p < 0 || p >= Height() / 2) return Status::kBadArgument;
    Status status = full_->ReadChroma(2 * p, rowA_.get(), rowB_.get());
    if (Ok(status)) status = full_->ReadChroma(2 * p + 1, rowC_.get(), rowD_.get());
    if (!Ok(status)) return status;
    Halve(rowA_.get(), rowC_.get(), Width() / 2, c1);
    Halve(rowB_.get(), rowD_.get(), Width() / 2, c2);
    return Status::kOk;
  }

 private:
  // out[j] = rounded mean of top[2j], top[2j+1], bottom[2j], bottom[2j+1].
  static void Halve(const uint8_t* top, const uint8_t* bottom, int outWidth, uint8_t* out) {
    for (int j = 0; j < outWidth; ++j) {
      const unsigned sum = top[2 * j] + top[2 * j + 1] + bottom[2 * j] + bottom[2 * j + 1];
      out[j] = static_cast<uint8_t>((sum + 2) >> 2);
    }
  }

  std::unique_ptr<YccSource> full_;
  std::unique_ptr<uint8_t[]> rowA_, rowB_, rowC_, rowD_;
};

}  // namespace

std::unique_ptr<YccSource> MakeHalvedSource(std::unique_ptr<YccSource> full, Status* status) {
  if (!full || full->Width() % 4 != 0 || full->Height() % 4 != 0 || full->Width() <= 0 ||
      full->Height() <= 0) {
    *status = Status::kBadArgument;
    return nullptr;
  }
  std::unique_ptr<HalvedSource> halved(new (std::nothrow) HalvedSource(std::move(full)));
  if (!halved || !halved->Init()) {
    *status = Status::kNoMemory;
    return nullptr;
  }
  *status = Status::kOk;
  return halved;
}

std::unique_ptr<YccSource> OpenRung(const ImagePac& pac, int rung, Status* status) {
  if (rung < 0 || rung >= kRungCount) {
    *status = Status::kNotHeld;
    return nullptr;
  }
  if (rung == 0) {
    std::unique_ptr<YccSource> base16 = pac.OpenPlainLevel(kBase16, status);
    if (!base16) return nullptr;
    return MakeHalvedSource(std::move(base16), status);
  }
  if (rung <= 3) return pac.OpenPlainLevel(static_cast<PlainLevel>(rung - 1), status);
  return MakeResidualSource(pac, rung, status);
}

}  // namespace pcd
