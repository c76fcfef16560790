// PCDLIB32: the library's ten operations in the C calling convention, each
// a thin check-and-delegate over pcd::Decoder, and the two exports by name
// of pcdlib.h (the damage report and the metadata read). A handle is a
// number the library hands out for a heap object holding one Decoder, never
// the same number twice, so a handle kept after its file was closed is
// refused even when a later file's object takes the old one's address.
// Nothing is shared between handles, so several threads may each use their
// own. Nothing here throws
// (the rule in core/status.h): running out of memory is the no-memory
// refusal. Closing a file makes what it needed repairing the calling
// thread's damage report (shim/thread_report.h).
//
// The output is chosen per open by two environment variables: PCDLIB_OUTPUT,
// "rgb24" (the default; data format code 0, blue-green-red), "grey8" (code
// 10) or "palette8" (code 13, the palette of platform/pcd_palette.h); and
// PCDLIB_HIGHLIGHTS, "clip" (the default) or "rolloff" (core/output_stage.h).
// Any other value of either means its default, and is traced.
// PCDLIB_SIMD, read at every open too, chooses the pixel kernels: "off" the
// scalar ones, "sse2" SSE2 at most, anything else the best the processor
// has (see core/simd.h); the output is the same byte for byte.
//
// PCDLIB_TRACE, also read at every open, names a file to which each refusal
// of an operation on that open file, and each piece of damage worked around
// while reading it, adds a line (core/trace.h). A refusal for a handle that
// is not open belongs to no open file and is not traced, and a trace file
// that is the open file itself, by any name, gets no lines.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "common/live_set.h"
#include "core/byte_sources.h"
#include "core/pack_info.h"
#include "core/pixel_kernels.h"
#include "decoder/decoder.h"
#include "pcdlib.h"
#include "platform/pcd_library.h"
#include "platform/win32_api.h"
#include "shim/thread_report.h"

