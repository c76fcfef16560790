/*
 * Keeps one slot per running file and turns the row counts into a single progress line. Start
 * hands out a slot number, Rows updates the slot, and Done frees it and counts the file; the last
 * two redraw through DrawLocked, which limits the rate. lock_ guards the slots and the count.
 */
#include "progress.h"

#include <stdio.h>

#include "console.h"

namespace pcdconvert {
namespace {

// A job shorter than this shows no progress line at all.
constexpr uint64_t kDelayMs = 300;
constexpr uint64_t kIntervalMs = 100;

}  // namespace

Progress::Progress(int files, bool batch)
    : show_(ErrIsTerminal()), batch_(batch), files_(files), start_(NowMs()) {}

Progress::~Progress() {
  if (show_) ShowProgressLine("");
}

int Progress::Start(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < jobs_.size(); ++i) {
    // A freed slot is used again, so a job number is valid only until its Done.
    if (!jobs_[i].active) {
      jobs_[i] = Job();
      jobs_[i].active = true;
      jobs_[i].name = name;
      return static_cast<int>(i);
    }
  }
  Job job;
  job.active = true;
  job.name = name;
  jobs_.push_back(job);
  return static_cast<int>(jobs_.size() - 1);
}

void Progress::Rows(int job, int32_t decoded, int32_t written, int32_t height) {
  if (!show_) return;
  std::lock_guard<std::mutex> hold(lock_);
  Job& j = jobs_[static_cast<size_t>(job)];
  // A negative count leaves the old value, so decoding and writing can be reported separately.
  if (decoded >= 0) j.decoded = decoded;
  if (written >= 0) j.written = written;
  j.height = height;
  DrawLocked();
}

void Progress::Done(int job) {
  std::lock_guard<std::mutex> hold(lock_);
  jobs_[static_cast<size_t>(job)].active = false;
  ++done_;
  if (show_) DrawLocked();
}

// The caller must hold lock_.
void Progress::DrawLocked() {
  const uint64_t now = NowMs();
  if (now - start_ < kDelayMs || now - last_ < kIntervalMs) return;
  last_ = now;
  // Decoding and writing count for half of a file each.
  double parts = done_;
  const Job* current = nullptr;
  for (const Job& job : jobs_) {
    if (!job.active || job.height <= 0) continue;
    // With 4 files, 1 done and another decoded fully and written half, parts is 1 + 0.75, which
    // shows as 43%.
    parts += (job.decoded + job.written) / (2.0 * job.height);
    current = &job;
  }
  const int percent = files_ > 0 ? static_cast<int>(100.0 * parts / files_) : 0;
  char text[160];
  if (batch_) {
    const double seconds = (now - start_) / 1000.0;
    snprintf(text, sizeof text, "%3d%%  %d of %d files done, %.1f files/s", percent, done_, files_,
             seconds > 0 ? done_ / seconds : 0.0);
    ShowProgressLine(text);
  } else if (current != nullptr) {
    const char* phase = current->decoded < current->height ? "decoding" : "writing";
    snprintf(text, sizeof text, ": %s, %d%%", phase, percent);
    ShowProgressLine(current->name + text);
  }
}

}  // namespace pcdconvert
