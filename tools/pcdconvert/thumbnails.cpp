#include "thumbnails.h"

#include <string.h>

#include "image_pac.h"
#include "read64.h"

namespace pcdconvert {
namespace {

// The library's reason for its refusal since `mark`, else `otherwise`.
std::string Because(const FilterModule& module, uint32_t mark, const char* otherwise) {
  PcdRefusal refusal;
  return LibraryRefusal(module, mark, &refusal) ? std::string(refusal.reason)
                                                : std::string(otherwise);
}

}  // namespace

bool DescribeOverview(const FilterModule& module, const std::string& file, PcdOverview* overview,
                      std::string* error) {
  if (module.describeOverview == nullptr || module.readThumbnail == nullptr) {
    *error = "this PCDLIB32.dll reads no overview";
    return false;
  }
  *overview = PcdOverview();
  overview->structBytes = sizeof *overview;
  const uint32_t mark = RefusalMark(module);
  if (PcdSucceeded(module.describeOverview(file.c_str(), overview))) return true;
  *error = Because(module, mark, "the library refuses it");
  return false;
}

std::string LostThumbnails(const PcdOverview& overview) {
  const int32_t lost = overview.stated - overview.thumbnails;
  if (lost <= 0) return "";
  const std::string first = std::to_string(overview.thumbnails + 1);
  return lost == 1 ? "thumbnail " + first + ": the file ends before it does"
                   : "thumbnails " + first + "-" + std::to_string(overview.stated) +
                         ": the file ends before they do";
}

bool ReadThumbnail(const FilterModule& module, const std::string& file, int32_t index,
                   Thumbnail* out, std::string* error) {
  if (module.readThumbnail == nullptr) {
    *error = "this PCDLIB32.dll reads no thumbnail";
    return false;
  }
  // Room for any thumbnail at 3 bytes a pixel, 192 rows of 192.
  constexpr int32_t kStride = kPcdThumbnailSide * 3;
  out->pixels.assign(static_cast<size_t>(kStride) * kPcdThumbnailSide, 0);
  PcdThumbnail read = {};
  read.structBytes = sizeof read;
  const uint32_t mark = RefusalMark(module);
  if (!PcdSucceeded(module.readThumbnail(file.c_str(), index, &read, out->pixels.data(), kStride,
                                         static_cast<uint32_t>(out->pixels.size())))) {
    *error = Because(module, mark, "the library refuses it");
    return false;
  }
  if (!PictureOfRows(read.width, read.height, read.format, read.bytesPerPixel, nullptr,
                     &out->picture, error)) {
    return false;
  }
  // Packed, rows RowBytes() apart, as writers that take the picture as one
  // block want it.
  const size_t rowBytes = out->picture.RowBytes();
  for (int32_t y = 1; y < read.height; ++y) {
    memmove(&out->pixels[y * rowBytes], &out->pixels[static_cast<size_t>(y) * kStride], rowBytes);
  }
  out->pixels.resize(rowBytes * read.height);
  out->picture.stride = static_cast<int32_t>(rowBytes);
  out->picture.pixels = out->pixels.data();
  return true;
}

}  // namespace pcdconvert
