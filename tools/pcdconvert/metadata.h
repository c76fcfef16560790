// The header fields our library reports, in words for people (info, and
// through the facts the writers are given, text chunks and tags) and as
// JSON values for scripts.
#ifndef PCDCONVERT_METADATA_H_
#define PCDCONVERT_METADATA_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "imagewrite/facts.h"
#include "pcdlib/pcdlib.h"

namespace pcdconvert {

// Every field `metadata` has, recorded or not, in a fixed order.
std::vector<imagewrite::Fact> DescribeMetadata(const PcdMetadata& metadata);

// What the writers put beside the pixels of a file converted from
// `fileName`; `metadata` null when the library reports none.
imagewrite::SourceFacts GatherFacts(const std::string& fileName, const PcdMetadata* metadata);

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}  // namespace pcdconvert

#endif  // PCDCONVERT_METADATA_H_
