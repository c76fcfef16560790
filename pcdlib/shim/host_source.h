// The bytes of a file a host supplies (pcdSetNextSource, pcdlib.h) as the
// ByteSource the decoder reads: every read goes to the host's readAt, in
// pieces no larger than its 32-bit count can say.
#ifndef PCDLIB_SHIM_HOST_SOURCE_H_
#define PCDLIB_SHIM_HOST_SOURCE_H_

#include <memory>

#include "core/byte_source.h"
#include "pcdlib.h"

// A source reading through `source` (already checked: its readAt is not
// null); null when there is no memory for it.
std::unique_ptr<pcd::ByteSource> MakeHostSource(const PcdByteSource& source);

// Whether `source` is a record a source can be made from; when not, `why`
// says what is wrong with it.
bool CheckHostSource(const PcdByteSource* source, const char** why);

#endif  // PCDLIB_SHIM_HOST_SOURCE_H_
