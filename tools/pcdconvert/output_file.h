// Where a converted image goes. A file is written under a short temporary
// name in the folder of the name asked for and renamed to it only once it
// is complete, so a failure never leaves a partial file under that name and
// never touches an older file there. Standard output ("-") gets the bytes
// only at Commit, so that a conversion that fails or is refused half way
// writes nothing there either.
//
// The temporary file is held open, shared with no one and locked, from the
// moment it exists until it has its final name, and it is marked to go when
// its handle closes: so it goes on every path that does not end in Commit,
// also when the process is interrupted or killed (the system closes the
// handles of a process that ends however it ends). Only a file whose
// process had no chance to close it (the machine stopped, or wine's server
// was killed with it) stays behind; RemoveLeftovers tells those from the
// files of a run still going by the lock, which only a living process
// holds.
#ifndef PCDCONVERT_OUTPUT_FILE_H_
#define PCDCONVERT_OUTPUT_FILE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace pcdconvert {

class Output {
 public:
  Output() = default;
  ~Output() { Abandon(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Creates the temporary file beside `path`, or prepares for standard
  // output when `path` is "-". On failure returns false with `error` in
  // words; nothing is left behind.
  bool Open(const std::wstring& path, std::string* error);

  // Appends bytes. Returns false once a write has failed (memory running
  // out counts as a failed write; nothing is thrown); the first failure is
  // kept for Commit to report. Callers serialise their calls.
  bool Write(const void* data, size_t size);
  // Why the first failed write failed ("" while none has).
  std::string WriteError() const;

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

  void* file_ = nullptr;      // HANDLE of temp_ while it is open
  bool goesOnClose_ = false;  // temp_ is marked to be removed when file_ closes
  bool toStdout_ = false;
  bool open_ = false;
  std::wstring path_;
  std::wstring temp_;
  std::vector<uint8_t> buffer_;  // not yet in the file; all of it for standard output
  bool failed_ = false;
  uint32_t errorCode_ = 0;
};

// Removes from `folder` the temporary files of earlier runs that ended
// without removing them, and only those: files with the temporary names
// this program gives that no running process holds. Says so, one line per
// file.
void RemoveLeftovers(const std::wstring& folder);

// From here on Ctrl-C, Ctrl-Break and the console's closing (or the user
// logging off, the system shutting down) end the process at once with
// status 130, after one line on standard error: no temporary file is left
// (each goes when its handle closes) and no output is half renamed.
void EndRunOnInterrupt();

}  // namespace pcdconvert

#endif  // PCDCONVERT_OUTPUT_FILE_H_
