/*
 * Reads the header of an overview pack and reports how many thumbnails can be used, with the
 * rotation of each.
 */
#include "core/overview.h"

#include <string.h>

namespace pcd {

Status ReadOverview(ByteSource* source, OverviewFacts* facts, Trace* trace) {
  *facts = OverviewFacts();
  uint8_t header[kThumbnailsOffset];
  const uint64_t size = source->Size();
  // A file shorter than the header is read as far as it goes, so it fails the signature test
  // below, not the read.
  const size_t want = size < kThumbnailsOffset ? static_cast<size_t>(size) : sizeof header;
  if (source->ReadAt(0, header, want) != want) {
    TraceReason(trace, 0, "the header could not be read");
    return Status::kIoError;
  }
  if (want < 12 || memcmp(header, kOverviewSignature, sizeof kOverviewSignature - 1) != 0) {
    TraceReason(trace, 0, want < 12 ? "too short for an overview's header" : "no %s signature",
                kOverviewSignature);
    return Status::kNotAnImagePac;
  }
  facts->stated = header[10] << 8 | header[11];
  const uint64_t whole =
      size < kThumbnailsOffset ? 0 : (size - kThumbnailsOffset) / kThumbnailBytes;
  // The lowest of three limits wins: a 50000-byte file stating 100 holds (50000 - 10240) / 36864 =
  // 1.
  int held = facts->stated < kMostThumbnails ? facts->stated : kMostThumbnails;
  if (whole < static_cast<uint64_t>(held)) held = static_cast<int>(whole);
  facts->held = held;
  for (int n = 0; n < held; ++n) facts->rotation[n] = header[12 + n] & 3;
  return Status::kOk;
}

}  // namespace pcd