namespace {

// Statuses: 0 is success; a refusal carries the decoder's reason in the low
// byte so that it can be told apart in a debugger.
constexpr PcdStatus kOk = 0;
constexpr PcdStatus kRefusedBase = 0x100;
constexpr PcdStatus kBadHandle = kRefusedBase | 0x80;

PcdStatus FromStatus(pcd::Status status) {
  return pcd::Ok(status) ? kOk : kRefusedBase | static_cast<PcdStatus>(status);
}

// The trace is declared first, so that it outlives the decoder that
// reports to it.
struct PcdFile {
  pcd::Trace trace;
  std::unique_ptr<pcd::Decoder> decoder;
};

static_assert(sizeof(PcdHandle) == sizeof(uint32_t), "a handle is a 32-bit number");

// The files open now, by their handles, and the decoded whole images not
// yet released: every operation checks its handle here before using it. A
// whole image is a global memory handle, which the host locks itself, so
// the system chooses its value, and it may come back once released, like
// any block of memory.
struct OpenFileSet;
struct WholeImageSet;
common::HandleSet& OpenFiles() { return common::StaticLiveSet<OpenFileSet, common::HandleSet>(); }
common::LiveSet& WholeImages() { return common::StaticLiveSet<WholeImageSet>(); }

// The open file `handle` names, its trace set to `operation`; null when the
// handle is not open.
PcdFile* FromHandle(PcdHandle handle, const char* operation) {
  PcdFile* file = static_cast<PcdFile*>(OpenFiles().Find(handle));
  if (file != nullptr) file->trace.SetOperation(operation);
  return file;
}

// What an operation on `file` that ended in `status` returns; a refusal is
// traced first.
PcdStatus Result(PcdFile* file, pcd::Status status) {
  if (!pcd::Ok(status)) file->trace.Refused(status);
  return FromStatus(status);
}

// A refusal of the shim's own, for `reason`.
PcdStatus Refuse(PcdFile* file, pcd::Status status, const char* reason) {
  pcd::TraceReason(&file->trace, pcd::kNoOffset, "%s", reason);
  return Result(file, status);
}

// One of the three queries: what `answer` says of the open file `handle`
// names, written to `*out`; a null `out` has no place for `what`.
template <typename Answer>
PcdStatus Query(PcdHandle handle, const char* operation, const char* what, int32_t* out,
                Answer answer) {
  PcdFile* file = FromHandle(handle, operation);
  if (file == nullptr) return kBadHandle;
  if (out == nullptr) {
    pcd::TraceReason(&file->trace, pcd::kNoOffset, "no place for %s", what);
    return Result(file, pcd::Status::kBadArgument);
  }
  *out = answer(*file->decoder);
  return kOk;
}

// Traces a value of setting `name` that the library does not take, and
// the default it takes instead.
void TraceUnknownSetting(pcd::Trace* trace, const char* name, const char* fallback) {
  pcd::TraceRepaired(trace, pcd::Status::kBadArgument, pcd::kNoOffset,
                     "%s=%s is not a value it takes; %s is used", name, getenv(name), fallback);
}

static_assert(kPcdLevel4Base == 0 && kPcdLevel16Base == 1 &&
                  kPcdResidualLevels == pcd::kResidualLevelCount,
              "the report's levels are the decoder's");

PcdDamageReport ReportOf(const pcd::ResidualDamage& damage) {
  PcdDamageReport report;
  memset(&report, 0, sizeof report);
  report.structBytes = sizeof report;
  report.fileClosed = 1;
  for (int level = 0; level < kPcdResidualLevels; ++level) {
    const pcd::ResidualDamage::Level& l = damage.levels[level];
    report.rowsInLevel[level] = l.height;
    report.rowsRebuilt[level] = static_cast<int32_t>(l.rebuilt.count());
    report.recordsDropped[level] = l.recordsDropped;
  }
  report.levelsWithheld = damage.withheld;
  report.endedEarly = damage.endedEarly ? 1 : 0;
  return report;
}

// Traces, at close, what the file needed repairing while it was read, in
// the words of its damage report (what the host will be told): nothing when
// no row had to be rebuilt, no record was dropped and the data did not end
// early. A level withheld alone was traced when it was selected.
void TraceReport(pcd::Trace* trace, const PcdDamageReport& report) {
  bool repaired = report.endedEarly != 0;
  for (int level = 0; level < kPcdResidualLevels; ++level) {
    repaired = repaired || report.rowsRebuilt[level] > 0 || report.recordsDropped[level] > 0;
  }
  if (!repaired) return;
  static const char* const kLevel[kPcdResidualLevels] = {"4Base", "16Base"};
  static const char* const kBelow[kPcdResidualLevels] = {"Base", "4Base"};
  char text[160] = "";
  size_t used = 0;
  auto add = [&](const char* piece) {
    const int n = snprintf(text + used, sizeof text - used, "%s%s", used > 0 ? "; " : "", piece);
    if (n > 0) used = std::min(sizeof text - 1, used + static_cast<size_t>(n));
  };
  char piece[96];
  for (int level = 0; level < kPcdResidualLevels; ++level) {
    const int rebuilt = report.rowsRebuilt[level], dropped = report.recordsDropped[level];
    if (rebuilt > 0 || dropped > 0) {
      snprintf(piece, sizeof piece, "%s: %d of %d rows rebuilt from %s, %d record%s dropped",
               kLevel[level], rebuilt, report.rowsInLevel[level], kBelow[level], dropped,
               dropped == 1 ? "" : "s");
      add(piece);
    }
    if ((report.levelsWithheld & (1u << level)) != 0) {
      snprintf(piece, sizeof piece, "%s withheld", kLevel[level]);
      add(piece);
    }
  }
  if (report.endedEarly != 0) add("the file ends early");
  pcd::TraceRepaired(trace,
                     report.endedEarly != 0 ? pcd::Status::kTruncated : pcd::Status::kCorrupt,
                     pcd::kNoOffset, "the file needed: %s", text);
}

// Copies a record the library filled into the caller's, all but its size
// field, which stays what the caller set.
template <typename Record>
void CopyRecord(const Record& from, Record* to) {
  static_assert(offsetof(Record, structBytes) == 0, "the size comes first");
  memcpy(reinterpret_cast<uint8_t*>(to) + sizeof from.structBytes,
         reinterpret_cast<const uint8_t*>(&from) + sizeof from.structBytes,
         sizeof from - sizeof from.structBytes);
}

}  // namespace

