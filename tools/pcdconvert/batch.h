// Whole folders and discs: every input file, every *.pcd under every input
// folder and every *.PCD of every disc image given, converted into one
// output folder on several threads at once, each thread calling the module
// itself.
#ifndef PCDCONVERT_BATCH_H_
#define PCDCONVERT_BATCH_H_

#include <string>
#include <vector>

#include "convert.h"
#include "filter_module.h"

namespace pcdconvert {

// Converts into `folder` as NAME.<format's extension>, with `jobs`
// threads; with `discFolders`, the images of each disc (a disc image, or a
// folder given) go into a folder of its own inside `folder`, named after
// the disc. Ends with one summary line; returns the exit status: 1 when
// any file failed, else 3 when any was converted with damage, else 0.
int ConvertAll(const FilterModule& module, const ConvertSettings& settings,
               const std::vector<std::wstring>& inputs, const std::wstring& folder, int jobs,
               bool discFolders);

}  // namespace pcdconvert

#endif  // PCDCONVERT_BATCH_H_
