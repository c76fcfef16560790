#include "core/trace.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <new>

namespace pcd {
namespace {

// Held while a line is appended, so that lines of several threads do not
// mix. Constant-initialised, never destroyed.
std::mutex g_traceFileMutex;

// A copy of `s` from new (std::nothrow), or null.
char* Copy(const char* s) {
  const size_t n = strlen(s) + 1;
  char* copy = new (std::nothrow) char[n];
  if (copy != nullptr) memcpy(copy, s, n);
  return copy;
}

// `v` in decimal into `out` (room for 21 characters).
void Decimal(uint64_t v, char* out) {
  char digits[21];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\0';
}

// A word for a refusal that came with no reason of its own.
const char* DefaultReason(Status status) {
  switch (status) {
    case Status::kNoMemory: return "out of memory";
    case Status::kIoError: return "the file could not be read";
    case Status::kBadArgument: return "a request the library does not take";
    default: return "no further detail";
  }
}

}  // namespace

Trace::~Trace() {
  delete[] path_;
  delete[] fileName_;
}

void Trace::Start(const char* tracePath, const char* fileName) {
  if (tracePath == nullptr || tracePath[0] == '\0' || On()) return;
  char* path = Copy(tracePath);
  char* name = Copy(fileName != nullptr ? fileName : "");
  if (path == nullptr || name == nullptr) {
    delete[] path;
    delete[] name;
    return;
  }
  path_ = path;
  fileName_ = name;
}

void Trace::SetOperation(const char* operation) {
  operation_ = operation;
  reasonNoted_ = false;
}

const char* Trace::Reason(Status status, uint64_t* offset) const {
  *offset = reasonNoted_ ? reasonOffset_ : kNoOffset;
  return reasonNoted_ ? reason_ : DefaultReason(status);
}

void Trace::Refused(Status status) {
  if (On()) {
    uint64_t offset;
    const char* reason = Reason(status, &offset);
    Write(status, offset, reason);
  }
  reasonNoted_ = false;
}

void Trace::NoteReason(uint64_t offset, const char* format, va_list args) {
  if (reasonNoted_) return;
  vsnprintf(reason_, sizeof reason_, format, args);
  reason_[sizeof reason_ - 1] = '\0';  // some C libraries do not end a cut string
  reasonOffset_ = offset;
  reasonNoted_ = true;
}

void Trace::WriteRepaired(Status kind, uint64_t offset, const char* format, va_list args) const {
  // Room for the longest damage report's words after "the file needed: ".
  char reason[320];
  vsnprintf(reason, sizeof reason, format, args);
  reason[sizeof reason - 1] = '\0';
  Write(kind, offset, reason);
}

void Trace::Write(Status status, uint64_t offset, const char* reason) const {
  char where[32] = "";
  if (offset != kNoOffset) {
    char number[21];
    Decimal(offset, number);
    snprintf(where, sizeof where, ": byte %s", number);
  }
  std::lock_guard<std::mutex> lock(g_traceFileMutex);
  FILE* file = fopen(path_, "ab");
  if (file == nullptr) return;
  if (!SameFile(IdentifyStream(file), subject_)) {
    fprintf(file, "%s: %s: %s%s: %s\n", operation_, StatusName(status), fileName_, where, reason);
  }
  fclose(file);
}

void TraceReason(Trace* trace, uint64_t offset, const char* format, ...) {
  if (trace == nullptr) return;
  va_list args;
  va_start(args, format);
  trace->NoteReason(offset, format, args);
  va_end(args);
}

void TraceRepaired(Trace* trace, Status kind, uint64_t offset, const char* format, ...) {
  if (trace == nullptr || !trace->On()) return;
  va_list args;
  va_start(args, format);
  trace->WriteRepaired(kind, offset, format, args);
  va_end(args);
}

}  // namespace pcd
