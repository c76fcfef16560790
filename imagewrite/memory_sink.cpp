#include "imagewrite/memory_sink.h"

#include <string.h>

#include <new>

namespace imagewrite {

bool MemorySink::Write(const void* data, size_t size) {
  if (!error_.empty()) return false;
  if (size > limit_ - bytes_.size()) {
    error_ = "no space left: the output holds at most " + std::to_string(limit_) + " bytes";
    return false;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  try {
    bytes_.insert(bytes_.end(), bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    error_ = "out of memory";
    return false;
  }
  return true;
}

bool MemorySink::Overwrite(uint64_t offset, const void* data, size_t size) {
  if (!error_.empty()) return false;
  if (offset > bytes_.size() || size > bytes_.size() - offset) {
    error_ = "an overwrite past the end of what was written";
    return false;
  }
  memcpy(bytes_.data() + offset, data, size);
  return true;
}

}  // namespace imagewrite
