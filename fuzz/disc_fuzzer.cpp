// libFuzzer target: the disc reader on an image or a cue sheet held in
// memory, every file it lists opened and read whole. Sectors 0-15 of a
// disc (its system area) steer nothing, so the input stands for what
// follows them: the image is 16 empty sectors and then the input. The last
// byte chooses the sector size of those 16 (2048, 2336, 2352 or 2448) and,
// with bit 0x80, that the input is a cue sheet "d.cue", up to its first NUL,
// and then the image "d.bin" it may name.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "discread/disc.h"

namespace {

// At most this much of the disc's files is read, so that an input listing
// many large files still runs in a moment.
constexpr uint64_t kReadBudget = 8u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[--size];
  static const int kLeading[4] = {2048, 2336, 2352, 2448};
  const size_t leading = 16u * kLeading[control & 3];
  discread::MemoryFileSystem files;
  const uint8_t* image = data;
  size_t imageSize = size;
  std::string open = "d.bin";
  if ((control & 0x80) != 0) {
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t textSize = nul == nullptr ? size : static_cast<size_t>(nul - data);
    files.Add("d.cue", std::vector<uint8_t>(data, data + textSize));
    image = nul == nullptr ? data + size : nul + 1;
    imageSize = nul == nullptr ? 0 : size - textSize - 1;
    open = "d.cue";
  }
  std::vector<uint8_t> bytes(leading, 0);
  bytes.insert(bytes.end(), image, image + imageSize);
  files.Add("d.bin", std::move(bytes));

  discread::Refusal refusal;
  std::unique_ptr<discread::Disc> disc = discread::OpenDisc(&files, open, &refusal);
  if (!disc) {
    if (refusal.what.empty()) __builtin_trap();
    return 0;
  }
  uint64_t budget = kReadBudget;
  std::vector<uint8_t> chunk(65536);
  for (const discread::DiscFile& file : disc->Files()) {
    if (disc->Find(file.path) == nullptr) __builtin_trap();
    std::string error;
    std::unique_ptr<discread::ByteSource> source = disc->Open(file, &error);
    if (!source) continue;
    if (source->Size() != file.size) __builtin_trap();
    for (uint64_t at = 0; at < file.size && budget > 0;) {
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(std::min<uint64_t>(chunk.size(), file.size - at), budget));
      const size_t got = source->ReadAt(at, chunk.data(), want);
      if (got < want && source->Problem().empty()) __builtin_trap();
      if (got == 0) break;
      at += got;
      budget -= got;
    }
  }
  return 0;
}
