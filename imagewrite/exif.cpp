#include "imagewrite/exif.h"

#include <string.h>

#include <algorithm>

namespace imagewrite {
namespace {

enum : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

// Tags of the first directory and of the Exif directory.
enum : uint16_t {
  kImageDescription = 0x010E,
  kMake = 0x010F,
  kModel = 0x0110,
  kOrientation = 0x0112,
  kXResolution = 0x011A,
  kYResolution = 0x011B,
  kResolutionUnit = 0x0128,
  kSoftware = 0x0131,
  kDateTime = 0x0132,
  kYCbCrPositioning = 0x0213,
  kCopyright = 0x8298,
  kExifDirectory = 0x8769,
  kExifVersion = 0x9000,
  kDateTimeDigitized = 0x9004,
  kOffsetTime = 0x9010,
  kOffsetTimeDigitized = 0x9012,
  kComponentsConfiguration = 0x9101,
  kUserComment = 0x9286,
  kFlashpixVersion = 0xA000,
  kColorSpace = 0xA001,
  kPixelXDimension = 0xA002,
  kPixelYDimension = 0xA003,
};

// The user comment's text, encoded, at most this long: the block stays
// well inside an APP1 segment whatever the file's name.
constexpr size_t kMaxCommentBytes = 32000;

void PutLe16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> Bytes(const char* text) {
  return std::vector<uint8_t>(text, text + strlen(text));
}

// A user comment: its character code, then the text; ASCII when the text is,
// else UTF-16 in the structure's (little-endian) byte order.
std::vector<uint8_t> UserComment(const std::string& text) {
  const bool ascii = IsPlainAscii(text);
  std::vector<uint8_t> out(8, 0);
  memcpy(out.data(), ascii ? "ASCII" : "UNICODE", ascii ? 5 : 7);
  for (size_t at = 0; at < text.size() && out.size() < kMaxCommentBytes;) {
    const uint32_t c = NextCharacter(text, &at);
    if (ascii) {
      out.push_back(static_cast<uint8_t>(c));
    } else if (c < 0x10000) {
      PutLe16(&out, c);
    } else {
      PutLe16(&out, 0xD800 + ((c - 0x10000) >> 10));
      PutLe16(&out, 0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace

void TiffDirectory::Shorts(uint16_t tag, const std::vector<uint32_t>& values) {
  Entry entry{tag, kShort, static_cast<uint32_t>(values.size()), {}, nullptr};
  for (uint32_t v : values) PutLe16(&entry.value, v);
  entries_.push_back(entry);
}

void TiffDirectory::Longs(uint16_t tag, const std::vector<uint32_t>& values) {
  Entry entry{tag, kLong, static_cast<uint32_t>(values.size()), {}, nullptr};
  for (uint32_t v : values) PutLe32(&entry.value, v);
  entries_.push_back(entry);
}

void TiffDirectory::Rationals(uint16_t tag, const std::vector<uint32_t>& pairs) {
  Entry entry{tag, kRational, static_cast<uint32_t>(pairs.size() / 2), {}, nullptr};
  for (uint32_t v : pairs) PutLe32(&entry.value, v);
  entries_.push_back(entry);
}

void TiffDirectory::Ascii(uint16_t tag, const std::string& text) {
  if (text.empty()) return;
  const std::string ascii = AsciiOnly(text);
  Entry entry{tag, kAscii, static_cast<uint32_t>(ascii.size() + 1), {}, nullptr};
  entry.value.assign(ascii.begin(), ascii.end());
  entry.value.push_back(0);
  entries_.push_back(entry);
}

void TiffDirectory::Undefined(uint16_t tag, const std::vector<uint8_t>& bytes) {
  entries_.push_back(Entry{tag, kUndefined, static_cast<uint32_t>(bytes.size()), bytes, nullptr});
}

void TiffDirectory::Directory(uint16_t tag, const TiffDirectory& directory) {
  entries_.push_back(
      Entry{tag, kLong, 1, {0, 0, 0, 0}, std::make_shared<TiffDirectory>(directory)});
}

uint32_t TiffDirectory::Lay(uint32_t start, std::vector<uint8_t>* out) const {
  std::vector<Entry> entries = entries_;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  auto here = [&] { return start + static_cast<uint32_t>(out->size()); };
  std::vector<uint32_t> offsets(entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (e.target) {
      const uint32_t at = e.target->Lay(start, out);
      e.value.clear();
      PutLe32(&e.value, at);
    } else if (e.value.size() > 4) {
      if (here() % 2 != 0) out->push_back(0);  // values start on a word
      offsets[i] = here();
      out->insert(out->end(), e.value.begin(), e.value.end());
    }
  }
  if (here() % 2 != 0) out->push_back(0);
  const uint32_t directory = here();
  PutLe16(out, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    PutLe16(out, e.tag);
    PutLe16(out, e.type);
    PutLe32(out, e.count);
    if (e.value.size() <= 4) {
      std::vector<uint8_t> inline4 = e.value;
      inline4.resize(4, 0);
      out->insert(out->end(), inline4.begin(), inline4.end());
    } else {
      PutLe32(out, offsets[i]);
    }
  }
  PutLe32(out, 0);  // no next directory
  return directory;
}

void AddExif(const SourceFacts& facts, ExifHost host, int32_t width, int32_t height, PixelKind kind,
             TiffDirectory* first) {
  constexpr char kUtc[] = "+00:00";
  first->Ascii(kImageDescription, facts.fileName);
  first->Ascii(kMake, facts.scannerVendor);
  first->Ascii(kModel, facts.scannerProduct);
  first->Shorts(kOrientation, {1});
  if (host != ExifHost::kTiff) {
    // No physical size is known: square pixels, no unit (the TIFF writer
    // says so itself).
    first->Rationals(kXResolution, {1, 1});
    first->Rationals(kYResolution, {1, 1});
    first->Shorts(kResolutionUnit, {1});
  }
  first->Ascii(kSoftware, "pcdconvert");
  if (facts.hasModifiedTime) first->Ascii(kDateTime, TiffTime(facts.modifiedTime));
  // JPEG's chroma samples sit in the middle of the luma they cover, as
  // JFIF has it.
  if (host == ExifHost::kJpeg) first->Shorts(kYCbCrPositioning, {1});
  first->Ascii(kCopyright, facts.copyright);

  TiffDirectory exif;
  exif.Undefined(kExifVersion, Bytes("0232"));
  if (facts.hasScanTime) {
    exif.Ascii(kDateTimeDigitized, TiffTime(facts.scanTime));
    exif.Ascii(kOffsetTimeDigitized, kUtc);
  }
  if (facts.hasModifiedTime) exif.Ascii(kOffsetTime, kUtc);
  if (host == ExifHost::kJpeg) {
    // Y, Cb, Cr; a grey JPEG holds Y alone.
    exif.Undefined(kComponentsConfiguration, kind == PixelKind::kGrey
                                                 ? std::vector<uint8_t>{1, 0, 0, 0}
                                                 : std::vector<uint8_t>{1, 2, 3, 0});
  }
  exif.Undefined(kUserComment, UserComment(FactsText(facts)));
  exif.Undefined(kFlashpixVersion, Bytes("0100"));
  exif.Shorts(kColorSpace, {1});  // sRGB, as the files say elsewhere
  if (host != ExifHost::kTiff) {
    // The size of the compressed image; a TIFF says it in its own tags.
    exif.Longs(kPixelXDimension, {static_cast<uint32_t>(width)});
    exif.Longs(kPixelYDimension, {static_cast<uint32_t>(height)});
  }
  first->Directory(kExifDirectory, exif);
}

std::vector<uint8_t> ExifBlock(const SourceFacts& facts, ExifHost host, int32_t width,
                               int32_t height, PixelKind kind) {
  TiffDirectory first;
  AddExif(facts, host, width, height, kind, &first);
  std::vector<uint8_t> block = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::vector<uint8_t> rest;
  const uint32_t at = first.Lay(8, &rest);
  for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<uint8_t>(at >> (8 * i));
  block.insert(block.end(), rest.begin(), rest.end());
  return block;
}

}  // namespace imagewrite
