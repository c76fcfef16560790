#include "render16.h"

#include <string.h>

#include <vector>

#include "image_pac.h"

namespace pcdconvert {

bool Render16::Prepare(const FilterModule& module, const OpenedInput& opened, const Input& input,
                       imagewrite::PixelKind kind, int32_t highlights, std::string* error) {
  if (module.render16 == nullptr) {
    *error = "the PCDLIB32.dll the module loaded has no " + std::string(kPcdRender16Name) +
             "; use the one that came with pcdconvert";
    return false;
  }
  render_ = module.render16;
  lastRefusal_ = module.lastRefusal;
  kind_ = kind;
  record_ = {sizeof(PcdRender16),
             kind == imagewrite::PixelKind::kGrey ? kPcdSamplesGrey : kPcdSamplesRgb, highlights,
             -1};
  uint32_t mark = RefusalMark(module);
  if (highlights == kPcdHighlightsAuto) {
    PcdHighlights facts = {};
    facts.structBytes = sizeof facts;
    bool measured = false;
    if (module.readHighlights != nullptr) {
      const OpenedInput::Lend lend(opened);
      measured = PcdSucceeded(
          module.readHighlights(opened.ModuleName().c_str(), kPcdHighlightsAuto, &facts));
    }
    if (!measured) {
      *error = "cannot measure its highlights: " + RefusalWords(module, mark, input);
      return false;
    }
    record_.peak16 = facts.peak16;
  }
  // A row of no pixels: the record is checked once, before any row.
  mark = RefusalMark(module);
  if (!PcdSucceeded(render_(&record_, nullptr, 0, nullptr))) {
    PcdRefusal refusal;
    *error = "the library refuses the rendering" +
             (LibraryRefusal(module, mark, &refusal) ? ": " + std::string(refusal.reason) : "");
    return false;
  }
  return true;
}

void Render16::Describe(imagewrite::Picture* picture) const {
  picture->kind = kind_;
  picture->channels = kind_ == imagewrite::PixelKind::kGrey ? 1 : 3;
  picture->bitsPerSample = 16;
  picture->swapRedBlue = false;
  picture->mapGrey = false;
  picture->convert = RenderRow;
  picture->convertContext = this;
}

bool Render16::Refused(std::string* reason) const {
  std::lock_guard<std::mutex> hold(lock_);
  *reason = reason_;
  return refused_;
}

void Render16::RenderRow(const void* context, const uint8_t* row, int32_t width, uint8_t* out) {
  const Render16* r = static_cast<const Render16*>(context);
  const size_t samples =
      static_cast<size_t>(width) * (r->record_.samples == kPcdSamplesRgb ? 3 : 1);
  // The library writes 16-bit numbers; the writers' form is their bytes,
  // the most significant first.
  std::vector<uint16_t> aside;
  uint16_t* values = reinterpret_cast<uint16_t*>(out);
  if (reinterpret_cast<uintptr_t>(out) % alignof(uint16_t) != 0) {
    aside.resize(samples);
    values = aside.data();
  }
  if (!PcdSucceeded(r->render_(&r->record_, row, width, values))) {
    memset(out, 0, 2 * samples);
    std::lock_guard<std::mutex> hold(r->lock_);
    if (!r->refused_) {
      r->refused_ = true;
      PcdRefusal refusal = {};
      refusal.structBytes = sizeof refusal;
      r->reason_ = r->lastRefusal_ != nullptr && PcdSucceeded(r->lastRefusal_(&refusal))
                       ? refusal.reason
                       : "no reason given";
    }
    return;
  }
  for (size_t i = 0; i < samples; ++i) {
    const uint16_t v = values[i];
    out[2 * i] = static_cast<uint8_t>(v >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(v);
  }
}

}  // namespace pcdconvert
