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
  uint32_t scanTime = 0;       // seconds since 1970-01-01 UTC
  std::string scannerVendor;   // "" when not recorded
  std::string scannerProduct;  // "" when not recorded
  std::string copyright;       // "" when not recorded
};

// 2001-06-27T05:00:00Z, and the TIFF form 2001:06:27 05:00:00.
std::string IsoTime(uint32_t seconds);
std::string TiffTime(uint32_t seconds);

}  // namespace imagewrite

#endif  // IMAGEWRITE_FACTS_H_
