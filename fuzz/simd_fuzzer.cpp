// libFuzzer target, differential: the scalar kernels against the best ones
// this processor runs, failing on any difference. Control bytes from the
// end choose the mode:
//  - kernels: the input's bytes are the rows (luma, C1, C2 of a width the
//    input gives, so every tail length occurs) for every kernel, the
//    shoulder ones under rolloff's shoulder and under auto's for a peak a
//    control byte chooses;
//  - decode: the input is a file (layout of pcd_fuzz::FileOf) decoded twice
//    at a rung, format, highlight rendering and band it chooses, once per
//    kernel table.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/highlights.h"
#include "core/pixel_kernels.h"
#include "decoder/decoder.h"
#include "decoder/rungs.h"
#include "fuzz_input.h"

namespace {

void Same(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a != b) __builtin_trap();
}

// Runs one kernel of both tables on the same inputs, each writing into a
// fresh buffer of `bytes` plus a guard byte, and compares the buffers.
template <typename Kernel, typename... Args>
void SameOutput(const pcd::PixelKernels& s, const pcd::PixelKernels& v,
                Kernel pcd::PixelKernels::*kernel, size_t bytes, Args... args) {
  std::vector<uint8_t> a(bytes + 1, 0), b(bytes + 1, 0);
  (s.*kernel)(args..., a.data());
  (v.*kernel)(args..., b.data());
  Same(a, b);
}

void CompareKernels(const pcd::PixelKernels& s, const pcd::PixelKernels& v, const uint8_t* data,
                    size_t size, int row, const pcd::Shoulder& autoShoulder) {
  using K = pcd::PixelKernels;
  const int w = static_cast<int>(std::min<size_t>(size / 3, 4096));
  if (w == 0) return;
  const uint8_t *y = data, *c1 = data + w, *c2 = data + 2 * w;
  const size_t bgr = 3 * static_cast<size_t>(w), one = static_cast<size_t>(w);
  SameOutput(s, v, &K::yccToBgr, bgr, y, c1, c2, w);
  SameOutput(s, v, &K::yccToPalette, one, y, c1, c2, w, row);
  SameOutput(s, v, &K::lumaToGrey, one, y, w);
  for (const pcd::Shoulder* shoulder : {&pcd::RolloffShoulder(), &autoShoulder}) {
    SameOutput(s, v, &K::yccToBgrShoulder, bgr, y, c1, c2, w, *shoulder);
    SameOutput(s, v, &K::yccToPaletteShoulder, one, y, c1, c2, w, row, *shoulder);
    SameOutput(s, v, &K::lumaToGreyShoulder, one, y, w, *shoulder);
  }
  // The residual add works in place on a copy of C1; enlargement writes two rows.
  std::vector<uint8_t> oa(c1, c1 + w), ob(c1, c1 + w);
  s.addResidual(y, w, oa.data());
  v.addResidual(y, w, ob.data());
  Same(oa, ob);
  std::vector<uint8_t> ea(2 * w + 1, 0), eb(2 * w + 1, 0), da(2 * w + 1, 0), db(2 * w + 1, 0);
  s.upsampleRows(c1, c2, w, ea.data(), da.data());
  v.upsampleRows(c1, c2, w, eb.data(), db.data());
  Same(ea, eb);
  Same(da, db);
}

std::vector<uint8_t> Decode(const uint8_t* data, size_t size, const pcd::PixelKernels& kernels,
                            pcd::OutputFormat format, pcd::Highlights highlights, int rung,
                            int first, int rows) {
  pcd::Status status;
  std::unique_ptr<pcd::Decoder> decoder = pcd::Decoder::Open(pcd_fuzz::FileOf(data, size), format,
                                                             highlights, &status, nullptr, kernels);
  if (!decoder || !pcd::Ok(decoder->SelectRung(rung))) return {};
  const int w = decoder->Width(), h = decoder->Height(), rowBytes = decoder->RowBytes();
  const int top = first % h, bottom = std::min(h, top + rows);
  std::vector<uint8_t> band(static_cast<size_t>(bottom - top) * rowBytes + 1);
  band.back() = static_cast<uint8_t>(
      static_cast<int>(decoder->ReadBand(top, 0, bottom, w, band.data(), rowBytes)));
  return band;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const pcd::PixelKernels& scalar = pcd::KernelsFor(pcd::SimdLevel::kScalar);
  const pcd::PixelKernels& vector = pcd::KernelsFor(pcd::DetectedSimdLevel());
  pcd_fuzz::Controls controls(data, &size);
  const uint8_t mode = controls.Byte();
  if ((mode & 1) == 0) {
    const int peak =
        pcd::kClipPoint16 + controls.Byte() * (pcd::kNeutralTop16 - pcd::kClipPoint16) / 255;
    const std::unique_ptr<pcd::AutoShoulder> curve = pcd::AutoShoulder::Make(peak);
    if (!curve) return 0;
    CompareKernels(scalar, vector, data, size, mode >> 1, curve->Get());
    // SSE2 as well where AVX2 is the best.
    const pcd::PixelKernels& sse2 = pcd::KernelsFor(pcd::SimdLevel::kSse2);
    if (&sse2 != &vector) CompareKernels(scalar, sse2, data, size, mode >> 1, curve->Get());
    return 0;
  }
  const pcd::OutputFormat formats[3] = {pcd::OutputFormat::kRgb24, pcd::OutputFormat::kGrey8,
                                        pcd::OutputFormat::kPalette8};
  const int rung = controls.Byte() % kPcdRungCount;
  const pcd::OutputFormat format = formats[controls.Byte() % 3];
  const int first = controls.Word();
  const int rows = 1 + controls.Byte() % 32;
  // Bits 1-2: clip, rolloff, auto, clip.
  const pcd::Highlights highlights =
      static_cast<pcd::Highlights>(((mode >> 1) & 3) % pcd::kHighlightsCount);
  Same(Decode(data, size, scalar, format, highlights, rung, first, rows),
       Decode(data, size, vector, format, highlights, rung, first, rows));
  return 0;
}
