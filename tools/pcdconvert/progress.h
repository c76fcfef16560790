// The progress line of a conversion, on standard error when it is a
// terminal: for one file its phase and how far the whole job (decoding and
// writing) has come, for a batch the files done of all, the rate and how
// far the whole batch has come. It appears only once a job has run for a
// moment, and is redrawn at most ten times a second, from any thread.
#ifndef PCDCONVERT_PROGRESS_H_
#define PCDCONVERT_PROGRESS_H_

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

namespace pcdconvert {

class Progress {
 public:
  Progress(int files, bool batch);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A file's conversion starts; returns the number to report it under.
  int Start(const std::string& name);
  // Rows of the file's image decoded and written so far, of `height`.
  void Rows(int job, int32_t decoded, int32_t written, int32_t height);
  // The file is done with, whatever the outcome.
  void Done(int job);

 private:
  struct Job {
    bool active = false;
    std::string name;
    int32_t decoded = 0;
    int32_t written = 0;
    int32_t height = 0;
  };
  void DrawLocked();

  std::mutex lock_;
  bool show_;
  bool batch_;
  int files_;
  int done_ = 0;
  uint64_t start_;
  uint64_t last_ = 0;
  std::vector<Job> jobs_;
};

}  // namespace pcdconvert

#endif  // PCDCONVERT_PROGRESS_H_
