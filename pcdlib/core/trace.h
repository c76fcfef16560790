// The library's trace: why it refused, and what damage it worked around.
// When the PCDLIB_TRACE setting (read at every open) names a file, each
// refusal of an operation on an open file and each piece of damage repaired
// while reading adds one line to that file:
//
//   <operation>: <status>: <file>: byte <offset>: <reason>
//
// (": byte <offset>" is left out when no place in the file is meant), e.g.
//
//   select resolution: NotHeld: cut.pcd: byte 794627: 4Base Huffman table: ...
//   read band: Truncated: cut.pcd: byte 1048576: 4Base stream: 212 of 1024 rows missing, predicted
//
// A Trace belongs to one open file and, like the file, serves one thread at
// a time. Any number of them may write at once from any threads: each line
// is appended whole under one lock, the trace file opened and closed around
// it. A Trace that is off (the setting unset) writes nothing, but it still
// keeps the reason noted for the operation in progress, so that the shim
// can hand a refusal's reason to the host (the calling thread's last
// refusal) whether or not a trace file is named; reasons are noted only on
// the way to a refusal, so this costs nothing while files read well.
//
// Library code reports through the two functions at the end, which take a
// null Trace (a decoder opened without one, as tests and tools do) as off.
#ifndef PCDLIB_CORE_TRACE_H_
#define PCDLIB_CORE_TRACE_H_

#include <stdarg.h>
#include <stdint.h>

#include "core/file_identity.h"
#include "core/status.h"

namespace pcd {

// The offset of a line that is about no place in the file.
constexpr uint64_t kNoOffset = ~uint64_t{0};

class Trace {
 public:
  Trace() = default;  // off
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Turns the trace on for the file named `fileName`, its lines appended to
  // the file `tracePath`. A null or empty `tracePath` leaves it off, and so
  // does a failed copy of the two names.
  void Start(const char* tracePath, const char* fileName);
  bool On() const { return path_ != nullptr; }

  // Which file the trace is about, once it is open. A trace file that is
  // that very file, by whatever name (another spelling, a link), gets no
  // lines: tracing never changes the file being read.
  void SetSubject(const FileIdentity& file) { subject_ = file; }

  // The operation that later lines are about ("open", "read band"); forgets
  // any reason noted for the one before.
  void SetOperation(const char* operation);

  const char* Operation() const { return operation_; }

  // Why the operation in progress refuses with `status`: the reason noted
  // since SetOperation (the first one counts: it was noted deepest), or a
  // word for the status when none was; `*offset` is where (kNoOffset: no
  // place in the file).
  const char* Reason(Status status, uint64_t* offset) const;

  // The operation refuses with `status`: one line, with Reason(status), when
  // the trace is on.
  void Refused(Status status);

  // What TraceReason does on any Trace, and TraceRepaired on one that is on.
  void NoteReason(uint64_t offset, const char* format, va_list args);
  void WriteRepaired(Status kind, uint64_t offset, const char* format, va_list args) const;

 private:
  void Write(Status status, uint64_t offset, const char* reason) const;

  char* path_ = nullptr;
  char* fileName_ = nullptr;
  FileIdentity subject_;
  const char* operation_ = "";
  bool reasonNoted_ = false;
  uint64_t reasonOffset_ = kNoOffset;
  char reason_[192] = {};
};

// Notes why the operation in progress is about to refuse: where in the file
// (or kNoOffset) and a short reason, printf-style. Written with the
// refusal, by the shim, as one line, and kept as the thread's last refusal.
void TraceReason(Trace* trace, uint64_t offset, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes one line now for damage the library worked around while the
// operation goes on: what kind (`kind`: kCorrupt for damaged data skipped,
// kTruncated for data missing at the end), where and what.
void TraceRepaired(Trace* trace, Status kind, uint64_t offset, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace pcd

#endif  // PCDLIB_CORE_TRACE_H_
