// The bytes of a file a host supplies (pcdSetNextSource, pcdlib.h) as the
// ByteSource the decoder reads: every read goes to the host's readAt, in
// pieces no larger than its 32-bit count can say. And the host's files of
// an extension (pcdSetNextExtension) as the opener the extension's paths go
// to, each file it opens handed back to the host's close when it goes.
#ifndef PCDLIB_SHIM_HOST_SOURCE_H_
#define PCDLIB_SHIM_HOST_SOURCE_H_

#include <memory>

#include "core/byte_source.h"
#include "pcdlib.h"
#include "residual/extension_files.h"

// A source reading through `source` (already checked: its readAt is not
// null); null when there is no memory for it.
std::unique_ptr<pcd::ByteSource> MakeHostSource(const PcdByteSource& source);

// Whether `source` is a record a source can be made from; when not, `why`
// says what is wrong with it.
bool CheckHostSource(const PcdByteSource* source, const char** why);

// An opener asking `source` (already checked: its open is not null) for
// the paths; null when there is no memory for it.
std::unique_ptr<pcd::PathOpener> MakeHostOpener(const PcdExtensionSource& source);

// Whether `source` is a record an opener can be made from; when not, `why`
// says what is wrong with it.
bool CheckHostOpener(const PcdExtensionSource* source, const char** why);

#endif  // PCDLIB_SHIM_HOST_SOURCE_H_
