#include "core/pack_info.h"

#include <stdio.h>
#include <string.h>

#include "core/image_pac.h"

namespace pcd {
namespace {

constexpr uint32_t kNoTime = 0xFFFFFFFFu;

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Copies text field `field` (n bytes) to `out` (size bytes, n < size): up
// to its first NUL, without the blanks and 0xFF bytes around it; any byte
// but printable ASCII becomes '?', so that the result is always UTF-8.
void Text(const uint8_t* field, size_t n, char* out, size_t size) {
  size_t end = 0;
  while (end < n && field[end] != 0) ++end;
  size_t begin = 0;
  auto padding = [](uint8_t c) { return c == ' ' || c == 0xFF; };
  while (begin < end && padding(field[begin])) ++begin;
  while (end > begin && padding(field[end - 1])) --end;
  size_t k = 0;
  for (size_t i = begin; i < end && k + 1 < size; ++i) {
    const uint8_t c = field[i];
    out[k++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  out[k] = '\0';
}

bool Time(const uint8_t* p, uint32_t* out) {
  const uint32_t t = Be32(p);
  if (t == kNoTime || t == 0) return false;
  *out = t;
  return true;
}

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

// Two BCD bytes, "11 48" = 11.48, as hundredths; false for 0, 0xFFFF and
// anything that is not BCD.
bool PixelSize(const uint8_t* p, int32_t* out) {
  int value = 0;
  for (int i = 0; i < 2; ++i) {
    const int hi = p[i] >> 4, lo = p[i] & 15;
    if (hi > 9 || lo > 9) return false;
    value = value * 100 + hi * 10 + lo;
  }
  if (value == 0) return false;
  *out = value;
  return true;
}

}  // namespace

Status ReadPackInfo(ByteSource* source, PcdMetadata* out) {
  if (source == nullptr || out == nullptr) return Status::kBadArgument;
  uint8_t ipi[kPackInfoBytes];
  const size_t signatureBytes = sizeof kSignature - 1;
  const uint64_t size = source->Size();
  if (size < kSignatureOffset + signatureBytes) return Status::kNotAnImagePac;
  const size_t got = size < kSignatureOffset + sizeof ipi
                         ? static_cast<size_t>(size - kSignatureOffset)
                         : sizeof ipi;
  if (source->ReadAt(kSignatureOffset, ipi, got) != got) return Status::kIoError;
  if (memcmp(ipi, kSignature, signatureBytes) != 0) return Status::kNotAnImagePac;
  if (got < sizeof ipi) return Status::kTruncated;

  PcdMetadata m;
  memset(&m, 0, sizeof m);
  m.structBytes = sizeof m;
  // Bytes 9 (after the version) to 330 (before the copyright status).
  bool anything = false;
  for (int i = 9; i < 331 && !anything; ++i) anything = ipi[i] != 0;
  if (!anything) {
    *out = m;
    return Status::kOk;
  }

  if (Time(ipi + 13, &m.scanTime)) m.recorded |= kPcdHasScanTime;
  if (Time(ipi + 17, &m.modifiedTime)) m.recorded |= kPcdHasModifiedTime;
  if (ipi[21] != 0xFF) {
    m.recorded |= kPcdHasMedium;
    m.medium = ipi[21];
    const char* name = MediumName(m.medium);
    if (name != nullptr) {
      snprintf(m.mediumName, sizeof m.mediumName, "%s", name);
    } else {
      snprintf(m.mediumName, sizeof m.mediumName, "unknown (%d)", static_cast<int>(m.medium));
    }
  }
  Text(ipi + 22, 20, m.productType, sizeof m.productType);
  Text(ipi + 42, 20, m.scannerVendor, sizeof m.scannerVendor);
  Text(ipi + 62, 16, m.scannerProduct, sizeof m.scannerProduct);
  Text(ipi + 78, 4, m.scannerFirmware, sizeof m.scannerFirmware);
  Text(ipi + 82, 8, m.scannerFirmwareDate, sizeof m.scannerFirmwareDate);
  Text(ipi + 90, 20, m.scannerSerial, sizeof m.scannerSerial);
  if (PixelSize(ipi + 110, &m.pixelSizeHundredthsUm)) m.recorded |= kPcdHasPixelSize;
  Text(ipi + 112, 20, m.workstation, sizeof m.workstation);
  Text(ipi + 165, 60, m.photofinisher, sizeof m.photofinisher);
  if (memcmp(ipi + 225, "SBA", 3) == 0) {
    m.sceneBalance = 1;
    const int32_t term = ipi[325] << 8 | ipi[326];
    if (term != 0xFFFF) {
      m.filmTerm = term;
      m.recorded |= kPcdHasFilmTerm;
    }
  }
  if (ipi[331] == 1) {
    m.recorded |= kPcdHasCopyright;
    m.copyrightRestricted = 1;
    Text(ipi + 332, 12, m.copyrightFile, sizeof m.copyrightFile);
  }
  *out = m;
  return Status::kOk;
}

}  // namespace pcd
