// What the host can learn about an Image Pac through the module and our
// library: the sizes it holds, why the module refused it, what the library
// had to repair while reading it. Shared by convert and info.
#ifndef PCDCONVERT_IMAGE_PAC_H_
#define PCDCONVERT_IMAGE_PAC_H_

#include <stdint.h>

#include <string>

#include "filter_module.h"

namespace pcdconvert {

int32_t RungWidth(int32_t rung);
int32_t RungHeight(int32_t rung);
// "3072 x 2048".
std::string Size(int32_t width, int32_t height);

// fltGetRes: which of the six sizes the file holds.
int32_t HeldRungs(const FilterModule& module, const std::string& file, int32_t held[kRungCount]);
// fltInfo at `rung` (negative: the module's default).
int32_t Describe(const FilterModule& module, const std::string& file, int32_t rung,
                 ImageInfo* info);
// The largest size held, or -1.
int32_t LargestRung(const int32_t held[kRungCount]);

// Why the module may have refused a file, as far as the host can tell by
// looking at it.
enum class InputTrouble {
  kMissing,      // no such file
  kFolder,       // a folder
  kEmpty,        // an empty file
  kOverview,     // a disc's overview pack (OVERVIEW.PCD), not an image
  kDiscInfo,     // a disc's information file (INFO.PCD), not an image
  kNotImagePac,  // no Image Pac signature
  kDamaged,      // an Image Pac the module still refused: damaged or cut
  kUnreadable,   // cannot be opened by us either
};
InputTrouble DiagnoseInput(const std::wstring& path, std::string* words);
// Whether a file with this trouble is a Photo CD file that holds no picture
// by its own signature (a batch skips those rather than failing on them).
// An empty, cut or unknown file is not: on a disc copy it is an image lost.
bool IsNotAnImage(InputTrouble trouble);

// What the library had to rebuild while the calling thread's last file was
// read. `known` is false when the library cannot tell.
struct Damage {
  bool known = false;
  bool damaged = false;     // the image written is not the file's own in full
  bool endedEarly = false;  // the file ends before the data it announces
  std::string words;        // "16Base: 1064 of 2048 rows rebuilt from 4Base; ..."
};
// `largestAsked`: the conversion took the largest size the file offers, so
// a size the file claims but cannot deliver counts as damage.
Damage ReadDamage(const FilterModule& module, bool largestAsked);

}  // namespace pcdconvert

#endif  // PCDCONVERT_IMAGE_PAC_H_
