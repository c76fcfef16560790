// Converting one Image Pac into one output file, the way an imaging
// toolkit's filter manager drives the module: fltGetRes and fltInfo to
// choose the size, fltLoad into a bitmap of our imaging kernel, each row
// handed to the image writer as it arrives. Everything it says goes out as
// lines naming the file; the caller counts the outcomes.
#ifndef PCDCONVERT_CONVERT_H_
#define PCDCONVERT_CONVERT_H_

#include <stdint.h>

#include <string>

#include "filter_module.h"
#include "imagewrite/formats.h"
#include "imagewrite/work_pool.h"
#include "input.h"
#include "progress.h"

namespace pcdconvert {

struct ConvertSettings {
  imagewrite::WriteSettings write;
  int32_t resolution = -1;  // -1: the largest the file holds
  bool strict = false;      // refuse damaged files
  bool batch = false;       // part of a whole-folder run
  bool replace = true;      // an existing output may be replaced
  // What is written: colour, grey or indexed, at 8 or 16 bits a sample.
  imagewrite::PixelKind kind = imagewrite::PixelKind::kColour;
  int32_t depth = 8;
  // The library's options (pcdlib.h codes), set on each converting thread:
  // its output (ycc24 for 16 bits, rendered by pcdRender16) and the
  // rendering (kPcdHighlightsNone, for 16 bits only, is pcdRender16's).
  int32_t libraryOutput = kPcdOutputRgb24;
  int32_t highlights = kPcdHighlightsAuto;
  // The rendering the thread's options name: the library's own, for an
  // output that renders none, when `highlights` is pcdRender16's alone.
  int32_t LibraryHighlights() const {
    return highlights == kPcdHighlightsNone ? kPcdFromEnvironment : highlights;
  }
};

enum class Outcome {
  kConverted,  // written, clean
  kDamaged,    // written, with parts rebuilt (warned)
  kSkipped,    // not an image, or its output exists (batch only)
  kFailed,
};

// Converts `input` to `output` ("-": standard output). The calling thread
// calls the module itself, so several threads may convert at once. The
// writer compresses on `pool`, at 64Base on `pool64` when one is given.
Outcome ConvertFile(const FilterModule& module, const ConvertSettings& settings, const Input& input,
                    const std::wstring& output, imagewrite::WorkPool* pool, Progress* progress,
                    imagewrite::WorkPool* pool64 = nullptr);

}  // namespace pcdconvert

#endif  // PCDCONVERT_CONVERT_H_
