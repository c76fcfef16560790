// The Image Pack Information of an Image Pac: the metadata in sector 1,
// before the attribute block, read into the host's PcdMetadata record
// (pcdlib.h) and written by our writer. The fields' places are the
// constants below, counted from the start of the sector (kSignatureOffset).
// Times are big-endian seconds since 1970 (0xFFFFFFFF: not recorded); text
// is space-padded and ends at its first NUL.
#ifndef PCDLIB_CORE_PACK_INFO_H_
#define PCDLIB_CORE_PACK_INFO_H_

#include "core/byte_source.h"
#include "core/status.h"
#include "core/trace.h"
#include "pcdlib.h"

namespace pcd {

struct PackInfoText {
  int offset, bytes;
};

constexpr int kInfoVersion = 7;          // two bytes, major and minor
constexpr int kInfoSoftwareRelease = 9;  // two bytes, major and minor
constexpr int kInfoMagnification = 11;   // two bytes, whole and fraction
constexpr int kInfoScanTime = 13;
constexpr int kInfoModifiedTime = 17;
constexpr int kInfoMedium = 21;  // one byte, 0xFF not recorded; 8 a synthetic image
constexpr PackInfoText kInfoProductType = {22, 20};
constexpr PackInfoText kInfoScannerVendor = {42, 20};
constexpr PackInfoText kInfoScannerProduct = {62, 16};
constexpr PackInfoText kInfoFirmware = {78, 4};
constexpr PackInfoText kInfoFirmwareDate = {82, 8};
constexpr PackInfoText kInfoSerial = {90, 20};
constexpr int kInfoPixelSize = 110;  // two BCD bytes, hundredths of a micrometre
constexpr PackInfoText kInfoWorkstation = {112, 20};
constexpr int kInfoCharacterSet = 132;  // of the photofinisher name, then 32 bytes of escapes
constexpr PackInfoText kInfoPhotofinisher = {165, 60};
constexpr int kInfoSceneBalance = 225;          // "SBA" when scene balance data is present
constexpr int kInfoSceneBalanceRevision = 228;  // two bytes, major and minor
constexpr int kInfoSceneBalanceCommand = 230;   // one byte, 0-3
constexpr int kInfoFilmTerm = 325;              // big-endian 16 bits, part of it
constexpr int kInfoCopyright = 331;             // 1 restrictions apply, 0xFF not specified
constexpr PackInfoText kInfoCopyrightFile = {332, 12};
constexpr int kMediumSynthetic = 8;

// Bytes of the sector the fields need: the file must reach
// kSignatureOffset + kPackInfoBytes.
constexpr int kPackInfoBytes = 344;

// Reads the fields into `*out` (all of it; structBytes = sizeof), and from
// the attribute byte further on in the sector the turn, the largest size
// and the compression class, when the file reaches it. Only the signature
// and the file's length can make it fail: kNotAnImagePac without
// "PCD_IPI", kTruncated when the file ends inside the fields, kIoError for a
// failed read; `trace`, when given, hears why. Whatever the fields hold is
// reported as recorded, unknown or not recorded, never refused. A sector
// whose fields after the version are all zero (what writers that only sign
// it leave) records nothing but the version and the attribute byte.
Status ReadPackInfo(ByteSource* source, PcdMetadata* out, Trace* trace = nullptr);

}  // namespace pcd

#endif  // PCDLIB_CORE_PACK_INFO_H_
