// pcdconvert info: for each Image Pac given or found in a folder given, the
// sizes it holds, the one convert writes, its orientation, whether it is
// damaged (read through once, as convert would), what the highlight
// rendering `highlights` (a PcdOptions code) does with it and what its
// header records. The header is shown even when the module refuses the
// pixels, beside the refusal. In words, one block a file; as JSON, one
// object a line for each file (an object with "error" for one that cannot
// be read); or as CSV, a header row and one row a file.
#ifndef PCDCONVERT_INFO_H_
#define PCDCONVERT_INFO_H_

#include <functional>
#include <string>
#include <vector>

#include "filter_module.h"

namespace pcdconvert {

enum class InfoForm { kText, kJson, kCsv };

// One entry of a listing. A file has its path; an entry the host makes of
// something else (an image on a disc) names what the module is to open and
// prepares each open in `beforeOpen` (a disc's image hands the library its
// bytes for the next open there).
struct ListEntry {
  std::string name;                  // as shown, UTF-8
  std::wstring path;                 // the file; empty for an entry of another kind
  std::string moduleName;            // for an entry without a path: the name to open
  std::function<void()> beforeOpen;  // for an entry without a path: run before each open
  bool inFolder = false;             // found in a folder: a file that holds no image is skipped
  std::string error;                 // what kept it from being listed at all, when anything did
};

// The entries `operands` stand for: each file named, each *.pcd under each
// folder named (sorted by name), each file once however many names lead to
// it; a folder that cannot be searched, or holds no Image Pac, is an entry
// with its error.
std::vector<ListEntry> ListEntries(const std::vector<std::wstring>& operands);

// Returns the exit status: 0, or 1 when any entry cannot be described.
int Info(const FilterModule& module, const std::vector<ListEntry>& entries, InfoForm form,
         int32_t highlights);

}  // namespace pcdconvert

#endif  // PCDCONVERT_INFO_H_
