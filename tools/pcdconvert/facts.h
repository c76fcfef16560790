// What a converted file says about where it came from: the Image Pac's
// name and the header fields our library reports, in words for people (info,
// text chunks and tags) and as JSON values for scripts.
#ifndef PCDCONVERT_FACTS_H_
#define PCDCONVERT_FACTS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "pcdlib/pcdlib.h"

namespace pcdconvert {

struct Fact {
  const char* label;  // "Scanned", "Scanner", ...
  const char* key;    // its JSON name
  std::string text;   // the value in words; "" when not recorded
  std::string json;   // the value as JSON; "null" when not recorded
};

// Every field `metadata` has, recorded or not, in a fixed order.
std::vector<Fact> DescribeMetadata(const PcdMetadata& metadata);

// What the writers put beside the pixels.
struct SourceFacts {
  std::string fileName;      // the Image Pac's own name (no folder), UTF-8
  std::vector<Fact> fields;  // recorded fields only; empty when unknown
  bool hasScanTime = false;
  uint32_t scanTime = 0;       // seconds since 1970-01-01 UTC
  std::string scannerVendor;   // "" when not recorded
  std::string scannerProduct;  // "" when not recorded
  std::string copyright;       // "" when not recorded
};
SourceFacts GatherFacts(const std::string& fileName, const PcdMetadata* metadata);

// 2001-06-27T05:00:00Z, and the TIFF form 2001:06:27 05:00:00.
std::string IsoTime(uint32_t seconds);
std::string TiffTime(uint32_t seconds);

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}  // namespace pcdconvert

#endif  // PCDCONVERT_FACTS_H_
