// pcdconvert info: the sizes a file holds, the one convert writes, its
// orientation, whether it is damaged (read through once, as convert would),
// what the highlight rendering `highlights` (a PcdOptions code) does with it
// and what its header records; in words, or with `json` as one JSON object.
#ifndef PCDCONVERT_INFO_H_
#define PCDCONVERT_INFO_H_

#include <string>

#include "filter_module.h"

namespace pcdconvert {

// Returns the exit status: 0, or 1 when the file cannot be described.
int Info(const FilterModule& module, const std::wstring& path, bool json, int32_t highlights);

}  // namespace pcdconvert

#endif  // PCDCONVERT_INFO_H_
