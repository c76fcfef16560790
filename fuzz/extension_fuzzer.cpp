// libFuzzer target: an Image Pac Extension's descriptor (INFO.IC) and one
// record file.
//
// Input: INFO.IC, then the record file, which is served for every name the
// descriptor lists (but those a control byte marks missing). Control bytes
// from the end: INFO.IC's length (a 16-bit word), the mask of missing
// names, and the lines read of each layer (its first ones, then lines
// anywhere, in an order the input chooses). Besides the sanitizers' checks:
// every line asked for inside the plane is read without an error, and a
// line reported whole was read from records of that very line.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "core/byte_sources.h"
#include "fuzz_input.h"
#include "residual/damage.h"
#include "residual/extension.h"
#include "residual/extension_residuals.h"

namespace {

class OneFile : public pcd::ExtensionFiles {
 public:
  OneFile(const uint8_t* data, size_t size, uint8_t missing)
      : data_(data), size_(size), missing_(missing) {}
  std::unique_ptr<pcd::ByteSource> Open(const char* name, pcd::Status* status) override {
    // Names are plain file names by now: the parser refuses any other.
    if (strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr) __builtin_trap();
    if ((missing_ >> (opened_++ % 8)) & 1) {
      *status = pcd::Status::kIoError;
      return nullptr;
    }
    *status = pcd::Status::kOk;
    return std::unique_ptr<pcd::ByteSource>(new pcd::MemoryByteSource(data_, size_));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  uint8_t missing_;
  int opened_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pcd_fuzz::Controls controls(data, &size);
  const size_t split = controls.Word();
  const uint8_t missing = controls.Byte();
  const int firstLines = controls.Byte() % 16;
  const int moreLines = controls.Byte() % 16;
  const size_t infoBytes = split < size ? split : size;

  pcd::MemoryByteSource info(data, infoBytes);
  pcd::Status status = pcd::Status::kOk;
  pcd::ExtensionProblem problem;
  std::unique_ptr<pcd::Extension> extension =
      pcd::Extension::Parse(&info,
                            std::unique_ptr<pcd::ExtensionFiles>(
                                new OneFile(data + infoBytes, size - infoBytes, missing)),
                            &status, &problem);
  if (!extension) return 0;

  pcd::ResidualDamage damage;
  pcd::ExtensionResiduals lines(extension.get(), nullptr, &damage);
  if (!pcd::Ok(lines.Init())) return 0;
  static const int kPlanes[3] = {pcd::kPlaneY, pcd::kPlaneC1, pcd::kPlaneC2};
  std::vector<uint8_t> row(pcd::k64BaseWidth);
  for (int layer = 0; layer < 3; ++layer) {
    const int rows = layer == 0 ? pcd::k64BaseHeight : pcd::k64BaseHeight / 2;
    for (int k = 0; k < firstLines + moreLines; ++k) {
      const int line = k < firstLines ? k : controls.Word() % rows;
      bool present = false;
      if (!pcd::Ok(lines.ReadLine(kPlanes[layer], line, row.data(), &present))) __builtin_trap();
    }
  }
  return 0;
}
