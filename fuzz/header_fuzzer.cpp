// libFuzzer target: opening an Image Pac and searching for its residual
// levels (tables, the 4Base end marker, the 16Base tables and the first
// syncs), without decoding any pixel. Inputs in the layout of
// pcd_fuzz::FileOf; thousands run a second.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "core/image_pac.h"
#include "fuzz_input.h"
#include "residual/residual_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pcd::Status status;
  std::unique_ptr<pcd::ImagePac> pac = pcd::ImagePac::Open(pcd_fuzz::FileOf(data, size), &status);
  if (!pac) return 0;
  if (pac->Rotation() < 0 || pac->Rotation() > 3) __builtin_trap();
  pcd::ResidualFileInfo file;
  file.bytes = pac->Source();
  file.size = pac->FileSize();
  file.attributes = pac->Attribute();
  file.stop4 = pac->Stop4();
  pcd::ResidualLayout layout4, layout5;
  const bool held4 = pcd::Ok(pcd::LocateResidualLevels(file, 4, &layout4));
  const bool held5 = pcd::Ok(pcd::LocateResidualLevels(file, 5, &layout5));
  // 16Base is found only where 4Base is.
  if (held5 && !held4) __builtin_trap();
  return 0;
}
