// Where an Image Pac's extension lies, found from the Image Pac's own path
// as a disc lays them out, and the opening of its files there:
//
//   <root>/IMAGES/IMG0001.PCD  ->  <root>/IPE/IMG0001/64BASE/INFO.IC
//
// The folder holding the Image Pac (whatever its name) is left, and IPE
// sits beside it; the stem is the Image Pac's name up to its last dot, in
// the case it is given. A tree copied with lower-case names
// (photo_cd/images/img0001.pcd, photo_cd/ipe/img0001/64base/info.ic,
// y0001.icr) is found too: a stem with a lower-case letter looks for the
// lower-case names first, any other for the upper-case ones, and each then
// tries the other case. The record files are opened in the descriptor's
// folder by the names its list gives, as listed, else in lower case, else
// in upper case.
//
// The paths are opened through a PathOpener: the file system's by default,
// or one a host gives, which reads the same paths from wherever it holds
// the files (a disc image, say).
#ifndef PCDLIB_RESIDUAL_EXTENSION_FILES_H_
#define PCDLIB_RESIDUAL_EXTENSION_FILES_H_

#include <stddef.h>

#include <memory>

#include "core/byte_source.h"
#include "core/status.h"
#include "residual/extension.h"

namespace pcd {

// The longest path the library builds for an extension's files.
constexpr size_t kExtensionPathBytes = 1024;

// The folder of the extension of the Image Pac at `pcdPath` (ending in a
// separator), its names in upper case or, with `lowerCase`, lower case; the
// stem as it is. False when the path has no stem or the folder's path
// would not fit in `outBytes`.
bool ExtensionFolder(const char* pcdPath, bool lowerCase, char* out, size_t outBytes);

// Whether a stem with lower-case letters makes the extension's names lower
// case (what ExtensionFolder is asked first).
bool LowerCaseStem(const char* pcdPath);

// Opens files by the paths built here.
class PathOpener {
 public:
  virtual ~PathOpener() = default;
  // The file at `path`, or null with `*status` set (kNoMemory, or any other
  // status for a file that cannot be opened).
  virtual std::unique_ptr<ByteSource> Open(const char* path, Status* status) = 0;
};

// Opens the descriptor (INFO.IC) of the extension of the Image Pac at
// `pcdPath` and sets `*files` to an opener of the files in its folder.
// Null, with `*status` kNotHeld, when no descriptor opens; `tried` (when
// given) then holds the first path looked for, else the one opened. Every
// path goes to `opener` (null: the file system), which `*files` keeps.
std::unique_ptr<ByteSource> OpenExtensionDescriptor(const char* pcdPath,
                                                    std::unique_ptr<ExtensionFiles>* files,
                                                    char* tried, size_t triedBytes, Status* status,
                                                    std::unique_ptr<PathOpener> opener = nullptr);

}  // namespace pcd

#endif  // PCDLIB_RESIDUAL_EXTENSION_FILES_H_
