// A disc image opened into a sector map: a bare image (.iso, .bin, .img),
// a cue sheet and the files it names, or a CloneCD control file (.ccd) and
// the .img beside it. What kind of file it is, its sector layout and where
// its data begins are found from its bytes, never from its name's
// extension: a cue sheet is text naming FILEs and TRACKs; a bare image is
// tried in each layout until the volume descriptor "CD001" (or High
// Sierra's "CDROM") stands at sector 16 of its first track.
//
// Where a headerless track (2048 or 2336 bytes a sector) lies on the disc is
// found from its own directories: a directory's first record names the
// sector it is in, so one directory found at sector r of the track whose
// record says sector n puts the track's start at n - r. That places a
// later session's track, and an .iso that holds only the last session.
#ifndef DISCREAD_IMAGE_H_
#define DISCREAD_IMAGE_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "discread/file_system.h"
#include "discread/refusal.h"
#include "discread/sectors.h"

namespace discread {

enum class DiscKind { kFolder, kIso, kRawImage, kCueSheet, kCloneCd };
// "folder", "ISO image", "raw image", "cue sheet", "CloneCD image".
const char* DiscKindName(DiscKind kind);

struct Image {
  DiscKind kind = DiscKind::kIso;
  std::shared_ptr<SectorMap> map;
  // Disc addresses at which a session may begin: where the image's tracks
  // and runs start.
  std::vector<uint32_t> sessionStarts;
  // The layouts of its data tracks, in words ("2352-byte raw sectors").
  std::string layout;
  // What of the image cannot be used (a sector cut short at its end).
  std::vector<Refusal> notes;
};

// Opens the image at `path`. False, with `refusal` saying what and where,
// for a file that is none of the kinds above or is cut or malformed.
bool OpenImage(FileSystem* files, const std::string& path, Image* image, Refusal* refusal);

}  // namespace discread

#endif  // DISCREAD_IMAGE_H_
