// pcdconvert info: for each Image Pac given, found in a folder given or on
// a disc given (a disc image or a cue sheet), the sizes it holds, the one
// convert writes, its 64Base extension, its orientation, whether it is
// damaged (read through once, as convert would), what the highlight
// rendering `highlights` (a PcdOptions code) does with it and what its
// header records; the header is shown even when the module refuses the
// pixels, beside the refusal. A disc first has its own entry: its sessions,
// its images in brief, the overview and what the disc reader refused. In
// words, one block an entry; as JSON, one object a line for each disc and
// each image (an object with "error" for one that cannot be read); or as
// CSV, a header row and one row an image.
#ifndef PCDCONVERT_INFO_H_
#define PCDCONVERT_INFO_H_

#include <string>
#include <vector>

#include "filter_module.h"

namespace pcdconvert {

enum class InfoFormat { kText, kJson, kCsv };

// Returns the exit status: 0; 3 when every image could be described but
// some are damaged; 1 when anything (an image, a folder, part of a disc)
// cannot be described.
int Info(const FilterModule& module, const std::vector<std::wstring>& operands, InfoFormat format,
         int32_t highlights);

}  // namespace pcdconvert

#endif  // PCDCONVERT_INFO_H_
