// 16 bits a channel. The module delivers 8- and 24-bit rows only, so the
// library is asked for its ycc24 rows (the stored Y, C1, C2 of each pixel,
// chroma at full size), which come through the module (or, at 64Base,
// through the library's own reads) as 24-bit rows like any other; the
// picture's row converter turns each into 16-bit samples with the
// library's pcdRender16 where the writer reads it, so on the threads that
// compress. PhotoYCC to RGB and the highlight curves stay the library's.
#ifndef PCDCONVERT_RENDER16_H_
#define PCDCONVERT_RENDER16_H_

#include <stdint.h>

#include <mutex>
#include <string>

#include "filter_module.h"
#include "imagewrite/picture.h"
#include "input.h"

namespace pcdconvert {

class Render16 {
 public:
  // Makes the rendering of `input`, opened for this thread's calls:
  // `kind` colour or grey, `highlights` a kPcdHighlights* code or
  // kPcdHighlightsNone; auto takes the file's peak from pcdReadHighlights.
  // False with `error` when the library cannot render it (a library
  // without pcdRender16, a file it cannot measure).
  bool Prepare(const FilterModule& module, const OpenedInput& opened, const Input& input,
               imagewrite::PixelKind kind, int32_t highlights, std::string* error);

  // Makes `picture`, which describes rows of ycc24 (3 bytes a pixel, at its
  // stride), the 16-bit picture of the kind asked; it must not outlive this.
  void Describe(imagewrite::Picture* picture) const;

  // Whether the library refused a row (which then came out black), and its
  // reason for the first such refusal.
  bool Refused(std::string* reason) const;

 private:
  static void RenderRow(const void* context, const uint8_t* row, int32_t width, uint8_t* out);

  PcdRender16Fn render_ = nullptr;
  PcdGetLastRefusalFn lastRefusal_ = nullptr;
  PcdRender16 record_ = {};
  imagewrite::PixelKind kind_ = imagewrite::PixelKind::kColour;
  mutable std::mutex lock_;  // guards what follows
  mutable bool refused_ = false;
  mutable std::string reason_;
};

}  // namespace pcdconvert

#endif  // PCDCONVERT_RENDER16_H_