extern "C" {

PcdStatus FLT_CDECL pcdOpen(const char* fileName, PcdHandle* handle) {
  std::unique_ptr<PcdFile> file(new (std::nothrow) PcdFile());
  if (!file) return FromStatus(pcd::Status::kNoMemory);
  file->trace.Start(getenv("PCDLIB_TRACE"), fileName);
  file->trace.SetOperation("open");
  if (handle == nullptr) {
    return Refuse(file.get(), pcd::Status::kBadArgument, "no place for the handle");
  }
  pcd::Status status = pcd::Status::kOk;
  pcd::FileIdentity identity;
  std::unique_ptr<pcd::ByteSource> source = pcd::OpenFileSource(fileName, &status, &identity);
  if (!source) {
    return status == pcd::Status::kIoError
               ? Refuse(file.get(), status, "cannot be opened as a regular file")
               : Result(file.get(), status);
  }
  file->trace.SetSubject(identity);
  bool known = true;
  const pcd::OutputFormat format = pcd::ParseOutputFormat(getenv("PCDLIB_OUTPUT"), &known);
  if (!known) TraceUnknownSetting(&file->trace, "PCDLIB_OUTPUT", "rgb24");
  const pcd::Highlights highlights = pcd::ParseHighlights(getenv("PCDLIB_HIGHLIGHTS"), &known);
  if (!known) TraceUnknownSetting(&file->trace, "PCDLIB_HIGHLIGHTS", "clip");
  // The kernels follow PCDLIB_SIMD, read here like the other settings.
  file->decoder = pcd::Decoder::Open(std::move(source), format, highlights, &status, &file->trace,
                                     pcd::DefaultKernels());
  if (!file->decoder) return Result(file.get(), status);
  const PcdHandle opened = OpenFiles().Add(file.get());
  if (opened == 0) return Result(file.get(), pcd::Status::kNoMemory);
  file.release();
  *handle = opened;
  return kOk;
}

PcdStatus FLT_CDECL pcdClose(PcdHandle handle) {
  PcdFile* file = static_cast<PcdFile*>(OpenFiles().Remove(handle));
  if (file == nullptr) return kBadHandle;
  const PcdDamageReport report = ReportOf(file->decoder->Damage());
  file->trace.SetOperation("close");
  TraceReport(&file->trace, report);
  StoreThreadReport(report);
  delete file;
  return kOk;
}

PcdStatus FLT_CDECL pcdSelectResolution(PcdHandle handle, int32_t resolution) {
  PcdFile* file = FromHandle(handle, "select resolution");
  if (file == nullptr) return kBadHandle;
  return Result(file, file->decoder->SelectRung(resolution));
}

PcdStatus FLT_CDECL pcdQueryResolution(PcdHandle handle, int32_t* resolution) {
  return Query(handle, "query resolution", "the resolution", resolution,
               [](const pcd::Decoder& d) { return int32_t{d.Rung()}; });
}

PcdStatus FLT_CDECL pcdQueryFormat(PcdHandle handle, int32_t* format) {
  return Query(handle, "query format", "the format", format,
               [](const pcd::Decoder& d) { return d.FormatCode(); });
}

PcdStatus FLT_CDECL pcdQueryOrientation(PcdHandle handle, int32_t* orientation) {
  return Query(handle, "query orientation", "the orientation", orientation,
               [](const pcd::Decoder& d) { return d.FileOrientation(); });
}

PcdStatus FLT_CDECL pcdSetOrientation(PcdHandle handle, int32_t orientation) {
  PcdFile* file = FromHandle(handle, "set orientation");
  if (file == nullptr) return kBadHandle;
  return Result(file, file->decoder->SetOrientation(orientation));
}

PcdStatus FLT_CDECL pcdReadBand(PcdHandle handle, BandRect* rect, uint8_t* buffer,
                                int32_t bytesPerRow) {
  PcdFile* file = FromHandle(handle, "read band");
  if (file == nullptr) return kBadHandle;
  if (rect == nullptr) return Refuse(file, pcd::Status::kBadArgument, "no rectangle");
  return Result(file, file->decoder->ReadBand(rect->top, rect->left, rect->bottom, rect->right,
                                              buffer, bytesPerRow));
}

PcdStatus FLT_CDECL pcdReadWholeImage(PcdHandle handle, BandRect* rect, PcdImageHandle* image) {
  PcdFile* file = FromHandle(handle, "read whole image");
  if (file == nullptr) return kBadHandle;
  if (rect == nullptr) return Refuse(file, pcd::Status::kBadArgument, "no rectangle");
  if (image == nullptr) return Refuse(file, pcd::Status::kBadArgument, "no place for the image");
  pcd::Decoder& decoder = *file->decoder;
  // The rectangle is checked before the block is sized from it.
  pcd::Status status =
      decoder.CheckWholeImageRect(rect->top, rect->left, rect->bottom, rect->right);
  if (!pcd::Ok(status)) return Result(file, status);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, decoder.WholeImageBytes());
  if (memory == nullptr) {
    return Refuse(file, pcd::Status::kNoMemory, "no global memory block for the whole image");
  }
  uint8_t* bytes = static_cast<uint8_t*>(GlobalLock(memory));
  status = pcd::Status::kNoMemory;
  if (bytes != nullptr) {
    status = decoder.ReadWholeImage(rect->top, rect->left, rect->bottom, rect->right, bytes);
    GlobalUnlock(memory);
  }
  if (pcd::Ok(status) && !WholeImages().Add(memory)) status = pcd::Status::kNoMemory;
  if (!pcd::Ok(status)) {
    GlobalFree(memory);
    return Result(file, status);
  }
  *image = memory;
  return kOk;
}

