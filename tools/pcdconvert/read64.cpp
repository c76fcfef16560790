/*
 * Reads pictures through the library's 64-bit-base calls, either just to prove that they can be
 * read or to feed an image writer. Open64 owns the library handle, PictureOfRows translates the
 * library's pixel format into a Picture, and Read64Base joins the two with a writer made for the
 * job. A refusal mark taken before the calls lets RefusedBecause find the library's own reason
 * when one of them fails.
 */
#include "read64.h"

#include <algorithm>

#include "image_pac.h"
#include "platform/pcd_palette.h"

namespace pcdconvert {
namespace {

// Rows read at a time from a picture stored upright: 288 KB of 24-bit
// rows, a JPEG strip's.
constexpr int32_t kBandRows = 16;

// Closes the handle however the read ends.
class Open64 {
 public:
  explicit Open64(const FilterModule& module) : module_(module) {}
  // Covers the early returns; after a failed Open or an explicit Close, open_ is false and nothing
  // is closed again.
  ~Open64() {
    if (open_) module_.close64(handle_);
  }
  Open64(const Open64&) = delete;
  Open64& operator=(const Open64&) = delete;

  bool Open(const std::string& file, Pcd64BasePicture* picture) {
    open_ = PcdSucceeded(module_.open64(file.c_str(), &handle_, picture));
    return open_;
  }
  bool Read(int32_t orientation, int32_t top, int32_t bottom, uint8_t* rows, int32_t stride) {
    return PcdSucceeded(module_.read64(handle_, orientation, top, bottom, rows, stride));
  }
  // Closes it now: its damage becomes the thread's report.
  void Close() {
    if (open_) module_.close64(handle_);
    open_ = false;
  }

