// What a written file says about where it came from: the source's name and
// the fields its header records, in words, for the writers to put beside
// the pixels (text chunks, tags, a comment).
#ifndef IMAGEWRITE_FACTS_H_
#define IMAGEWRITE_FACTS_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace imagewrite {

struct Fact {
  const char* label;  // "Scanned", "Scanner", ...
  const char* key;    // its JSON name
  std::string text;   // the value in words; "" when not recorded
  std::string json;   // the value as JSON; "null" when not recorded
};

// What the writers put beside the pixels.
struct SourceFacts {
  std::string fileName;      // the source's own name (no folder), UTF-8
  std::vector<Fact> fields;  // recorded fields only; empty when unknown
  bool hasScanTime = false;
  uint32_t scanTime = 0;  // seconds since 1970-01-01 UTC
  bool hasModifiedTime = false;
  uint32_t modifiedTime = 0;   // the header's last modification
  std::string scannerVendor;   // "" when not recorded
  std::string scannerProduct;  // "" when not recorded
  std::string copyright;       // the notice; "" when there is none
  // What had to be rebuilt of a damaged source, in words; "" for a clean
  // one. Often known only once every row is read (ImageWriter::NoteDamage).
  std::string damage;
};

// The facts as lines of text, for a comment: the source, each field as
// "Label: text", and the damage.
std::string FactsText(const SourceFacts& facts);

// 2001-06-27T05:00:00Z; the TIFF and Exif form 2001:06:27 05:00:00; and the
// form PNG recommends for its Creation Time, that of RFC 1123: Wed, 27 Jun
// 2001 05:00:00 GMT (the day of the month in two digits, 07 Jun).
std::string IsoTime(uint32_t seconds);
std::string TiffTime(uint32_t seconds);
std::string RfcTime(uint32_t seconds);

// `text` (UTF-8) with every character that is not printable ASCII (a
// control character, anything beyond U+007E, a byte that is no UTF-8)
// replaced by one '?': for fields that hold only ASCII.
std::string AsciiOnly(const std::string& text);
// The character of UTF-8 `text` at `*at`, which moves past it: U+FFFD for
// a byte that starts no whole, shortest UTF-8 sequence of a character (it
// then moves one byte). `*at` is below text.size().
uint32_t NextCharacter(const std::string& text, size_t* at);
// Whether `text` is printable ASCII and line ends only.
bool IsPlainAscii(const std::string& text);

}  // namespace imagewrite

#endif  // IMAGEWRITE_FACTS_H_
