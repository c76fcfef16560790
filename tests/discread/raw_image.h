// Raw disc sectors made from 2048-byte ones, for test images: what a
// recorder would have read off a disc holding those sectors, in the layouts
// images keep (2352 Mode 1 or Mode 2 Form 1, 2336, 2448). Each raw sector
// gets its sync pattern, its address (LBA + 150 frames, BCD) and mode, and
// for Mode 2 the sub-header (data, Form 1, unless the sector is to be Form
// 2); the EDC and ECC bytes are left zero, as the disc reader does not
// check them. Sectors asked to be unreadable come out as all zeros, as a
// rescue copy holds them.
#ifndef PCDFILTER_TESTS_DISCREAD_RAW_IMAGE_H_
#define PCDFILTER_TESTS_DISCREAD_RAW_IMAGE_H_

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

namespace disc_fixture {

enum class RawLayout { kMode1, kMode2, k2336, k2448 };

struct RawOptions {
  RawLayout layout = RawLayout::kMode2;
  uint32_t firstLba = 0;      // the disc address of the first sector
  uint32_t pregap = 0;        // empty Mode 0 (or 2336: zero) sectors before it
  std::set<uint32_t> form2;   // addresses to mark Form 2 (Mode 2 layouts)
  std::set<uint32_t> zeroed;  // addresses written as all zeros
};

// Bytes of one raw sector in `layout`.
int RawBytes(RawLayout layout);

// The raw sectors of `sectors` (a multiple of 2048 bytes, a whole .iso or
// one session of it), preceded by `pregap` empty sectors.
std::vector<uint8_t> WrapSectors(const std::vector<uint8_t>& sectors, const RawOptions& options);

// The cue sheet mode of a layout: "MODE2/2352" and so on ("" for 2448,
// which cue sheets do not name).
std::string CueMode(RawLayout layout);

// Reads and writes whole files; false when that fails.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace disc_fixture

#endif  // PCDFILTER_TESTS_DISCREAD_RAW_IMAGE_H_
