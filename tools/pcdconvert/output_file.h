// Where a converted image goes: the byte sinks of the host. A file is
// written under a short temporary name in the folder of the name asked for
// and renamed to it only once it is complete, so a failure never leaves a
// partial file under that name and never touches an older file there.
// Standard output ("-") gets the bytes only at Commit, so that a conversion
// that fails or is refused half way writes nothing there either.
//
// The temporary file is held open, shared with no one and locked, from the
// moment it exists until it has its final name, and it is marked to go when
// its handle closes: so it goes on every path that does not end in Commit,
// also when the process is interrupted or killed (the system closes the
// handles of a process that ends however it ends). What stays behind: a
// file whose process had no chance to close it (the machine stopped, or
// wine's server was killed with it), which RemoveLeftovers tells from the
// files of a run still going by the lock, which only a living process
// holds; one a kill caught in the instant it was made or renamed (an
// interrupt waits for those instants to pass), which RemoveLeftovers takes
// too; and, on a file system that cannot mark a file to go on close (every
// local one we know can), one whose run was interrupted or killed: the
// program removes such a file by name on its own paths only, and
// RemoveLeftovers, which removes through the mark, leaves it.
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
  bool Overwrite(uint64_t offset, const void* data, size_t size) override;

  bool Commit(bool replace, std::string* error) override;

  // Closes and removes the temporary file; harmless when there is nothing
  // to drop.
  void Abandon();

 private:
  bool Flush();
  bool WriteThrough(const uint8_t* bytes, size_t size);
  bool Fail(uint32_t code);

  void* file_ = nullptr;      // HANDLE of temp_ while it is open
  bool goesOnClose_ = false;  // temp_ is marked to be removed when file_ closes
  bool open_ = false;
  std::wstring path_;
  std::wstring temp_;
  std::vector<uint8_t> buffer_;  // not yet in the file
  uint64_t inFile_ = 0;          // bytes in the file, before buffer_
  bool failed_ = false;
  uint32_t errorCode_ = 0;
};

// The bytes held in memory until Commit sends them to standard output.
class StandardOutput : public Output {
 public:
  bool Write(const void* data, size_t size) override { return held_.Write(data, size); }
  std::string WriteError() const override { return held_.WriteError(); }
  bool Overwrite(uint64_t offset, const void* data, size_t size) override {
    return held_.Overwrite(offset, data, size);
  }
  bool Commit(bool replace, std::string* error) override;

 private:
  imagewrite::MemorySink held_;
};

// Removes from `folder` the temporary files of earlier runs that ended
// without removing them, and only those: files with the temporary names
// this program gives, in the folder itself (not a link of such a name, nor
// what it leads to), that no running process holds. Says so, one line per
// file.
void RemoveLeftovers(const std::wstring& folder);

// From here on Ctrl-C, Ctrl-Break and the console's closing (or the user
// logging off, the system shutting down) end the process at once with
// status 130, after one line on standard error, the last it writes: no
// temporary file is left (each goes when its handle closes; but for one the
// file system could not mark, above) and no output is half renamed. Under
// wine a closing terminal is SIGHUP, which ends the process outright, as a
// kill does, without this.
void EndRunOnInterrupt();

}  // namespace pcdconvert

#endif  // PCDCONVERT_OUTPUT_FILE_H_
