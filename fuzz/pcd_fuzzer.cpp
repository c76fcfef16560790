// libFuzzer target for the decoder as the library's callers drive it: open,
// select every rung, the three queries, bands top to bottom and the whole
// image at every orientation, all on bytes in memory.
//
// Input layout: pcd_fuzz::FileOf (fuzz_input.h).
//
// Cost. Decoding every rung at every turn takes seconds per input, which
// starves the fuzzer, so one input reads each rung in bands once and whole
// once, at a turn that steps on from rung to rung: rungs 0-3 together see
// all four turns in every run. The last byte picks the output format, the
// first turn and (bits 6 and 7) the highlight rendering; rungs 4 and 5 (up
// to 3072 x 2048) are read whole only when its top bit is set. The header's
// metadata is read as well, and what the decoder notes as damage must stay
// within the levels' sizes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/byte_source.h"
#include "core/byte_sources.h"
#include "core/image_pac.h"
#include "core/pack_info.h"
#include "decoder/decoder.h"
#include "decoder/rungs.h"
#include "fuzz_input.h"

namespace {

// Bands of at most 64 KiB, top to bottom, as the loader reads them, then
// the first band again (the restart path).
void ReadBands(pcd::Decoder* decoder) {
  if (!pcd::Ok(decoder->SetOrientation(0))) __builtin_trap();
  const int w = decoder->Width(), h = decoder->Height(), row = decoder->RowBytes();
  const int rows = std::max(1, 65536 / row);
  std::vector<uint8_t> band(static_cast<size_t>(rows) * row);
  for (int top = 0; top < h; top += rows) {
    if (!pcd::Ok(decoder->ReadBand(top, 0, std::min(h, top + rows), w, band.data(), row))) break;
  }
  decoder->ReadBand(0, 0, std::min(h, rows), w, band.data(), row);
}

void ReadWhole(pcd::Decoder* decoder, int32_t orientation) {
  if (!pcd::Ok(decoder->SetOrientation(orientation))) __builtin_trap();
  const int w = decoder->Width(), h = decoder->Height();
  std::vector<uint8_t> whole(decoder->WholeImageBytes());
  decoder->ReadWholeImage(0, 0, h, w, whole.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t option = size > 0 ? data[size - 1] : 0;
  std::unique_ptr<pcd::ByteSource> source = pcd_fuzz::FileOf(data, size);
  PcdMetadata metadata;
  if (pcd::Ok(pcd::ReadPackInfo(source.get(), &metadata)) &&
      (metadata.photofinisher[sizeof metadata.photofinisher - 1] != 0 ||
       metadata.productType[sizeof metadata.productType - 1] != 0)) {
    __builtin_trap();
  }
  const pcd::OutputFormat formats[3] = {pcd::OutputFormat::kRgb24, pcd::OutputFormat::kGrey8,
                                        pcd::OutputFormat::kPalette8};
  // Bit 6 rolloff, bit 7 (without bit 6) auto.
  const pcd::Highlights highlights = (option & 0x40) != 0   ? pcd::Highlights::kRolloff
                                     : (option & 0x80) != 0 ? pcd::Highlights::kAuto
                                                            : pcd::Highlights::kClip;
  pcd::Status status;
  std::unique_ptr<pcd::Decoder> decoder =
      pcd::Decoder::Open(std::move(source), formats[option % 3], highlights, &status);
  if (!decoder) return 0;
  const int32_t orientations[4] = {0, 4, 5, 7};
  (void)decoder->FileOrientation();
  (void)decoder->FormatCode();
  for (int rung = 0; rung < kPcdRungCount; ++rung) {
    if (!pcd::Ok(decoder->SelectRung(rung))) continue;
    if (decoder->Rung() != rung) __builtin_trap();
    ReadBands(decoder.get());
    if (rung <= 3 || (option & 0x80) != 0) {
      ReadWhole(decoder.get(), orientations[((option >> 2) + rung) % 4]);
    }
  }
  for (const pcd::ResidualDamage::Level& level : decoder->Damage().levels) {
    if (static_cast<int>(level.rebuilt.count()) > level.height) __builtin_trap();
  }
  if ((decoder->Damage().withheld & ~3u) != 0) __builtin_trap();
  return 0;
}
