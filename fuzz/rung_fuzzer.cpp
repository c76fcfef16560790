// libFuzzer target: one rung of a whole file, chosen by the input, read as
// a band of up to 64 rows from a row the input chooses (rungs 0-3 are also
// read whole at a turn it chooses). Control bytes from the end: rung,
// output format, first row, row count, turn; the rest is the file, in the
// layout of pcd_fuzz::FileOf. Hundreds of inputs run a second even at
// 16Base, where decoding every row would take a tenth of a second.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/rungs.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pcd_fuzz::Controls controls(data, &size);
  const int rung = controls.Byte() % kPcdRungCount;
  const pcd::OutputFormat formats[4] = {pcd::OutputFormat::kRgb24, pcd::OutputFormat::kGrey8,
                                        pcd::OutputFormat::kPalette8, pcd::OutputFormat::kYcc24};
  const pcd::OutputFormat format = formats[controls.Byte() % 4];
  const int first = controls.Word();
  const int rows = 1 + controls.Byte() % 64;
  const int32_t turns[4] = {0, 4, 5, 7};
  const int32_t turn = turns[controls.Byte() % 4];

  pcd::Status status;
  std::unique_ptr<pcd::Decoder> decoder =
      pcd::Decoder::Open(pcd_fuzz::FileOf(data, size), format, &status);
  if (!decoder) return 0;
  if (!pcd::Ok(decoder->SelectRung(rung))) return 0;
  const int w = decoder->Width(), h = decoder->Height(), rowBytes = decoder->RowBytes();
  if (w != PcdRungWidth(rung) || h != PcdRungHeight(rung)) __builtin_trap();
  const int top = first % h, bottom = std::min(h, top + rows);
  std::vector<uint8_t> band(static_cast<size_t>(bottom - top) * rowBytes);
  decoder->ReadBand(top, 0, bottom, w, band.data(), rowBytes);
  if (rung <= 3) {
    if (!pcd::Ok(decoder->SetOrientation(turn))) __builtin_trap();
    std::vector<uint8_t> whole(decoder->WholeImageBytes());
    decoder->ReadWholeImage(0, 0, decoder->Height(), decoder->Width(), whole.data());
  }
  return 0;
}
