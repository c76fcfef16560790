// The contact sheet: the thumbnails of a disc (its overview's, else each
// image's own Base/16), of an overview pack or of Image Pacs, upright on a
// grid, each labelled with its image's name and, where the image is there
// to ask, its scan time, in our own bitmap font (font.h). The thumbnails
// are read through our library (thumbnails.h).
#ifndef PCDCONVERT_CONTACT_H_
#define PCDCONVERT_CONTACT_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "filter_module.h"
#include "imagewrite/formats.h"

namespace pcdconvert {

struct ContactSettings {
  imagewrite::WriteSettings write;
  int32_t columns = 0;  // 0: as many as suit the count, at most kContactColumns
  int32_t libraryOutput = kPcdOutputRgb24;
  int32_t highlights = kPcdHighlightsAuto;
};

constexpr int32_t kContactColumns = 6;
constexpr int32_t kMostContactColumns = 64;

// Draws the sheet of `inputs` (discs, disc folders, overview packs, Image
// Pacs) into `sheet` (replaced when it exists; "-": standard output).
// Returns the exit status: 0 drawn whole; 3 drawn, some image damaged; 1
// when anything could not be read (its cell is left empty, named) or the
// sheet could not be written.
int Contact(const FilterModule& module, const ContactSettings& settings,
            const std::vector<std::wstring>& inputs, const std::wstring& sheet);

}  // namespace pcdconvert

#endif  // PCDCONVERT_CONTACT_H_
