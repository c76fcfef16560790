// Where a converted image goes: the byte sinks of the host. A file is
// written under a short temporary name in the folder of the name asked for
// and renamed to it only once it is complete, so a failure never leaves a
// partial file under that name and never touches an older file there; the
// temporary file is removed on every path that does not end in Commit.
// Standard output ("-") gets the bytes only at Commit, so that a conversion
// that fails or is refused half way writes nothing there either.
#ifndef PCDCONVERT_OUTPUT_FILE_H_
#define PCDCONVERT_OUTPUT_FILE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "imagewrite/byte_sink.h"
#include "imagewrite/memory_sink.h"

namespace pcdconvert {

// A sink the host makes final once the writer has finished; dropped
// without Commit, it leaves nothing behind.
class Output : public imagewrite::ByteSink {
 public:
  // Completes the output: gives the file its name, replacing a file of
  // that name only when `replace` is set, or copies the held bytes to
  // standard output. On failure returns false with `error` in words, and
  // the temporary file is gone.
  virtual bool Commit(bool replace, std::string* error) = 0;
};

// Standard output when `path` is "-", else a temporary file beside `path`.
// Null with `error` in words when it cannot be made; nothing is left behind.
std::unique_ptr<Output> OpenOutput(const std::wstring& path, std::string* error);

class OutputFile : public Output {
 public:
  OutputFile() = default;
  ~OutputFile() override { Abandon(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file beside `path`. On failure returns false
  // with `error` in words; nothing is left behind.
  bool Open(const std::wstring& path, std::string* error);

  // Appends bytes. Returns false once a write has failed (memory running
  // out counts as a failed write; nothing is thrown); the first failure is
  // kept for Commit to report. Callers serialise their calls.
  bool Write(const void* data, size_t size) override;
  // Why the first failed write failed ("" while none has).
  std::string WriteError() const override;

  bool Commit(bool replace, std::string* error) override;

  // Closes and removes the temporary file; harmless when there is nothing
  // to drop.
  void Abandon();

 private:
  bool Flush();
  bool WriteThrough(const uint8_t* bytes, size_t size);
  bool Fail(uint32_t code);

  void* file_ = nullptr;  // HANDLE of temp_ while it is open
  bool open_ = false;
  std::wstring path_;
  std::wstring temp_;
  std::vector<uint8_t> buffer_;  // not yet in the file
  bool failed_ = false;
  uint32_t errorCode_ = 0;
};

// The bytes held in memory until Commit sends them to standard output.
class StandardOutput : public Output {
 public:
  bool Write(const void* data, size_t size) override { return held_.Write(data, size); }
  std::string WriteError() const override { return held_.WriteError(); }
  bool Commit(bool replace, std::string* error) override;

 private:
  imagewrite::MemorySink held_;
};

}  // namespace pcdconvert

#endif  // PCDCONVERT_OUTPUT_FILE_H_
