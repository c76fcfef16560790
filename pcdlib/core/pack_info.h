// The Image Pack Information of an Image Pac: the metadata in sector 1,
// before the attribute block, read into the host's PcdMetadata record
// (pcdlib.h). Offsets from the start of the sector (file offset 0x800):
//   0     "PCD_IPI"
//   13    scanning time, 17 last modification time: big-endian seconds
//         since 1970; 0xFFFFFFFF (or 0) not recorded
//   21    image medium, one byte (0xFF not recorded)
//   22    product type (20 bytes of text), 42 scanner vendor (20),
//   62    scanner product (16), 78 firmware revision (4), 82 firmware
//         date (8), 90 serial number (20)
//   110   scanner pixel size, two BCD bytes in hundredths of a micrometre
//   112   imaging workstation maker (20)
//   165   photofinisher name (60)
//   225   "SBA" when scene balance data is present; its film term number
//         at 325, big-endian 16 bits
//   331   copyright status (1 restrictions apply, 0xFF not specified),
//         332 copyright file name (12)
// Text is space-padded; a field ends at its first NUL.
#ifndef PCDLIB_CORE_PACK_INFO_H_
#define PCDLIB_CORE_PACK_INFO_H_

#include "core/byte_source.h"
#include "core/status.h"
#include "pcdlib.h"

namespace pcd {

// Bytes of the sector the fields above need: the file must reach
// 0x800 + kPackInfoBytes.
constexpr int kPackInfoBytes = 344;

// Reads the fields into `*out` (all of it; structBytes = sizeof). Only the
// signature and the file's length can make it fail: kNotAnImagePac without
// "PCD_IPI", kTruncated when the file ends inside the fields, kIoError for a
// failed read. Whatever the fields hold is reported as recorded, unknown or
// not recorded, never refused. A sector whose fields are all zero (what
// writers that only sign it leave) records nothing.
Status ReadPackInfo(ByteSource* source, PcdMetadata* out);

}  // namespace pcd

#endif  // PCDLIB_CORE_PACK_INFO_H_
