// Exif, the metadata photo software sorts and searches by, written the same
// way into the three formats that carry it: JPEG (an APP1 segment) and PNG
// (an eXIf chunk) take a TIFF structure of its own (ExifBlock); a TIFF file
// is that structure already, and its first directory gets the same fields
// and points at the same Exif directory (AddExif).
//
// What goes in: the source's name as the image description (ASCII, which
// is all the field holds), the scanner's vendor and product as make and
// model when the header records them, this program as the software, the
// pixels as upright (orientation 1, the module has turned them), the
// header's last modification as the date and time, and in the Exif
// directory the scan time as the time of digitising (never as the time the
// photograph was taken, which the file does not know), both at UTC, since
// the header counts seconds from 1970; and the facts as a user comment
// (FactsText: the source's exact name, the header's fields, the damage), in
// ASCII when it is ASCII and else as Unicode, which the field allows.
#ifndef IMAGEWRITE_EXIF_H_
#define IMAGEWRITE_EXIF_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "imagewrite/facts.h"
#include "imagewrite/picture.h"

namespace imagewrite {

// One image file directory of a little-endian TIFF structure.
class TiffDirectory {
 public:
  void Shorts(uint16_t tag, const std::vector<uint32_t>& values);
  void Longs(uint16_t tag, const std::vector<uint32_t>& values);
  // Pairs of numerator and denominator.
  void Rationals(uint16_t tag, const std::vector<uint32_t>& pairs);
  // `text` as AsciiOnly makes it, NUL-terminated; no entry for "".
  void Ascii(uint16_t tag, const std::string& text);
  void Undefined(uint16_t tag, const std::vector<uint8_t>& bytes);
  // A directory of its own that this one points at by `tag`.
  void Directory(uint16_t tag, const TiffDirectory& directory);

  // Lays out, from byte `start` of the structure on, the values longer than
  // four bytes, the directories this one points at and this directory
  // itself, appending them to `out`; returns this directory's offset. Its
  // entries are sorted by tag; it points at no next directory.
  uint32_t Lay(uint32_t start, std::vector<uint8_t>* out) const;

 private:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> value;             // little-endian, as it goes in the file
    std::shared_ptr<TiffDirectory> target;  // a directory pointed at
  };
  std::vector<Entry> entries_;
};

// The format the Exif goes in: each wants some fields and refuses others.
enum class ExifHost { kJpeg, kPng, kTiff };

// Adds to `first` (the first directory of a TIFF file, or of an Exif
// block) the fields of `facts` and the Exif directory, for a picture of
// `width` x `height` pixels of `kind` (the kind a JPEG holds: an indexed
// picture is spelled out as colour there).
void AddExif(const SourceFacts& facts, ExifHost host, int32_t width, int32_t height, PixelKind kind,
             TiffDirectory* first);

// The Exif of `facts` as a TIFF structure of its own: its header, the first
// directory with its fields and the Exif directory. It stays well inside
// an APP1 segment: the user comment is cut at 32000 bytes, and the other
// fields are a file's name and the header's short fields.
std::vector<uint8_t> ExifBlock(const SourceFacts& facts, ExifHost host, int32_t width,
                               int32_t height, PixelKind kind);

}  // namespace imagewrite

#endif  // IMAGEWRITE_EXIF_H_
