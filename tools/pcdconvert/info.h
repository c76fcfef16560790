// pcdconvert info. For a file: the sizes it holds, the one convert writes,
// its orientation, whether it is damaged (read through once, as convert
// would), what the highlight rendering `highlights` (a PcdOptions code)
// does with it and what its header records. For a disc (an image, a cue
// sheet or a disc's folder): its sessions, each image with the sizes it
// holds, its orientation, scan time and damage, the overview, and what the
// disc reader refused. In words, as one JSON object, or as CSV (a header
// line, then a line per image).
#ifndef PCDCONVERT_INFO_H_
#define PCDCONVERT_INFO_H_

#include <string>

#include "filter_module.h"

namespace pcdconvert {

enum class InfoFormat { kText, kJson, kCsv };

// Returns the exit status: 0; 3 when a disc's images could all be
// described but some are damaged; 1 when the file (or an image or part of
// the disc) cannot be described.
int Info(const FilterModule& module, const std::wstring& path, InfoFormat format,
         int32_t highlights);

}  // namespace pcdconvert

#endif  // PCDCONVERT_INFO_H_
