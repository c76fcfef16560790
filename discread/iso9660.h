// ISO 9660 as far as Photo CDs need it: one session's primary volume
// descriptor and the directory tree it leads to. Joliet and Rock Ridge are
// ignored (Photo CD names are 8.3 upper case); High Sierra, the older form
// one early disc uses, is read too.
//
// Facts used (byte offsets; "both" = a 32-bit (or 16-bit) field written
// little-endian then big-endian, whose halves must agree):
//   volume descriptors from sector start + 16, one a sector: type at 0
//     (1 primary, 255 terminator), "CD001" at 1, version at 6; in the
//     primary one the volume identifier at 40 (32 characters), the volume
//     space size at 80 (both), the logical block size at 128 (both 16),
//     the root's directory record at 156, the creation date at 813
//     ("YYYYMMDDHHMMSScc" and a zone)
//   High Sierra: the sector's own address at 0, type at 8, "CDROM" at 9,
//     volume identifier at 48, space size at 88, block size at 136, the
//     root's record at 180; its directory records have their flags at 24
//   a directory record: length at 0 (0: nothing more in this sector),
//     extended-attribute sectors at 1, first sector of the extent at 2
//     (both), data length at 10 (both), flags at 25 (0x02 directory, 0x04
//     associated file, 0x80 more extents follow), interleave unit and gap
//     at 26 and 27, name length at 32, the name at 33 (";1" the version;
//     one byte 0 the directory itself, 1 its parent), a pad byte after a
//     name of even length, then the system-use area; records never cross
//     a sector's end
//   CD-ROM XA: 14 bytes at the start of the system-use area, "XA" at 6 and
//     the attributes at 4 (big-endian: 0x0800 Form 1, 0x1000 Form 2,
//     0x2000 interleaved, 0x4000 audio)
#ifndef DISCREAD_ISO9660_H_
#define DISCREAD_ISO9660_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "discread/refusal.h"
#include "discread/sectors.h"

namespace discread {

struct Volume {
  uint32_t start = 0;       // the session's first sector
  uint32_t descriptor = 0;  // the sector of its primary volume descriptor
  uint32_t spaceSize = 0;   // volume space size, in sectors
  uint32_t rootExtent = 0;
  uint32_t rootBytes = 0;
  bool highSierra = false;
  std::string name;     // volume identifier, trailing blanks removed
  std::string created;  // "YYYY-MM-DD HH:MM:SS", or "" when not recorded
};

// Reads the volume whose descriptors begin at sector `start` + 16 and checks
// that its root directory is where the descriptor says. False, with `why`,
// when there is none (`present` false: no descriptor signature there) or it
// is damaged (`present` true).
bool ReadVolume(SectorReader* reader, uint32_t start, Volume* volume, bool* present,
                std::string* why);

// Whether `sector` begins a directory (its first record is the directory
// itself); `*extent` is then where that record says the directory lies.
bool LooksLikeDirectory(const uint8_t* sector, bool highSierra, uint32_t* extent);

struct Extent {
  uint32_t lba = 0;
  uint32_t bytes = 0;
};

struct ListedFile {
  std::string path;  // "PHOTO_CD/IMAGES/IMG0001.PCD": no version, no trailing dot
  uint64_t size = 0;
  std::vector<Extent> extents;  // in order; more than one for a multi-extent file
};

// Every file of the volume's tree, folders first, each folder's entries in
// the order its directory lists them. What cannot be read (a folder, a
// file) is left out and said in `refused`.
void ListVolume(SectorReader* reader, const Volume& volume, std::vector<ListedFile>* files,
                std::vector<Refusal>* refused);

}  // namespace discread

#endif  // DISCREAD_ISO9660_H_
