// Sample files for tests that run under wine: where the shared sample lies,
// and copies of an Image Pac with another rotation in its attribute byte,
// made in the temporary folder (the caller deletes them).
#ifndef PCDFILTER_TESTS_DLL_SAMPLE_COPY_H_
#define PCDFILTER_TESTS_DLL_SAMPLE_COPY_H_

#include <stdint.h>
#include <stdio.h>

#include <windows.h>

#include <string>
#include <vector>

namespace sample_copy {

constexpr size_t kAttributeOffset = 0xE02;  // rotation in bits 0-1

// The path of samples/<name> in the shared folder; "" when it is not there.
inline std::string SamplePath(const char* name = "hopper.pcd") {
  const std::string path = std::string(PCDFILTER_SHARED_DIR) + "/samples/" + name;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  fclose(f);
  return path;
}

// A copy of `source` whose attribute byte carries `rotation`, named after
// `tag`, the process and the rotation; "" when it cannot be made.
inline std::string RotatedCopy(const std::string& source, int rotation, const char* tag) {
  FILE* in = fopen(source.c_str(), "rb");
  if (in == nullptr) return "";
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(in);
  if (bytes.size() <= kAttributeOffset) return "";
  bytes[kAttributeOffset] = static_cast<uint8_t>((bytes[kAttributeOffset] & ~3) | rotation);
  char dir[MAX_PATH];
  if (GetTempPathA(sizeof dir, dir) == 0) return "";
  const std::string path = std::string(dir) + tag + "-" + std::to_string(GetCurrentProcessId()) +
                           "-" + std::to_string(rotation) + ".pcd";
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) return "";
  const bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  fclose(out);
  return written ? path : "";
}

}  // namespace sample_copy

#endif  // PCDFILTER_TESTS_DLL_SAMPLE_COPY_H_
