// What the host can learn about an Image Pac through the module and our
// library: the sizes it holds, why the module refused it (the library's own
// reason), what the library had to repair while reading it; and the
// library's options for this thread. Shared by convert and info.
#ifndef PCDCONVERT_IMAGE_PAC_H_
#define PCDCONVERT_IMAGE_PAC_H_

#include <stdint.h>

#include <string>

#include "filter_module.h"
#include "input.h"

namespace pcdconvert {

// "3072 x 2048".
std::string Size(int32_t width, int32_t height);

// fltGetRes: which of the six sizes the file holds.
int32_t HeldRungs(const FilterModule& module, const std::string& file, int32_t held[kPcdRungCount]);
// fltInfo at `rung` (negative: the module's default).
int32_t Describe(const FilterModule& module, const std::string& file, int32_t rung,
                 ImageInfo* info);
// The largest size held, or -1.
int32_t LargestRung(const int32_t held[kPcdRungCount]);

// What only the host can tell about a file the module refused, by looking
// at it; what is wrong inside an Image Pac the library says itself
// (RefusalWords).
enum class InputTrouble {
  kNone,        // a file like any other: the library's reason is the one to give
  kMissing,     // no such file
  kFolder,      // a folder
  kEmpty,       // an empty file
  kOverview,    // a disc's overview pack (OVERVIEW.PCD), not an image
  kDiscInfo,    // a disc's information file (INFO.PCD), not an image
  kUnreadable,  // cannot be opened by us either
};
InputTrouble DiagnoseInput(const Input& input, std::string* words);
// Whether a file with this trouble is a Photo CD file that holds no picture
// by its own signature (a batch skips those rather than failing on them).
// An empty, cut or unknown file is not: on a disc copy it is an image lost.
bool IsNotAnImage(InputTrouble trouble);

// Makes `output` and `highlights` (PcdOptions codes) the library's choice
// for the files the calling thread opens through the module from now on.
// False, with `error` saying why, when the library cannot take them.
bool SetLibraryOptions(const FilterModule& module, int32_t output, int32_t highlights,
                       std::string* error);

// How many refusals the library has made on the calling thread (0 when it
// cannot tell): noted before a call into the module, it tells afterwards
// whether the library refused anything during the call.
uint32_t RefusalMark(const FilterModule& module);

// Why the module refused `input` in a call made after `mark`: what the
// host sees of the file (missing, a folder, ...; `*trouble`), else the
// library's own reason for its last refusal since `mark` ("the file ends
// before its Base image does (byte 786432)"), else that the module refused
// it.
std::string RefusalWords(const FilterModule& module, uint32_t mark, const Input& input,
                         InputTrouble* trouble = nullptr);

// The library's last refusal on this thread when it came after `mark`.
bool LibraryRefusal(const FilterModule& module, uint32_t mark, PcdRefusal* refusal);

// What the library had to rebuild while the calling thread's last file was
// read. `known` is false when the library cannot tell.
struct Damage {
  bool known = false;
  bool damaged = false;  // the image written is not the file's own in full
  // The library's own words for its report, whether or not `damaged`:
  // "16Base: 1064 of 2048 rows rebuilt from 4Base; ..."; "" when clean.
  std::string words;
};
// `largestAsked`: the conversion took the largest size the file offers, so
// a size the file claims but cannot deliver counts as damage.
Damage ReadDamage(const FilterModule& module, bool largestAsked);

// 64Base, the seventh size: --resolution 6.
constexpr int32_t k64BaseResolution = kPcdRungCount;

// What the library says of the file's extension (pcdDescribe64Base) in
// `*info`; false when this PCDLIB32.dll reads no 64Base or refuses the file.
// `info->held` says whether it can be read at 64Base, `info->problem` why
// not.
bool Describe64Base(const FilterModule& module, const std::string& file, Pcd64BaseInfo* info);

}  // namespace pcdconvert

#endif  // PCDCONVERT_IMAGE_PAC_H_
