// Where a converted image goes. A file is written under a short temporary
// name in the folder of the name asked for and renamed to it only once it
// is complete, so a failure never leaves a partial file under that name and
// never touches an older file there; the temporary file is removed on every
// path that does not end in Commit. Standard output ("-") gets the bytes
// only at Commit, so that a conversion that fails or is refused half way
// writes nothing there either.
#ifndef PCDCONVERT_OUTPUT_FILE_H_
#define PCDCONVERT_OUTPUT_FILE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "imagewrite/byte_sink.h"

namespace pcdconvert {

class Output : public imagewrite::ByteSink {
 public:
  Output() = default;
  ~Output() override { Abandon(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Creates the temporary file beside `path`, or prepares for standard
  // output when `path` is "-". On failure returns false with `error` in
  // words; nothing is left behind.
  bool Open(const std::wstring& path, std::string* error);

  // Appends bytes. Returns false once a write has failed (memory running
  // out counts as a failed write; nothing is thrown); the first failure is
  // kept for Commit to report. Callers serialise their calls.
  bool Write(const void* data, size_t size) override;
  // Why the first failed write failed ("" while none has).
  std::string WriteError() const override;

  // Completes the file and gives it its name, replacing a file of that name
  // only when `replace` is set; or copies the held bytes to standard output.
  // On failure returns false with `error` and removes the temporary file.
  bool Commit(bool replace, std::string* error);

  // Closes and removes the temporary file, or drops the held bytes;
  // harmless when there is nothing to drop.
  void Abandon();

 private:
  bool Flush();
  bool WriteThrough(const uint8_t* bytes, size_t size);
  bool Fail(uint32_t code);

  void* file_ = nullptr;  // HANDLE of temp_ while it is open
  bool toStdout_ = false;
  bool open_ = false;
  std::wstring path_;
  std::wstring temp_;
  std::vector<uint8_t> buffer_;  // not yet in the file; all of it for standard output
  bool failed_ = false;
  uint32_t errorCode_ = 0;
};

}  // namespace pcdconvert

#endif  // PCDCONVERT_OUTPUT_FILE_H_