PcdStatus FLT_CDECL pcdReleaseWholeImage(PcdImageHandle image) {
  if (image == nullptr || !WholeImages().Remove(image)) return kBadHandle;
  GlobalFree(image);
  return kOk;
}

PcdStatus FLT_CDECL pcdGetDamageReport(PcdDamageReport* report) {
  if (report == nullptr || report->structBytes < sizeof(PcdDamageReport)) {
    return FromStatus(pcd::Status::kBadArgument);
  }
  PcdDamageReport mine;
  if (!LoadThreadReport(&mine)) return FromStatus(pcd::Status::kNoMemory);
  CopyRecord(mine, report);
  return kOk;
}

PcdStatus FLT_CDECL pcdReadMetadata(const char* fileName, PcdMetadata* metadata) {
  if (metadata == nullptr || metadata->structBytes < sizeof(PcdMetadata)) {
    return FromStatus(pcd::Status::kBadArgument);
  }
  pcd::Status status = pcd::Status::kOk;
  std::unique_ptr<pcd::ByteSource> source = pcd::OpenFileSource(fileName, &status);
  if (!source) return FromStatus(status);
  PcdMetadata read;
  status = pcd::ReadPackInfo(source.get(), &read);
  if (!pcd::Ok(status)) return FromStatus(status);
  CopyRecord(read, metadata);
  return kOk;
}

}  // extern "C"
