// Where an image writer's bytes go. A writer only appends; what becomes of
// the bytes (a file under a temporary name renamed when complete, standard
// output, memory) is the sink's business, and so is making them final: a
// writer that fails leaves the sink to be abandoned by whoever made it.
#ifndef IMAGEWRITE_BYTE_SINK_H_
#define IMAGEWRITE_BYTE_SINK_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace imagewrite {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends `size` bytes. Returns false once a write has failed, this one
  // or an earlier one (memory running out counts as a failed write; nothing
  // is thrown), and keeps the first failure's reason. Callers serialise
  // their calls.
  virtual bool Write(const void* data, size_t size) = 0;
  // Why the first failed write failed, in words ("" while none has).
  virtual std::string WriteError() const = 0;
  // Replaces `size` bytes already written, from byte `offset` of the
  // output on, without moving its end: for a format whose start says where
  // a part that comes later lies (a TIFF header names its directory, which
  // follows the strips). Fails as Write does, and for bytes not yet written.
  virtual bool Overwrite(uint64_t offset, const void* data, size_t size) = 0;
};

}  // namespace imagewrite

#endif  // IMAGEWRITE_BYTE_SINK_H_
