// PNG output that never leaves a partial file under the name asked for: the
// picture is written to a temporary file beside it, which is renamed into
// place only once it is complete.
#ifndef PCDCONVERT_PNG_OUTPUT_H_
#define PCDCONVERT_PNG_OUTPUT_H_

#include <stdint.h>

#include <string>

namespace pcdconvert {

struct PendingOutput {
  std::string path;      // the name asked for
  std::string tempPath;  // where the bytes go until Commit
  void* file = nullptr;  // HANDLE of tempPath while it is open
};

// Checks that `path` can be written by creating the temporary file beside
// it. On failure returns false with `error` in words; nothing is left behind.
bool BeginOutput(const std::string& path, PendingOutput* output, std::string* error);

// Encodes `height` rows of `width` pixels of `channels` bytes each (1: grey,
// 3: red, green, blue), rows `stride` bytes apart, top row first, as PNG
// into the temporary file.
bool WritePng(PendingOutput* output, const uint8_t* pixels, int width, int height, int channels,
              int stride, std::string* error);

// Closes the temporary file and renames it to the name asked for, replacing
// an older file of that name. On failure the temporary file is removed.
bool CommitOutput(PendingOutput* output, std::string* error);

// Closes and removes the temporary file; harmless when there is none.
void AbandonOutput(PendingOutput* output);

}  // namespace pcdconvert

#endif  // PCDCONVERT_PNG_OUTPUT_H_
