/*
 * Turns the raw bytes of an Image Pac's information sector into a PcdMetadata record. ReadPackInfo
 * settles length and signature first, then fills a local record field by field and copies it to
 * the caller only on success. The small readers return false for a value that counts as not
 * recorded, and the caller sets the matching bit of `recorded` only on true, so a reader of the
 * record should test the bit before the value. Codes are kept as numbers and also put into words,
 * and a code outside its table still gets a text.
 */
#include "core/pack_info.h"

#include <stdio.h>
#include <string.h>

#include "core/image_pac.h"

namespace pcd {
namespace {

constexpr uint32_t kNoTime = 0xFFFFFFFFu;

uint32_t Be32(const uint8_t* p) {
  // The bytes are widened before the shift because a byte of 0x80 or more, promoted to int, would
  // not fit when shifted by 24.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Copies text field `f` of `ipi` to `out` (size bytes, more than the
// field's): up to its first NUL, without the blanks and 0xFF bytes around
// it; any byte but printable ASCII becomes '?', so that the result is always
// UTF-8.
template <size_t kSize>
void Text(const uint8_t* ipi, PackInfoText f, char (&out)[kSize]) {
  static_assert(kSize > 1, "room for the NUL");
  const uint8_t* field = ipi + f.offset;
  const size_t n = static_cast<size_t>(f.bytes);
  const size_t size = kSize;
  // The NUL is looked for first, so leftovers after it never count: " AB ", NUL, "xy" gives "AB".
  // A field without a NUL is used to its full width.
  size_t end = 0;
  while (end < n && field[end] != 0) ++end;
  size_t begin = 0;
  auto padding = [](uint8_t c) { return c == ' ' || c == 0xFF; };
  while (begin < end && padding(field[begin])) ++begin;
  while (end > begin && padding(field[end - 1])) --end;
  size_t k = 0;
  // The bound k + 1 < size keeps the last byte free for the NUL; a field of nothing but padding
  // skips the loop and gives an empty string.
  for (size_t i = begin; i < end && k + 1 < size; ++i) {
    const uint8_t c = field[i];
    out[k++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  out[k] = '\0';
}

// Zero counts as not recorded, like 0xFFFFFFFF; on false `*out` is left as it was.
bool Time(const uint8_t* p, uint32_t* out) {
  const uint32_t t = Be32(p);
  if (t == kNoTime || t == 0) return false;
  *out = t;
  return true;
}

// The index is the code in the file, so the order of the names matters: 8 must stay the synthetic
// image (kMediumSynthetic). Null for a code outside the table.
const char* MediumName(int medium) {
  static const char* const kNames[] = {
      "colour negative",           "colour reversal",
      "colour hard copy",          "thermal hard copy",
      "black-and-white negative",  "black-and-white reversal",
      "black-and-white hard copy", "internegative",
      "synthetic image",           "chromogenic",
  };
  return medium >= 0 && medium < static_cast<int>(sizeof kNames / sizeof kNames[0]) ? kNames[medium]
                                                                                    : nullptr;
}

// Words for a code of one of the tables below, or "unknown (N)".
template <size_t kSize, size_t kCount>
void NameOf(int code, int first, const char* const (&names)[kCount], char (&out)[kSize]) {
  // `first` is the code of the table's first entry: with first = 1, code 2 picks names[1].
  if (code >= first && code < first + static_cast<int>(kCount)) {
    snprintf(out, kSize, "%s", names[code - first]);
  } else {
    snprintf(out, kSize, "unknown (%d)", code);
  }
}

// The character sets of the photofinisher's name, from 1.
const char* const kCharacterSets[] = {
    "38 characters of ISO 646",
    "65 characters of ISO 646",
    "95 characters of ISO 646",
    "191 characters of ISO 8859-1",
    "ISO 2022",
    "characters beyond ISO 2022",
};

// What the scene balance algorithm was told to do, from 0.
const char* const kSceneBalanceCommands[] = {
    "neutral and colour balance on",
    "neutral and colour balance off",
    "neutral balance on, colour balance off",
    "neutral balance off, colour balance on",
};

// The compression classes of the attribute byte, from 1.
const char* const kCompressionClasses[] = {
    "35 mm film, pictorial hard copy",
    "large-format film",
    "text and graphics, high resolution",
    "text and graphics, high dynamic range",
};

// Two bytes of a number in two parts; false for 0xFFFF (not recorded) and
// for 0.0.
bool TwoParts(const uint8_t* p, uint8_t (&out)[2]) {
  // Both bytes must match to be refused, so 0.5 and 255.0 still pass.
  if ((p[0] == 0xFF && p[1] == 0xFF) || (p[0] == 0 && p[1] == 0)) return false;
  out[0] = p[0];
  out[1] = p[1];
  return true;
}

// The attribute byte's facts: bits 0-1 the turn, 2-3 the largest size,
// 5-6 the compression class less one.
void ReadAttributes(ByteSource* source, PcdMetadata* m) {
  uint8_t attribute;
  // The byte lies beyond the fields, so a file may hold them all and still end before it. That, or
  // a failed read, leaves the bit unset and is no error.
  if (source->Size() <= kAttributeOffset || source->ReadAt(kAttributeOffset, &attribute, 1) != 1) {
    return;
  }
  m->recorded |= kPcdHasAttributes;
  m->quarterTurns = attribute & 3;
  // For example 0x29 (binary 0010 1001) gives turn 1, highest rung 3 + 2 = 5 and class 1 + 1 = 2,
  // "large-format film".
  m->highestRung = 3 + (attribute >> 2 & 3);
  m->compressionClass = 1 + (attribute >> 5 & 3);
  NameOf(m->compressionClass, 1, kCompressionClasses, m->compressionClassName);
}

// Two BCD bytes, "11 48" = 11.48, as hundredths; false for 0, 0xFFFF and
// anything that is not BCD.
bool PixelSize(const uint8_t* p, int32_t* out) {
  int value = 0;
  for (int i = 0; i < 2; ++i) {
    const int hi = p[i] >> 4, lo = p[i] & 15;
    // A nibble of 15 fails here, which is how 0xFFFF is refused without a test of its own.
    if (hi > 9 || lo > 9) return false;
    // Each byte adds two decimal digits: 0x11 0x48 gives 11, then 11 * 100 + 48 = 1148.
    value = value * 100 + hi * 10 + lo;
  }
  if (value == 0) return false;
  *out = value;
  return true;
}

}  // namespace

Status ReadPackInfo(ByteSource* source, PcdMetadata* out, Trace* trace) {
  if (source == nullptr || out == nullptr) return Status::kBadArgument;
  uint8_t ipi[kPackInfoBytes];
  const size_t signatureBytes = sizeof kSignature - 1;
  const uint64_t size = source->Size();
  if (size < kSignatureOffset + signatureBytes) {
    TraceReason(trace, size, "the file ends before its %s signature (byte %u)", kSignature,
                static_cast<unsigned>(kSignatureOffset));
    return Status::kNotAnImagePac;
  }
  // A short file is read as far as it goes, so that the signature can be judged before the length:
  // 100 bytes from the signature on give kTruncated if it matches, kNotAnImagePac if not.
  const size_t got = size < kSignatureOffset + sizeof ipi
                         ? static_cast<size_t>(size - kSignatureOffset)
                         : sizeof ipi;
  if (source->ReadAt(kSignatureOffset, ipi, got) != got) {
    TraceReason(trace, kSignatureOffset, "the Image Pack Information could not be read");
    return Status::kIoError;
  }
  if (memcmp(ipi, kSignature, signatureBytes) != 0) {
    TraceReason(trace, kSignatureOffset, "no %s signature", kSignature);
    return Status::kNotAnImagePac;
  }
  if (got < sizeof ipi) {
    TraceReason(trace, size, "the file ends inside its Image Pack Information (byte %u)",
                static_cast<unsigned>(kSignatureOffset + sizeof ipi));
    return Status::kTruncated;
  }

  PcdMetadata m;
  // Each array is longer than its field, so Text always has room for the NUL and never cuts a
  // value short.
  static_assert(sizeof m.productType > kInfoProductType.bytes &&
                    sizeof m.scannerVendor > kInfoScannerVendor.bytes &&
                    sizeof m.scannerProduct > kInfoScannerProduct.bytes &&
                    sizeof m.scannerFirmware > kInfoFirmware.bytes &&
                    sizeof m.scannerFirmwareDate > kInfoFirmwareDate.bytes &&
                    sizeof m.scannerSerial > kInfoSerial.bytes &&
                    sizeof m.workstation > kInfoWorkstation.bytes &&
                    sizeof m.photofinisher > kInfoPhotofinisher.bytes &&
                    sizeof m.copyrightFile > kInfoCopyrightFile.bytes,
                "every text field fits its record field whole");
  // Whatever is not filled in below stays zero or an empty string, also on the early return.
  memset(&m, 0, sizeof m);
  m.structBytes = sizeof m;
  if (TwoParts(ipi + kInfoVersion, m.version)) m.recorded |= kPcdHasVersion;
  // Done before the test for empty fields, so that a sector with only a signature still reports
  // its attribute byte.
  ReadAttributes(source, &m);
  // The bytes after the version up to the copyright status.
  bool anything = false;
  // Without this test an all-zero sector would report medium 0, "colour negative", as recorded.
  for (int i = kInfoSoftwareRelease; i < kInfoCopyright && !anything; ++i) anything = ipi[i] != 0;
  if (!anything) {
    *out = m;
    return Status::kOk;
  }
  if (TwoParts(ipi + kInfoSoftwareRelease, m.softwareRelease)) {
    m.recorded |= kPcdHasSoftwareRelease;
  }
  if (TwoParts(ipi + kInfoMagnification, m.magnification)) m.recorded |= kPcdHasMagnification;
  const int characterSet = ipi[kInfoCharacterSet];
  // Other codes outside the table, such as 7, count as recorded and are named "unknown (7)".
  if (characterSet != 0 && characterSet != 0xFF) {
    m.recorded |= kPcdHasCharacterSet;
    m.characterSet = characterSet;
    NameOf(characterSet, 1, kCharacterSets, m.characterSetName);
  }

  if (Time(ipi + kInfoScanTime, &m.scanTime)) m.recorded |= kPcdHasScanTime;
  if (Time(ipi + kInfoModifiedTime, &m.modifiedTime)) m.recorded |= kPcdHasModifiedTime;
  // Zero is a real code here, so only 0xFF means not recorded.
  if (ipi[kInfoMedium] != 0xFF) {
    m.recorded |= kPcdHasMedium;
    m.medium = ipi[kInfoMedium];
    const char* name = MediumName(m.medium);
    if (name != nullptr) {
      snprintf(m.mediumName, sizeof m.mediumName, "%s", name);
    } else {
      snprintf(m.mediumName, sizeof m.mediumName, "unknown (%d)", static_cast<int>(m.medium));
    }
  }
  // These text fields have no bit in `recorded`; an empty string is the only sign that nothing was
  // there.
  Text(ipi, kInfoProductType, m.productType);
  Text(ipi, kInfoScannerVendor, m.scannerVendor);
  Text(ipi, kInfoScannerProduct, m.scannerProduct);
  Text(ipi, kInfoFirmware, m.scannerFirmware);
  Text(ipi, kInfoFirmwareDate, m.scannerFirmwareDate);
  Text(ipi, kInfoSerial, m.scannerSerial);
  if (PixelSize(ipi + kInfoPixelSize, &m.pixelSizeHundredthsUm)) m.recorded |= kPcdHasPixelSize;
  Text(ipi, kInfoWorkstation, m.workstation);
  Text(ipi, kInfoPhotofinisher, m.photofinisher);
  // The three letters are compared without a NUL, since the revision bytes follow directly.
  if (memcmp(ipi + kInfoSceneBalance, "SBA", 3) == 0) {
    m.sceneBalance = 1;
    m.recorded |= kPcdHasSceneBalanceFacts;
    // Copied as they stand, without the TwoParts test: 0xFF 0xFF arrives as 255 and 255.
    m.sceneBalanceRevision[0] = ipi[kInfoSceneBalanceRevision];
    m.sceneBalanceRevision[1] = ipi[kInfoSceneBalanceRevision + 1];
    m.sceneBalanceCommand = ipi[kInfoSceneBalanceCommand];
    NameOf(m.sceneBalanceCommand, 0, kSceneBalanceCommands, m.sceneBalanceCommandName);
    // High byte first: 0x01 0x02 gives 258. The term has its own bit because it can be absent
    // while the other scene balance facts are present, and 0 is a valid term.
    const int32_t term = ipi[kInfoFilmTerm] << 8 | ipi[kInfoFilmTerm + 1];
    if (term != 0xFFFF) {
      m.filmTerm = term;
      m.recorded |= kPcdHasFilmTerm;
    }
  }
  // Two statuses are defined; any other byte records neither.
  if (ipi[kInfoCopyright] == 1) {
    m.recorded |= kPcdHasCopyright;
    // Stays 0 in the branch below, so bit and value together tell restricted, not specified and
    // not recorded apart. The file name is read only when restrictions apply.
    m.copyrightRestricted = 1;
    Text(ipi, kInfoCopyrightFile, m.copyrightFile);
  } else if (ipi[kInfoCopyright] == 0xFF) {
    m.recorded |= kPcdHasCopyright;  // "not specified", said by the file
  }
  *out = m;
  return Status::kOk;
}

}  // namespace pcd
