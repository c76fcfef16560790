#include "raw_image.h"

#include <stdio.h>
#include <string.h>

namespace disc_fixture {
namespace {

uint8_t Bcd(uint32_t value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }

void WriteHeader(uint8_t* sector, uint32_t lba, uint8_t mode) {
  static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  memcpy(sector, kSync, sizeof kSync);
  const uint32_t frames = lba + 150;
  sector[12] = Bcd(frames / (60 * 75));
  sector[13] = Bcd(frames / 75 % 60);
  sector[14] = Bcd(frames % 75);
  sector[15] = mode;
}

void WriteSubHeader(uint8_t* at, bool form2) {
  const uint8_t subMode = form2 ? 0x28 : 0x08;  // data, and Form 2 when asked
  const uint8_t subHeader[8] = {0, 0, subMode, 0, 0, 0, subMode, 0};
  memcpy(at, subHeader, sizeof subHeader);
}

}  // namespace

int RawBytes(RawLayout layout) {
  switch (layout) {
    case RawLayout::kMode1:
    case RawLayout::kMode2: return 2352;
    case RawLayout::k2336: return 2336;
    case RawLayout::k2448: return 2448;
  }
  return 2352;
}

std::string CueMode(RawLayout layout) {
  switch (layout) {
    case RawLayout::kMode1: return "MODE1/2352";
    case RawLayout::kMode2: return "MODE2/2352";
    case RawLayout::k2336: return "MODE2/2336";
    case RawLayout::k2448: break;
  }
  return "";
}

std::vector<uint8_t> WrapSectors(const std::vector<uint8_t>& sectors, const RawOptions& options) {
  const int bytes = RawBytes(options.layout);
  const size_t count = sectors.size() / 2048;
  std::vector<uint8_t> raw((options.pregap + count) * bytes, 0);
  for (size_t i = 0; i < options.pregap + count; ++i) {
    uint8_t* sector = &raw[i * bytes];
    const uint32_t lba = static_cast<uint32_t>(options.firstLba + i - options.pregap);
    if (options.zeroed.count(lba) != 0) continue;
    const bool gap = i < options.pregap;
    const uint8_t* data = gap ? nullptr : &sectors[(i - options.pregap) * 2048];
    const bool form2 = options.form2.count(lba) != 0;
    switch (options.layout) {
      case RawLayout::kMode1:
        WriteHeader(sector, lba, gap ? 0 : 1);
        if (!gap) memcpy(sector + 16, data, 2048);
        break;
      case RawLayout::kMode2:
      case RawLayout::k2448:
        WriteHeader(sector, lba, gap ? 0 : 2);
        if (!gap) {
          WriteSubHeader(sector + 16, form2);
          memcpy(sector + 24, data, 2048);
        }
        break;
      case RawLayout::k2336:
        if (!gap) {
          WriteSubHeader(sector, form2);
          memcpy(sector + 8, data, 2048);
        }
        break;
    }
  }
  return raw;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  const bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && ok;
}

}  // namespace disc_fixture