 private:
  const FilterModule& module_;
  PcdHandle handle_ = 0;
  bool open_ = false;
};

// The library's reason for a refusal since `mark`.
std::string RefusedBecause(const FilterModule& module, uint32_t mark, const char* otherwise) {
  PcdRefusal refusal;
  return LibraryRefusal(module, mark, &refusal) ? std::string(refusal.reason)
                                                : std::string(otherwise);
}

}  // namespace

// Describes rows as the library delivers them, without pixels. With render16 set, only stored
// samples (kPcdFormatYcc24) are accepted; without it, they are the one known format turned down.
bool PictureOfRows(int32_t width, int32_t height, int32_t format, int32_t bytesPerPixel,
                   const Render16* render16, imagewrite::Picture* p, std::string* error) {
  *p = imagewrite::Picture();
  p->width = width;
  p->height = height;
  switch (format) {
    case PCD_FORMAT_RGB24:
      p->kind = imagewrite::PixelKind::kColour;
      p->channels = 3;
      p->swapRedBlue = true;
      break;
    case kPcdFormatYcc24:
      if (render16 == nullptr) {
        *error = "the library delivers its stored samples, which no writer takes";
        return false;
      }
      p->channels = 3;
      break;
    case PCD_FORMAT_GREY8:
      p->kind = imagewrite::PixelKind::kGrey;
      p->channels = 1;
      break;
    case PCD_FORMAT_PALETTE8:
      p->kind = imagewrite::PixelKind::kIndexed;
      p->channels = 1;
      for (int i = 0; i < 256; ++i) {
        p->palette[3 * i] = pcd_palette::Red(i);
        p->palette[3 * i + 1] = pcd_palette::Green(i);
        p->palette[3 * i + 2] = pcd_palette::Blue(i);
      }
      break;
    default:
      *error =
          "the library delivers data format " + std::to_string(format) + ", which no writer takes";
      return false;
  }
  // The stride below is worked out from channels, so a library pixel of another size would not fit
  // the buffers made from it.
  if (bytesPerPixel != p->channels) {
    *error = "the library delivers " + std::to_string(8 * bytesPerPixel) +
             " bits per pixel for data format " + std::to_string(format);
    return false;
  }
  p->stride = p->width * p->channels;
  if (format == kPcdFormatYcc24) {
    // Describe gets a picture whose size, channels and stride are already set.
    render16->Describe(p);
  } else if (render16 != nullptr) {
    *error = "the library delivers data format " + std::to_string(format) +
             ", not its stored samples, for 16 bits";
    return false;
  }
  return true;
}

// Reads the whole picture in its stored orientation and drops the pixels: each band overwrites the
// one before, so memory stays at 16 rows whatever the height.
bool ReadThrough64Base(const FilterModule& module, const std::string& file,
                       Pcd64BasePicture* picture, std::string* error) {
  Open64 open(module);
  *picture = Pcd64BasePicture();
  picture->structBytes = sizeof *picture;
  const uint32_t mark = RefusalMark(module);
  if (!open.Open(file, picture)) {
    *error = RefusedBecause(module, mark, "the library refuses it");
    return false;
  }
  const int32_t stride = picture->width * picture->bytesPerPixel;
  std::vector<uint8_t> band(static_cast<size_t>(stride) * kBandRows);
  for (int32_t top = 0; top < picture->height; top += kBandRows) {
    // The last band may be short: 40 rows are read as 0-16, 16-32 and 32-40.
    const int32_t bottom = std::min(top + kBandRows, picture->height);
    if (!open.Read(PCD_ORIENTATION_NONE, top, bottom, band.data(), stride)) {
      *error = "cannot read the pixels: " + RefusedBecause(module, mark, "the library refuses it");
      return false;
    }
  }
  // Closed before returning rather than by the destructor, so that the caller finds the report of
  // any damage already in place.
  open.Close();
  return true;
}

// On kOk the rows have been read and handed over, but the writer is not finished here; it stays in
// out together with the pixels it may still use.
Read64Result Read64Base(const FilterModule& module, const std::string& file,
                        const imagewrite::FormatRow& format, const Render16* render16,
                        const WriterMaker& make, const std::function<void(int32_t)>& rows,
                        Read64* out, std::string* error) {
  Open64 open(module);
  Pcd64BasePicture read = {};
  read.structBytes = sizeof read;
  uint32_t mark = RefusalMark(module);
  if (!open.Open(file, &read)) {
    *error = RefusedBecause(module, mark, "the library refuses it");
    return Read64Result::kRefused;
  }
  imagewrite::Picture& picture = out->picture;
  // A quarter turn exchanges the sides: 3072 x 2048 as stored becomes a picture 2048 wide and 3072
  // high.
  const bool exchanged = PcdOrientationExchanges(read.orientation);
  if (!PictureOfRows(exchanged ? read.height : read.width, exchanged ? read.width : read.height,
                     read.format, read.bytesPerPixel, render16, &picture, error)) {
    return Read64Result::kRefused;
  }
  // Tested before a writer is made, so a depth the format cannot hold starts no output.
  if (!format.HoldsDepth(picture.kind, picture.bitsPerSample)) {
    *error = std::string("a ") + format.words + " cannot hold " +
             imagewrite::KindWords(picture.kind, picture.bitsPerSample);
    return Read64Result::kUnwritable;
  }
  const bool upright = read.orientation == PCD_ORIENTATION_NONE;
  // Rows can be handed over one by one only from an upright picture. For a turned one the read
  // below goes straight into picture.pixels, which is set only if the writer does not take rows.
  out->writer = make(upright);
  imagewrite::ImageWriter& writer = *out->writer;
  const int32_t stride = picture.stride;
  // A writer that takes the rows keeps them itself; for any other the
  // picture's rows are the host's (the library's heap never holds them).
  if (!writer.TakesRows()) {
    out->pixels.resize(static_cast<size_t>(stride) * picture.height);
    picture.pixels = out->pixels.data();
  }
  // Begin comes after the pixels are allocated, as it is given the picture that points to them. No
  // error text is set on this path.
  if (!writer.Begin(picture)) return Read64Result::kWriteFailed;
  // Captures by reference, so it uses the mark renewed below. The reason is fetched while the
  // handle is still open, before the destructor's close can add a report.
  const auto refused = [&] {
    *error = "cannot read the pixels: " + RefusedBecause(module, mark, "the library refuses it");
    return Read64Result::kRefused;
  };
  mark = RefusalMark(module);
  if (!upright) {
    // A turned picture is read in a single call for all rows, so progress is reported just once.
    if (!open.Read(read.orientation, 0, picture.height, picture.pixels, stride)) return refused();
    rows(picture.height);
    writer.RowsReady(picture.height);
  } else {
    std::vector<uint8_t> band;
    if (writer.TakesRows()) band.resize(static_cast<size_t>(stride) * kBandRows);
    for (int32_t top = 0; top < picture.height; top += kBandRows) {
      const int32_t bottom = std::min(top + kBandRows, picture.height);
      // Either the band buffer, reused for each band, or the band's final place in the full
      // picture.
      uint8_t* into =
          writer.TakesRows() ? band.data() : picture.pixels + static_cast<size_t>(top) * stride;
      if (!open.Read(PCD_ORIENTATION_NONE, top, bottom, into, stride)) return refused();
      if (writer.TakesRows()) {
        for (int32_t y = top; y < bottom; ++y) {
          // AcceptRow takes the row's number in the picture, while the band starts at top: row 18
          // is the third row of the band from 16.
          writer.AcceptRow(y, band.data() + static_cast<size_t>(y - top) * stride);
        }
      } else {
        // Tells the writer that all rows above bottom are in place, not just those of this band.
        writer.RowsReady(bottom);
      }
      rows(bottom);
    }
  }
  open.Close();
  return Read64Result::kOk;
}

}  // namespace pcdconvert
