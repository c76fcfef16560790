// PCDLIB32: the library's ten operations in the C calling convention, each
// a thin check-and-delegate over pcd::Decoder, and the exports by name of
// pcdlib.h (the damage report, the metadata read, the thread's options and
// its last refusal, the counts, 64Base, the byte source for the next
// open, the 16-bit rendering of ycc24 rows). A handle is a number the
// library hands out for a heap object holding one Decoder, never the same
// number twice, so a handle kept after its file was closed is refused even
// when a later file's object takes the old one's address. A handle of pcdOpen64Base is for the
// 64Base calls only, which take no other. Nothing is shared between handles, so several threads may
// each use their own. Nothing here throws (the rule in core/status.h): running out of memory is the
// no-memory refusal. What is kept per thread (the damage report of the last file closed, the
// options, the last refusal, the sources for the next open) lives in shim/thread_state.h.
//
// An open (pcdOpen, pcdOpen64Base, pcdDescribe64Base, pcdReadMetadata,
// pcdReadHighlights, pcdDescribeOverview, pcdReadThumbnail) reads the file
// it is given by name, unless the calling thread has set a byte source for
// that very name (pcdSetNextSource): then it reads the host's bytes
// through the source's callback, and no file is opened. Likewise the 64Base
// opens read the extension's files through the host's opener when one was
// set for that name (pcdSetNextExtension). Every open takes the thread's
// sources away as it begins, whichever name it was given and however it
// ends, so a source serves one open at most and no refusal leaves one
// behind.
//
// Each open takes its output, highlight rendering and pixel kernels from
// the calling thread's options (pcdSetThreadOptions), and where they leave
// a choice to the environment, from the library's environment variables,
// read at that open: PCDLIB_OUTPUT, "rgb24" (the default; data format code
// 0, blue-green-red), "grey8" (code 10), "palette8" (code 13, the palette
// of platform/pcd_palette.h) or "ycc24" (the stored samples, for
// pcdRender16); PCDLIB_HIGHLIGHTS, "clip" (the default), "rolloff" or
// "auto" (core/highlights.h holds the list); any other value of either
// means its default, and is traced. PCDLIB_SIMD chooses the kernels: "off"
// the scalar ones, "sse2" SSE2 at most, anything else the best the
// processor has (see core/simd.h); the output is the same byte for byte.
//
// PCDLIB_TRACE, also read at every open, names a file to which each refusal
// of an operation on that open file, and each piece of damage worked around
// while reading it, adds a line (core/trace.h). A refusal for a handle that
// is not open belongs to no open file and is not traced, and a trace file
// that is the open file itself, by any name, gets no lines. Every refusal,
// traced or not, becomes the calling thread's last (pcdGetLastRefusal), in
// the trace's words.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "common/live_set.h"
#include "core/byte_sources.h"
#include "core/highlights.h"
#include "core/image_pac.h"
#include "core/overview.h"
#include "core/pack_info.h"
#include "core/pixel_kernels.h"
#include "core/render16.h"
#include "decoder/decoder.h"
#include "decoder/rungs.h"
#include "decoder/thumbnail.h"
#include "pcdlib.h"
#include "platform/pcd_library.h"
#include "platform/win32_api.h"
#include "residual/extension.h"
#include "residual/extension_files.h"
#include "shim/host_source.h"
#include "shim/thread_state.h"

namespace {

// Statuses: 0 is success; a refusal carries the decoder's reason in the low
// byte so that it can be told apart in a debugger.
constexpr PcdStatus kOk = 0;
constexpr PcdStatus kRefusedBase = 0x100;
constexpr PcdStatus kBadHandle = kRefusedBase | 0x80;

PcdStatus FromStatus(pcd::Status status) {
  return pcd::Ok(status) ? kOk : kRefusedBase | static_cast<PcdStatus>(status);
}

// Copies the text `from` into `to` (`bytes` long), cut to fit, NUL-ended.
void CopyText(const char* from, char* to, size_t bytes) {
  const size_t n = std::min(strlen(from), bytes - 1);
  memcpy(to, from, n);
  to[n] = '\0';
}

// Makes a refusal the calling thread's last: `operation` returned `status`
// (whose trace name is `statusName`) for `reason`, about byte `offset` of
// the file (pcd::kNoOffset: no place in it).
void KeepRefusal(const char* operation, PcdStatus status, const char* statusName, uint64_t offset,
                 const char* reason) {
  PcdRefusal refusal;
  memset(&refusal, 0, sizeof refusal);
  refusal.structBytes = sizeof refusal;
  refusal.status = status;
  if (offset != pcd::kNoOffset) {
    refusal.hasOffset = 1;
    refusal.offsetLow = static_cast<uint32_t>(offset);
    refusal.offsetHigh = static_cast<uint32_t>(offset >> 32);
  }
  CopyText(operation, refusal.operation, sizeof refusal.operation);
  CopyText(statusName, refusal.statusName, sizeof refusal.statusName);
  CopyText(reason, refusal.reason, sizeof refusal.reason);
  StoreThreadRefusal(refusal);
}

// A refusal that belongs to no open file: kept as the thread's last, not
// traced. The reason is printf-style.
PcdStatus RefuseOutsideFile(const char* operation, pcd::Status status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
PcdStatus RefuseOutsideFile(const char* operation, pcd::Status status, const char* format, ...) {
  char reason[sizeof(PcdRefusal::reason)];
  va_list args;
  va_start(args, format);
  vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  reason[sizeof reason - 1] = '\0';
  KeepRefusal(operation, FromStatus(status), pcd::StatusName(status), pcd::kNoOffset, reason);
  return FromStatus(status);
}

// The refusal of an operation on a named file that could not be opened.
PcdStatus RefuseUnopened(const char* operation, pcd::Status status) {
  return status == pcd::Status::kIoError
             ? RefuseOutsideFile(operation, status, "cannot be opened as a regular file")
             : RefuseOutsideFile(operation, status, "out of memory");
}

// The refusal of an operation on a named file for `status`, in the words
// `reasons` (a trace that writes no file) kept.
PcdStatus RefuseWithReasons(const char* operation, pcd::Status status, const pcd::Trace& reasons) {
  uint64_t offset;
  const char* reason = reasons.Reason(status, &offset);
  KeepRefusal(operation, FromStatus(status), pcd::StatusName(status), offset, reason);
  return FromStatus(status);
}

// The refusal of a handle that is not open.
PcdStatus BadHandle(const char* operation) {
  KeepRefusal(operation, kBadHandle, "BadHandle", pcd::kNoOffset,
              "the handle names nothing the library has open");
  return kBadHandle;
}

// The trace is declared first, so that it outlives the decoder that
// reports to it.
struct PcdFile {
  pcd::Trace trace;
  std::unique_ptr<pcd::Decoder> decoder;
  bool at64Base = false;  // opened by pcdOpen64Base, for its calls alone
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

// The open file `handle` names, its trace set to `operation`; null, with
// the refusal kept (BadHandle), when the handle is not open, or not open
// for these calls (`at64Base`: those of 64Base).
PcdFile* FromHandle(PcdHandle handle, const char* operation, bool at64Base = false) {
  PcdFile* file = static_cast<PcdFile*>(OpenFiles().Find(handle));
  if (file == nullptr || file->at64Base != at64Base) {
    BadHandle(operation);
    return nullptr;
  }
  file->trace.SetOperation(operation);
  return file;
}

// What an operation on `file` that ended in `status` returns; a refusal is
// kept as the thread's last and traced first.
PcdStatus Result(PcdFile* file, pcd::Status status) {
  if (!pcd::Ok(status)) {
    uint64_t offset;
    const char* reason = file->trace.Reason(status, &offset);
    KeepRefusal(file->trace.Operation(), FromStatus(status), pcd::StatusName(status), offset,
                reason);
    file->trace.Refused(status);
  }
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

// A host's codes are the places in the library's lists plus one, 0 leaving
// the choice to the environment.
static_assert(kPcdFromEnvironment == 0, "0 leaves a choice to the environment");
static_assert(kPcdOutputRgb24 == 1 + static_cast<int>(pcd::OutputFormat::kRgb24) &&
                  kPcdOutputGrey8 == 1 + static_cast<int>(pcd::OutputFormat::kGrey8) &&
                  kPcdOutputPalette8 == 1 + static_cast<int>(pcd::OutputFormat::kPalette8) &&
                  kPcdOutputYcc24 == 1 + static_cast<int>(pcd::OutputFormat::kYcc24),
              "output codes");
static_assert(kPcdHighlightsClip == 1 + static_cast<int>(pcd::Highlights::kClip) &&
                  kPcdHighlightsRolloff == 1 + static_cast<int>(pcd::Highlights::kRolloff) &&
                  kPcdHighlightsAuto == 1 + static_cast<int>(pcd::Highlights::kAuto),
              "highlight codes");
constexpr int32_t kKernelCodes = kPcdKernelsBest;

// What an open renders and runs on: the thread's options, and the
// environment where they leave a choice to it (an unknown value traced).
struct Choices {
  pcd::OutputFormat format;
  pcd::Highlights highlights;
  const pcd::PixelKernels* kernels;
};

Choices ChoicesFor(const PcdOptions& options, pcd::Trace* trace) {
  Choices choices;
  bool known = true;
  if (options.output == kPcdFromEnvironment) {
    choices.format = pcd::ParseOutputFormat(getenv("PCDLIB_OUTPUT"), &known);
    if (!known) TraceUnknownSetting(trace, "PCDLIB_OUTPUT", pcd::kOutputFormatNames[0]);
  } else {
    choices.format = static_cast<pcd::OutputFormat>(options.output - 1);
  }
  if (options.highlights == kPcdFromEnvironment) {
    choices.highlights = pcd::ParseHighlights(getenv("PCDLIB_HIGHLIGHTS"), &known);
    if (!known) TraceUnknownSetting(trace, "PCDLIB_HIGHLIGHTS", pcd::kHighlightsNames[0]);
  } else {
    choices.highlights = static_cast<pcd::Highlights>(options.highlights - 1);
  }
  switch (options.kernels) {
    case kPcdKernelsScalar: choices.kernels = &pcd::KernelsFor(pcd::SimdLevel::kScalar); break;
    case kPcdKernelsSse2: choices.kernels = &pcd::KernelsFor(pcd::SimdLevel::kSse2); break;
    case kPcdKernelsBest: choices.kernels = &pcd::KernelsFor(pcd::DetectedSimdLevel()); break;
    default: choices.kernels = &pcd::DefaultKernels(); break;  // PCDLIB_SIMD
  }
  return choices;
}

// Why a record of a host's, `size` bytes, cannot be taken by a library that
// knows `known` of them (`takes`: "the options take"), into `why`; true when it can: a
// larger record is taken when the bytes this library does not know are
// zero (a later form whose additions are left unchosen).
bool CheckRecordSize(const void* record, uint32_t size, size_t known, const char* takes, char* why,
                     size_t whyBytes) {
  constexpr uint32_t kMostBytes = 4096;  // no form of a record comes near
  if (size < known || size > kMostBytes) {
    snprintf(why, whyBytes, "a record of %u bytes; %s %u", static_cast<unsigned>(size), takes,
             static_cast<unsigned>(known));
    return false;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(record);
  for (uint32_t i = static_cast<uint32_t>(known); i < size; ++i) {
    if (bytes[i] != 0) {
      snprintf(why, whyBytes, "byte %u of the record asks for a choice this library does not know",
               static_cast<unsigned>(i));
      return false;
    }
  }
  return true;
}

// Why a host's `options` cannot be taken, into `why`; true when they can.
bool CheckOptions(const PcdOptions* options, char* why, size_t whyBytes) {
  if (!CheckRecordSize(options, options->structBytes, sizeof(PcdOptions), "the options take", why,
                       whyBytes)) {
    return false;
  }
  const struct {
    const char* name;
    int32_t value, most;
  } fields[] = {
      {"output", options->output, pcd::kOutputFormatCount},
      {"highlights", options->highlights, pcd::kHighlightsCount},
      {"kernels", options->kernels, kKernelCodes},
  };
  for (const auto& f : fields) {
    if (f.value < 0 || f.value > f.most) {
      snprintf(why, whyBytes, "%s %d is none of 1-%d, nor 0 for the environment's", f.name,
               static_cast<int>(f.value), static_cast<int>(f.most));
      return false;
    }
  }
  return true;
}

// The 16-bit curve `render` asks for, into `*curve`; false with `why` when
// the record names none this library renders.
bool CurveFor(const PcdRender16* render, pcd::Curve16* curve, char* why, size_t whyBytes) {
  if (render == nullptr) {
    snprintf(why, whyBytes, "no record");
    return false;
  }
  if (!CheckRecordSize(render, render->structBytes, sizeof(PcdRender16), "the rendering takes", why,
                       whyBytes)) {
    return false;
  }
  if (render->samples != kPcdSamplesRgb && render->samples != kPcdSamplesGrey) {
    snprintf(why, whyBytes, "samples %d is neither %d (colour) nor %d (grey)",
             static_cast<int>(render->samples), static_cast<int>(kPcdSamplesRgb),
             static_cast<int>(kPcdSamplesGrey));
    return false;
  }
  if (render->highlights == kPcdHighlightsNone) {
    *curve = pcd::WholeCurve16();
    return true;
  }
  if (render->highlights < kPcdHighlightsClip || render->highlights > pcd::kHighlightsCount) {
    snprintf(why, whyBytes, "highlights %d is none of %d-%d, nor %d (none)",
             static_cast<int>(render->highlights), static_cast<int>(kPcdHighlightsClip),
             pcd::kHighlightsCount, static_cast<int>(kPcdHighlightsNone));
    return false;
  }
  const pcd::Highlights rendering = static_cast<pcd::Highlights>(render->highlights - 1);
  if (rendering == pcd::Highlights::kAuto &&
      (render->peak16 < 0 || render->peak16 > pcd::kNeutralTop16)) {
    snprintf(why, whyBytes, "auto needs the file's peak (0-%d, from pcdReadHighlights), not %d",
             static_cast<int>(pcd::kNeutralTop16), static_cast<int>(render->peak16));
    return false;
  }
  *curve = pcd::CurveOf(rendering, render->peak16);
  return true;
}

static_assert(kPcdLevel4Base == pcd::kLevel4Base && kPcdLevel16Base == pcd::kLevel16Base &&
                  kPcdResidualLevels == pcd::kLevel64Base,
              "the report's levels are the decoder's, 64Base after them");

// Appends `piece` to the report's words, "; " between pieces; what does not
// fit is cut.
void AddWords(PcdDamageReport* report, const char* piece) {
  const size_t used = strlen(report->words);
  snprintf(report->words + used, sizeof report->words - used, "%s%s", used > 0 ? "; " : "", piece);
}

// Adds what residual level `level` needed: "16Base: 1010 of 2048 rows
// rebuilt from 4Base, 1 damaged record skipped"; nothing when it needed
// nothing.
void AddLevelWords(PcdDamageReport* report, const char* level, const char* below, int rebuilt,
                   int rows, int dropped) {
  if (rebuilt <= 0 && dropped <= 0) return;
  char piece[128];  // at most about 90 characters
  int n = snprintf(piece, sizeof piece, "%s:", level);
  if (rebuilt > 0) {
    n += snprintf(piece + n, sizeof piece - n, " %d of %d rows rebuilt from %s", rebuilt, rows,
                  below);
  }
  if (dropped > 0) {
    snprintf(piece + n, sizeof piece - n, "%s %d damaged record%s skipped", rebuilt > 0 ? "," : "",
             dropped, dropped == 1 ? "" : "s");
  }
  AddWords(report, piece);
}

// The extension's files whose bits are set in `bits`, by name ("Y0002.ICR,
// C1_0001.ICR") when `extension` lists them, else how many.
void FileWords(const pcd::Extension* extension, uint32_t bits, char* out, size_t outBytes) {
  const int count = __builtin_popcount(bits);
  if (extension == nullptr) {
    snprintf(out, outBytes, "%d file%s", count, count == 1 ? "" : "s");
    return;
  }
  size_t used = 0;
  out[0] = '\0';
  for (int k = 0; k < extension->FileCount() && used < outBytes; ++k) {
    if ((bits & (1u << k)) == 0) continue;
    const int n =
        snprintf(out + used, outBytes - used, "%s%s", used > 0 ? ", " : "", extension->FileName(k));
    if (n > 0) used += static_cast<size_t>(n);
  }
}

// Fills the plain levels' fields of `report` from `plain`, and says them:
// per level with sectors of zeros "Base: 3 sectors of zeros at
// 0x34000-0x35800, 6 rows rebuilt from Base/4" (with several runs, how many
// and the first); where a cut file ends, "the file ends at byte 500000,
// inside Base (768 x 512); it holds Base/16 and Base/4".
void DescribePlainDamage(PcdDamageReport* report, const pcd::PlainDamage& plain) {
  static const char* const kBelow[pcd::kPlainLevelCount] = {"Base/4", "Base/16", "Base/4"};
  char piece[160];
  bool first = true;
  for (int level = pcd::kBase16; level <= pcd::kBase; ++level) {
    const pcd::PlainLevel l = static_cast<pcd::PlainLevel>(level);
    const pcd::PlainLevelGeometry g = pcd::GetPlainLevelGeometry(l);
    const int begin = g.firstSector;
    const int end = static_cast<int>(pcd::PlainLevelEnd(l) / pcd::kSectorBytes);
    int sectors = 0, runs = 0, firstRun = -1, firstRunEnd = -1;
    for (int s = begin; s < end; ++s) {
      if (!plain.zeroSectors[s]) continue;
      ++sectors;
      if (s == begin || !plain.zeroSectors[s - 1]) {
        ++runs;
        if (firstRun < 0) firstRun = s;
      }
      if (firstRun >= 0 && firstRunEnd < 0 && (s + 1 == end || !plain.zeroSectors[s + 1])) {
        firstRunEnd = s + 1;
      }
    }
    const int rebuilt = static_cast<int>(plain.rowsRebuilt[level].count());
    report->plainRowsRebuilt[level] = rebuilt;
    if (sectors == 0) continue;
    report->zeroSectors += sectors;
    report->zeroRuns += runs;
    report->zeroLevels |= 1u << level;
    const uint32_t from = static_cast<uint32_t>(firstRun) * pcd::kSectorBytes;
    const uint32_t to = static_cast<uint32_t>(firstRunEnd) * pcd::kSectorBytes;
    if (first) {
      report->zeroFirstByte = from;
      report->zeroEndByte = to;
      first = false;
    }
    int n = snprintf(piece, sizeof piece, "%s: %d sector%s of zeros", pcd::PlainLevelName(l),
                     sectors, sectors == 1 ? "" : "s");
    n += runs == 1 ? snprintf(piece + n, sizeof piece - n, " at 0x%X-0x%X", from, to)
                   : snprintf(piece + n, sizeof piece - n, " in %d runs, the first at 0x%X-0x%X",
                              runs, from, to);
    if (rebuilt > 0) {
      snprintf(piece + n, sizeof piece - n, ", %d row%s rebuilt from %s", rebuilt,
               rebuilt == 1 ? "" : "s", kBelow[level]);
    }
    AddWords(report, piece);
  }
  report->plainLevelsWhole = plain.levelsWhole;
  if (plain.endsAt == 0) return;
  report->endsInPlainLevelsAt = static_cast<uint32_t>(plain.endsAt);
  int lost = pcd::kBase16;
  while (lost < pcd::kBase && (plain.levelsWhole & (1u << lost)) != 0) ++lost;
  const pcd::PlainLevelGeometry g = pcd::GetPlainLevelGeometry(static_cast<pcd::PlainLevel>(lost));
  snprintf(piece, sizeof piece, "the file ends at byte %llu, inside %s (%d x %d); it holds %s",
           static_cast<unsigned long long>(plain.endsAt),
           pcd::PlainLevelName(static_cast<pcd::PlainLevel>(lost)), g.width, g.height,
           lost == pcd::kBase ? "Base/16 and Base/4" : "Base/16");
  AddWords(report, piece);
}

// Puts the report's counts into words, the one way the library says them;
// the files of `extension` (may be null) by their names.
void DescribeDamage(PcdDamageReport* report, const pcd::Extension* extension,
                    const pcd::PlainDamage& plain) {
  static const char* const kLevel[kPcdResidualLevels] = {"4Base", "16Base"};
  static const char* const kBelow[kPcdResidualLevels] = {"Base", "4Base"};
  constexpr int kLowestResidualRung = 4;
  report->words[0] = '\0';
  char piece[160];
  DescribePlainDamage(report, plain);
  // A file cut inside its plain levels has lost every level above: that is
  // said once, by where it ends.
  const bool cut = report->endsInPlainLevelsAt != 0;
  for (int level = 0; level < kPcdResidualLevels && !cut; ++level) {
    AddLevelWords(report, kLevel[level], kBelow[level], report->rowsRebuilt[level],
                  report->rowsInLevel[level], report->recordsDropped[level]);
    if ((report->levelsWithheld & (1u << level)) != 0) {
      const int rung = kLowestResidualRung + level;
      snprintf(piece, sizeof piece, "%s (%d x %d) claimed by the file but unreadable",
               kLevel[level], static_cast<int>(PcdRungWidth(rung)),
               static_cast<int>(PcdRungHeight(rung)));
      AddWords(report, piece);
    }
  }
  AddLevelWords(report, "64Base", "16Base", report->rowsRebuilt64Base, report->rows64Base,
                report->recordsDropped64Base);
  char files[96];
  if (report->filesMissing != 0) {
    FileWords(extension, report->filesMissing, files, sizeof files);
    snprintf(piece, sizeof piece, "64Base: %s missing", files);
    AddWords(report, piece);
  }
  if (report->filesCut != 0) {
    FileWords(extension, report->filesCut, files, sizeof files);
    snprintf(piece, sizeof piece, "64Base: %s cut short", files);
    AddWords(report, piece);
  }
  if (report->pointersPastFile > 0) {
    snprintf(piece, sizeof piece, "64Base: %d record pointer%s past the end of the file or to none",
             report->pointersPastFile, report->pointersPastFile == 1 ? "" : "s");
    AddWords(report, piece);
  }
  if (report->endedEarly != 0 && !cut) {
    AddWords(report, "the file ends before the data it announces");
  }
}

PcdDamageReport ReportOf(const pcd::ResidualDamage& damage, const pcd::Extension* extension) {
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
  const pcd::ResidualDamage::Level& l64 = damage.levels[pcd::kLevel64Base];
  report.rows64Base = l64.height;
  report.rowsRebuilt64Base = static_cast<int32_t>(l64.rebuilt.count());
  report.recordsDropped64Base = l64.recordsDropped;
  report.pointersPastFile = damage.pointersPastFile;
  report.filesMissing = damage.filesMissing;
  report.filesCut = damage.filesCut;
  DescribeDamage(&report, extension, damage.plain);
  return report;
}

// Traces, at close, what the file needed repairing while it was read, in
// the words of its damage report (what the host is told): nothing when no
// row had to be rebuilt, no record was dropped and the data did not end
// early. A level withheld alone was traced when it was selected.
void TraceReport(pcd::Trace* trace, const PcdDamageReport& report) {
  bool repaired = report.endedEarly != 0 || report.rowsRebuilt64Base > 0 ||
                  report.recordsDropped64Base > 0 || report.pointersPastFile > 0 ||
                  report.filesMissing != 0 || report.filesCut != 0 || report.zeroSectors > 0 ||
                  report.endsInPlainLevelsAt != 0;
  for (int level = 0; level < kPcdResidualLevels; ++level) {
    repaired = repaired || report.rowsRebuilt[level] > 0 || report.recordsDropped[level] > 0;
  }
  if (!repaired) return;
  pcd::TraceRepaired(trace,
                     report.endedEarly != 0 || report.endsInPlainLevelsAt != 0
                         ? pcd::Status::kTruncated
                         : pcd::Status::kCorrupt,
                     pcd::kNoOffset, "the file needed: %s", report.words);
}

// Copies a record the library filled into the caller's, all but its size
// field, which stays what the caller set: the first `bytes` of it (the
// caller's size, when it is one the record had before it grew).
template <typename Record>
void CopyRecord(const Record& from, Record* to, size_t bytes = sizeof(Record)) {
  static_assert(offsetof(Record, structBytes) == 0, "the size comes first");
  if (bytes > sizeof from) bytes = sizeof from;
  memcpy(reinterpret_cast<uint8_t*>(to) + sizeof from.structBytes,
         reinterpret_cast<const uint8_t*>(&from) + sizeof from.structBytes,
         bytes - sizeof from.structBytes);
}

// What the calling thread set for the open it begins now, taken away from
// the thread: each source set for this open's name.
struct NextSources {
  bool hasBytes = false;
  PcdByteSource bytes = {};
  bool hasExtension = false;
  PcdExtensionSource extension = {};
};

NextSources TakeNextSources(const char* fileName) {
  NextSources next;
  next.hasBytes = TakeThreadSource(fileName, &next.bytes);
  next.hasExtension = TakeThreadExtension(fileName, &next.extension);
  return next;
}

// The bytes `fileName` names: the host's when it set a source for this
// name (pcdSetNextSource), else the file of that name, whose identity goes
// to `identity`.
std::unique_ptr<pcd::ByteSource> OpenNamed(const char* fileName, const NextSources& next,
                                           pcd::Status* status,
                                           pcd::FileIdentity* identity = nullptr) {
  if (next.hasBytes) {
    std::unique_ptr<pcd::ByteSource> source = MakeHostSource(next.bytes);
    *status = source ? pcd::Status::kOk : pcd::Status::kNoMemory;
    return source;
  }
  return pcd::OpenFileSource(fileName, status, identity);
}

// For an export that reads a named file and is done with it: opens the
// bytes `fileName` names (OpenNamed) and runs `read(source, reasons)` on
// them, `reasons` a trace that writes no file and only keeps the reason.
// The refusal for a file that cannot be opened, or for the status `read`
// returns when it is not success, in the words it traced.
template <typename Read>
PcdStatus ReadNamed(const char* operation, const char* fileName, const NextSources& next,
                    Read read) {
  pcd::Status status = pcd::Status::kOk;
  std::unique_ptr<pcd::ByteSource> source = OpenNamed(fileName, next, &status);
  if (!source) return RefuseUnopened(operation, status);
  pcd::Trace reasons;
  reasons.SetOperation(operation);
  status = read(std::move(source), &reasons);
  if (!pcd::Ok(status)) return RefuseWithReasons(operation, status, reasons);
  return kOk;
}

// A new file's state, its trace started for `fileName` and set to
// `operation`; null when there is no memory for it.
std::unique_ptr<PcdFile> NewFile(const char* fileName, const char* operation) {
  std::unique_ptr<PcdFile> file(new (std::nothrow) PcdFile());
  if (!file) return nullptr;
  file->trace.Start(getenv("PCDLIB_TRACE"), fileName);
  file->trace.SetOperation(operation);
  return file;
}

// Opens the Image Pac `fileName` into `file`, rendered as the thread's
// options and the environment say; a refusal is kept and traced.
PcdStatus OpenDecoder(PcdFile* file, const char* fileName, const NextSources& next) {
  pcd::Status status = pcd::Status::kOk;
  pcd::FileIdentity identity;
  std::unique_ptr<pcd::ByteSource> source = OpenNamed(fileName, next, &status, &identity);
  if (!source) {
    return status == pcd::Status::kIoError
               ? Refuse(file, status, "cannot be opened as a regular file")
               : Result(file, status);
  }
  file->trace.SetSubject(identity);
  const Choices choices = ChoicesFor(LoadThreadOptions(), &file->trace);
  file->decoder = pcd::Decoder::Open(std::move(source), choices.format, choices.highlights, &status,
                                     &file->trace, *choices.kernels);
  return file->decoder ? kOk : Result(file, status);
}

// Gives `file` to the caller as a new handle.
PcdStatus HandOut(std::unique_ptr<PcdFile> file, PcdHandle* handle) {
  const PcdHandle opened = OpenFiles().Add(file.get());
  if (opened == 0) return Result(file.get(), pcd::Status::kNoMemory);
  file.release();
  *handle = opened;
  return kOk;
}

// Closes the file `handle` names, if it is open for these calls
// (`at64Base`: those of 64Base): what it needed repairing becomes the
// thread's damage report, traced.
PcdStatus CloseFile(PcdHandle handle, const char* operation, bool at64Base) {
  PcdFile* file = static_cast<PcdFile*>(OpenFiles().Find(handle));
  if (file == nullptr || file->at64Base != at64Base || OpenFiles().Remove(handle) != file) {
    return BadHandle(operation);
  }
  const PcdDamageReport report = ReportOf(file->decoder->Damage(), file->decoder->GetExtension());
  file->trace.SetOperation(operation);
  TraceReport(&file->trace, report);
  StoreThreadReport(report);
  delete file;
  return kOk;
}
// Attaches the extension of the Image Pac `fileName` to `file`'s decoder
// and puts 64Base in force; its files are the host's when it set an
// extension source for this name. A refusal is traced; why there is no 64Base
// goes to `problem` (`problemBytes`) as well, the descriptor's path (as
// opened, or the first looked for) to `descriptor` and its size, when it
// opens, to `*infoBytes` (else 0).
pcd::Status Open64Base(PcdFile* file, const char* fileName, const NextSources& next,
                       char* descriptor, size_t descriptorBytes, char* problem, size_t problemBytes,
                       uint32_t* infoBytes) {
  *infoBytes = 0;
  pcd::Status status = pcd::Status::kOk;
  std::unique_ptr<pcd::PathOpener> opener;
  if (next.hasExtension) {
    opener = MakeHostOpener(next.extension);
    if (!opener) {
      snprintf(problem, problemBytes, "out of memory");
      return pcd::Status::kNoMemory;
    }
  }
  std::unique_ptr<pcd::ExtensionFiles> files;
  std::unique_ptr<pcd::ByteSource> info = pcd::OpenExtensionDescriptor(
      fileName, &files, descriptor, descriptorBytes, &status, std::move(opener));
  if (!info) {
    if (status != pcd::Status::kNoMemory) {
      snprintf(problem, problemBytes, "no 64Base: %s cannot be opened",
               descriptor[0] != '\0' ? descriptor : "its extension's path");
    }
  } else {
    *infoBytes = static_cast<uint32_t>(std::min<uint64_t>(info->Size(), UINT32_MAX));
    pcd::ExtensionProblem why;
    std::unique_ptr<pcd::Extension> extension =
        pcd::Extension::Parse(info.get(), std::move(files), &status, &why);
    if (extension) {
      file->decoder->AttachExtension(std::move(extension));
      status = file->decoder->SelectRung(pcd::k64BaseRung);
      if (status == pcd::Status::kNotHeld) {
        snprintf(problem, problemBytes,
                 "no 64Base: the Image Pac does not hold 16Base, which 64Base is built on");
      }
    } else if (status != pcd::Status::kNoMemory) {
      if (why.at != ~uint64_t{0}) {
        snprintf(problem, problemBytes, "no 64Base: %s (INFO.IC byte %llu)", why.text,
                 static_cast<unsigned long long>(why.at));
      } else {
        snprintf(problem, problemBytes, "no 64Base: %s", why.text);
      }
      status = pcd::Status::kNotHeld;
    }
  }
  if (status == pcd::Status::kNoMemory) snprintf(problem, problemBytes, "out of memory");
  if (!pcd::Ok(status) && problem[0] != '\0') {
    pcd::TraceReason(&file->trace, pcd::kNoOffset, "%s", problem);
  }
  return status;
}

// What `decoder`'s extension lists and what of it is there, into `info`.
void DescribeExtension(const pcd::Extension& extension, const pcd::ResidualDamage& damage,
                       Pcd64BaseInfo* info) {
  info->layers = extension.Layers();
  info->fileCount = extension.FileCount();
  for (int i = 0; i < extension.Layers(); ++i) {
    const pcd::ExtensionLayer& l = extension.Layer(i);
    info->layer[i] = {l.width, l.height, l.columnOffset, l.sequenceLength,
                      static_cast<int32_t>(l.records)};
    for (uint32_t e = 0; e < extension.HeldPointers(i); ++e) {
      const pcd::ExtensionPointer p = extension.Pointer(i, e);
      if (p.file != pcd::kNoExtensionFile) ++info->file[p.file].records;
    }
  }
  for (int k = 0; k < extension.FileCount(); ++k) {
    Pcd64BaseFile& f = info->file[k];
    snprintf(f.name, sizeof f.name, "%s", extension.FileName(k));
    f.listedBytes = extension.ListedBytes(k);
    pcd::Status status = pcd::Status::kOk;
    std::unique_ptr<pcd::ByteSource> source =
        extension.Files()->Open(extension.FileName(k), &status);
    f.present = source ? 1 : 0;
    f.bytes = source ? static_cast<uint32_t>(std::min<uint64_t>(source->Size(), UINT32_MAX)) : 0;
  }
  info->pointersPastFile = damage.pointersPastFile;
  info->filesMissing = damage.filesMissing;
  info->filesCut = damage.filesCut;
}

// Sets (or with a null `source` clears) one of the thread's sources for its
// next open of `fileName`: the same checks and words for both kinds.
template <typename Record>
PcdStatus SetNext(const char* operation, const char* fileName, const Record* source,
                  bool (*check)(const Record*, const char**),
                  bool (*store)(const char*, const Record&), void (*clear)()) {
  if (source == nullptr) {
    clear();
    return kOk;
  }
  const char* why = nullptr;
  if (fileName == nullptr || fileName[0] == '\0') {
    why = "no file name";
  } else if (strlen(fileName) >= kPcdSourceNameBytes) {
    why = "a file name too long for a source";
  } else {
    check(source, &why);
  }
  if (why != nullptr) {
    clear();
    return RefuseOutsideFile(operation, pcd::Status::kBadArgument, "%s", why);
  }
  if (!store(fileName, *source)) {
    return RefuseOutsideFile(operation, pcd::Status::kNoMemory,
                             "out of memory for the thread's record");
  }
  return kOk;
}

}  // namespace

extern "C" {

PcdStatus FLT_CDECL pcdOpen(const char* fileName, PcdHandle* handle) {
  const NextSources next = TakeNextSources(fileName);
  std::unique_ptr<PcdFile> file = NewFile(fileName, "open");
  if (!file) return RefuseOutsideFile("open", pcd::Status::kNoMemory, "out of memory");
  if (handle == nullptr) {
    return Refuse(file.get(), pcd::Status::kBadArgument, "no place for the handle");
  }
  const PcdStatus status = OpenDecoder(file.get(), fileName, next);
  if (status != kOk) return status;
  return HandOut(std::move(file), handle);
}

PcdStatus FLT_CDECL pcdClose(PcdHandle handle) { return CloseFile(handle, "close", false); }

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
  if (image == nullptr || !WholeImages().Remove(image)) return BadHandle("release whole image");
  GlobalFree(image);
  return kOk;
}

PcdStatus FLT_CDECL pcdGetDamageReport(PcdDamageReport* report) {
  constexpr char kOperation[] = "get damage report";
  if (report == nullptr || (report->structBytes != kPcdDamageReportFirstBytes &&
                            report->structBytes != kPcdDamageReportWordlessBytes &&
                            report->structBytes != kPcdDamageReportResidualBytes &&
                            report->structBytes < sizeof(PcdDamageReport))) {
    return RefuseOutsideFile(kOperation, pcd::Status::kBadArgument,
                             "no record, or one shorter than the report");
  }
  PcdDamageReport mine;
  if (!LoadThreadReport(&mine)) {
    return RefuseOutsideFile(kOperation, pcd::Status::kNoMemory,
                             "the thread's report was lost for want of memory");
  }
  CopyRecord(mine, report, report->structBytes);
  return kOk;
}

PcdStatus FLT_CDECL pcdReadMetadata(const char* fileName, PcdMetadata* metadata) {
  constexpr char kOperation[] = "read metadata";
  const NextSources next = TakeNextSources(fileName);
  if (metadata == nullptr || (metadata->structBytes != kPcdMetadataFirstBytes &&
                              metadata->structBytes < sizeof(PcdMetadata))) {
    return RefuseOutsideFile(kOperation, pcd::Status::kBadArgument,
                             "no record, or one shorter than the metadata");
  }
  return ReadNamed(kOperation, fileName, next,
                   [metadata](std::unique_ptr<pcd::ByteSource> source, pcd::Trace* reasons) {
                     PcdMetadata read;
                     const pcd::Status status = pcd::ReadPackInfo(source.get(), &read, reasons);
                     if (pcd::Ok(status)) CopyRecord(read, metadata, metadata->structBytes);
                     return status;
                   });
}

PcdStatus FLT_CDECL pcdReadHighlights(const char* fileName, int32_t highlights,
                                      PcdHighlights* facts) {
  constexpr char kOperation[] = "read highlights";
  const NextSources next = TakeNextSources(fileName);
  if (facts == nullptr || facts->structBytes < sizeof(PcdHighlights)) {
    return RefuseOutsideFile(kOperation, pcd::Status::kBadArgument,
                             "no record, or one shorter than the highlights");
  }
  if (highlights < kPcdFromEnvironment || highlights > pcd::kHighlightsCount) {
    return RefuseOutsideFile(kOperation, pcd::Status::kBadArgument,
                             "highlights %d is none of 1-%d, nor 0 for the environment's",
                             static_cast<int>(highlights), pcd::kHighlightsCount);
  }
  return ReadNamed(
      kOperation, fileName, next,
      [highlights, facts](std::unique_ptr<pcd::ByteSource> source, pcd::Trace* reasons) {
        // The rendering an open on this thread would take, unless one is named.
        PcdOptions options = LoadThreadOptions();
        if (highlights != kPcdFromEnvironment) options.highlights = highlights;
        const Choices choices = ChoicesFor(options, reasons);
        const pcd::Highlights rendering = choices.highlights;
        pcd::Status status = pcd::Status::kOk;
        int32_t peak16 = 0;
        std::unique_ptr<pcd::ImagePac> pac =
            pcd::ImagePac::Open(std::move(source), &status, reasons);
        std::unique_ptr<pcd::YccSource> base;
        // Base, or the largest plain level a cut file holds, as an open reads it.
        if (pac) {
          base = pac->OpenPlainLevel(pac->LargestHeld(), &status, nullptr, true,
                                     pcd::ImagePac::Reading::kOnePass);
        }
        if (base) status = pcd::MeasurePeak(base.get(), *choices.kernels, &peak16);
        if (!pcd::Ok(status)) return status;
        const pcd::HighlightFacts curve = pcd::FactsFor(rendering, peak16);
        PcdHighlights read;
        read.structBytes = sizeof read;
        read.highlights = 1 + static_cast<int32_t>(rendering);
        read.shoulder = curve.shoulder ? 1 : 0;
        read.knee16 = curve.knee16;
        read.white16 = curve.top16;
        read.peak16 = peak16;
        // v = floor(16 * 1.3584 Y): Y = v / 21.7344, to the nearest.
        read.peakLuma = (peak16 * 625 + 13584 / 2) / 13584;
        CopyRecord(read, facts);
        return status;
      });
}

PcdStatus FLT_CDECL pcdSetThreadOptions(const PcdOptions* options) {
  constexpr char kOperation[] = "set thread options";
  PcdOptions taken;
  memset(&taken, 0, sizeof taken);
  taken.structBytes = sizeof taken;
  if (options != nullptr) {
    char why[sizeof(PcdRefusal::reason)];
    if (!CheckOptions(options, why, sizeof why)) {
      return RefuseOutsideFile(kOperation, pcd::Status::kBadArgument, "%s", why);
    }
    memcpy(&taken, options, sizeof taken);
    taken.structBytes = sizeof taken;
  }
  if (!StoreThreadOptions(taken)) {
    return RefuseOutsideFile(kOperation, pcd::Status::kNoMemory,
                             "out of memory for the thread's record");
  }
  return kOk;
}

PcdStatus FLT_CDECL pcdGetLastRefusal(PcdRefusal* refusal) {
  // Its own refusals are not kept: they would hide the one asked about.
  if (refusal == nullptr || refusal->structBytes < sizeof(PcdRefusal)) {
    return FromStatus(pcd::Status::kBadArgument);
  }
  PcdRefusal mine;
  if (!LoadThreadRefusal(&mine)) return FromStatus(pcd::Status::kNoMemory);
  CopyRecord(mine, refusal);
  return kOk;
}

PcdStatus FLT_CDECL pcdRender16(const PcdRender16* render, const uint8_t* ycc, int32_t pixels,
                                uint16_t* out) {
  constexpr char kOperation[] = "render 16 bits";
  char why[sizeof(PcdRefusal::reason)];
  pcd::Curve16 curve;
  if (!CurveFor(render, &curve, why, sizeof why)) {
    return RefuseOutsideFile(kOperation, pcd::Status::kBadArgument, "%s", why);
  }
  if (pixels < 0) {
    return RefuseOutsideFile(kOperation, pcd::Status::kBadArgument, "a row of %d pixels",
                             static_cast<int>(pixels));
  }
  if (pixels > 0 && (ycc == nullptr || out == nullptr)) {
    return RefuseOutsideFile(kOperation, pcd::Status::kBadArgument,
                             "no row, or no place for its samples");
  }
  if (render->samples == kPcdSamplesRgb) {
    pcd::YccToRgb16(ycc, pixels, curve, out);
  } else {
    pcd::YccToGrey16(ycc, pixels, curve, out);
  }
  return kOk;
}

PcdStatus FLT_CDECL pcdGetCounts(PcdCounts* counts) {
  if (counts == nullptr || counts->structBytes < sizeof(PcdCounts)) {
    return RefuseOutsideFile("get counts", pcd::Status::kBadArgument,
                             "no record, or one shorter than the counts");
  }
  PcdCounts now;
  now.structBytes = sizeof now;
  now.openFiles = static_cast<int32_t>(OpenFiles().Count());
  now.wholeImages = static_cast<int32_t>(WholeImages().Count());
  now.threadRecords = ThreadRecordCount();
  CopyRecord(now, counts);
  return kOk;
}

PcdStatus FLT_CDECL pcdDescribe64Base(const char* fileName, Pcd64BaseInfo* info) {
  constexpr char kOperation[] = "describe 64Base";
  const NextSources next = TakeNextSources(fileName);
  if (info == nullptr || info->structBytes < sizeof(Pcd64BaseInfo)) {
    return RefuseOutsideFile(kOperation, pcd::Status::kBadArgument,
                             "no record, or one shorter than the description");
  }
  std::unique_ptr<PcdFile> file = NewFile(fileName, kOperation);
  if (!file) return RefuseOutsideFile(kOperation, pcd::Status::kNoMemory, "out of memory");
  const PcdStatus opened = OpenDecoder(file.get(), fileName, next);
  if (opened != kOk) return opened;
  Pcd64BaseInfo described;
  memset(&described, 0, sizeof described);
  const pcd::Status status =
      Open64Base(file.get(), fileName, next, described.descriptor, sizeof described.descriptor,
                 described.problem, sizeof described.problem, &described.descriptorBytes);
  if (status == pcd::Status::kNoMemory) return Result(file.get(), status);
  const pcd::Decoder& decoder = *file->decoder;
  described.orientation = decoder.FileOrientation();
  if (decoder.GetExtension() != nullptr) {
    DescribeExtension(*decoder.GetExtension(), decoder.Damage(), &described);
  }
  if (pcd::Ok(status)) {
    described.held = 1;
    described.width = decoder.Width();
    described.height = decoder.Height();
  }
  CopyRecord(described, info);
  return kOk;
}

PcdStatus FLT_CDECL pcdOpen64Base(const char* fileName, PcdHandle* handle,
                                  Pcd64BasePicture* picture) {
  const NextSources next = TakeNextSources(fileName);
  std::unique_ptr<PcdFile> file = NewFile(fileName, "open 64Base");
  if (!file) return RefuseOutsideFile("open 64Base", pcd::Status::kNoMemory, "out of memory");
  file->at64Base = true;
  if (handle == nullptr) {
    return Refuse(file.get(), pcd::Status::kBadArgument, "no place for the handle");
  }
  if (picture == nullptr || picture->structBytes < sizeof(Pcd64BasePicture)) {
    return Refuse(file.get(), pcd::Status::kBadArgument, "no place for the picture's facts");
  }
  const PcdStatus opened = OpenDecoder(file.get(), fileName, next);
  if (opened != kOk) return opened;
  char descriptor[260] = "";
  char problem[160] = "";
  uint32_t descriptorBytes = 0;
  const pcd::Status status = Open64Base(file.get(), fileName, next, descriptor, sizeof descriptor,
                                        problem, sizeof problem, &descriptorBytes);
  if (!pcd::Ok(status)) return Result(file.get(), status);
  const pcd::Decoder& decoder = *file->decoder;
  Pcd64BasePicture facts;
  facts.structBytes = sizeof facts;
  facts.width = decoder.Width();
  facts.height = decoder.Height();
  facts.orientation = decoder.FileOrientation();
  facts.format = decoder.FormatCode();
  facts.bytesPerPixel = decoder.RowBytes() / decoder.Width();
  const PcdStatus result = HandOut(std::move(file), handle);
  if (result == kOk) CopyRecord(facts, picture);
  return result;
}

PcdStatus FLT_CDECL pcdRead64Base(PcdHandle handle, int32_t orientation, int32_t top,
                                  int32_t bottom, uint8_t* buffer, int32_t stride) {
  PcdFile* file = FromHandle(handle, "read 64Base", true);
  if (file == nullptr) return kBadHandle;
  return Result(file, file->decoder->ReadRows(orientation, top, bottom, buffer, stride));
}

PcdStatus FLT_CDECL pcdClose64Base(PcdHandle handle) {
  return CloseFile(handle, "close 64Base", true);
}

PcdStatus FLT_CDECL pcdSetNextSource(const char* fileName, const PcdByteSource* source) {
  return SetNext("set next source", fileName, source, CheckHostSource, StoreThreadSource,
                 ClearThreadSource);
}

PcdStatus FLT_CDECL pcdSetNextExtension(const char* fileName, const PcdExtensionSource* source) {
  return SetNext("set next extension", fileName, source, CheckHostOpener, StoreThreadExtension,
                 ClearThreadExtension);
}

PcdStatus FLT_CDECL pcdDescribeOverview(const char* fileName, PcdOverview* overview) {
  constexpr char kOperation[] = "describe overview";
  const NextSources next = TakeNextSources(fileName);
  if (overview == nullptr || overview->structBytes < sizeof(PcdOverview)) {
    return RefuseOutsideFile(kOperation, pcd::Status::kBadArgument,
                             "no record, or one shorter than the overview's");
  }
  pcd::Status status = pcd::Status::kOk;
  std::unique_ptr<pcd::ByteSource> source = OpenNamed(fileName, next, &status);
  if (!source) return RefuseUnopened(kOperation, status);
  pcd::Trace reasons;
  reasons.SetOperation(kOperation);
  std::unique_ptr<pcd::OverviewFacts> facts(new (std::nothrow) pcd::OverviewFacts());
  if (!facts) return RefuseOutsideFile(kOperation, pcd::Status::kNoMemory, "out of memory");
  status = pcd::ReadOverview(source.get(), facts.get(), &reasons);
  if (!pcd::Ok(status)) return RefuseWithReasons(kOperation, status, reasons);
  PcdOverview read;
  read.structBytes = sizeof read;
  read.stated = facts->stated;
  read.thumbnails = facts->held;
  read.width = PcdRungWidth(1);
  read.height = PcdRungHeight(1);
  CopyRecord(read, overview);
  return kOk;
}

PcdStatus FLT_CDECL pcdReadThumbnail(const char* fileName, int32_t index, PcdThumbnail* thumbnail,
                                     uint8_t* buffer, int32_t stride, uint32_t bufferBytes) {
  constexpr char kOperation[] = "read thumbnail";
  const NextSources next = TakeNextSources(fileName);
  if (thumbnail == nullptr || thumbnail->structBytes < sizeof(PcdThumbnail)) {
    return RefuseOutsideFile(kOperation, pcd::Status::kBadArgument,
                             "no record, or one shorter than the thumbnail's");
  }
  std::unique_ptr<PcdFile> file = NewFile(fileName, kOperation);
  if (!file) return RefuseOutsideFile(kOperation, pcd::Status::kNoMemory, "out of memory");
  pcd::Status status = pcd::Status::kOk;
  pcd::FileIdentity identity;
  std::unique_ptr<pcd::ByteSource> source = OpenNamed(fileName, next, &status, &identity);
  if (!source) {
    return status == pcd::Status::kIoError
               ? Refuse(file.get(), status, "cannot be opened as a regular file")
               : Result(file.get(), status);
  }
  file->trace.SetSubject(identity);
  const Choices choices = ChoicesFor(LoadThreadOptions(), &file->trace);
  // Which kind of file it is, by the overview's signature at its start.
  char signature[sizeof pcd::kOverviewSignature - 1] = {};
  const bool overview = source->ReadAt(0, signature, sizeof signature) == sizeof signature &&
                        memcmp(signature, pcd::kOverviewSignature, sizeof signature) == 0;
  std::unique_ptr<pcd::OverviewFacts> facts;
  PcdThumbnail read;
  read.structBytes = sizeof read;
  read.format = pcd::FormatCode(choices.format);
  read.bytesPerPixel = pcd::BytesPerPixel(choices.format);
  if (overview) {
    facts.reset(new (std::nothrow) pcd::OverviewFacts());
    if (!facts) return Result(file.get(), pcd::Status::kNoMemory);
    status = pcd::ReadOverview(source.get(), facts.get(), &file->trace);
    if (!pcd::Ok(status)) return Result(file.get(), status);
    if (index < 0 || index >= facts->held) {
      pcd::TraceReason(&file->trace, pcd::kNoOffset,
                       "thumbnail %d is not held: the overview holds %d whole (its header says %d)",
                       static_cast<int>(index), facts->held, facts->stated);
      return Result(file.get(), pcd::Status::kNotHeld);
    }
    const pcd::ThumbnailShape shape = pcd::ShapeOfThumbnail(*facts, index);
    read.width = shape.width;
    read.height = shape.height;
    read.orientation = shape.orientation;
  } else {
    file->decoder = pcd::Decoder::Open(std::move(source), choices.format, choices.highlights,
                                       &status, &file->trace, *choices.kernels);
    if (!file->decoder) return Result(file.get(), status);
    if (index != 0) {
      pcd::TraceReason(&file->trace, pcd::kNoOffset,
                       "an Image Pac has thumbnail 0 only (its Base/16 image), not %d",
                       static_cast<int>(index));
      return Result(file.get(), pcd::Status::kNotHeld);
    }
    status = file->decoder->SelectRung(1);
    if (!pcd::Ok(status)) return Result(file.get(), status);
    read.orientation = file->decoder->FileOrientation();
    const bool exchanges = PcdOrientationExchanges(read.orientation);
    read.width = exchanges ? PcdRungHeight(1) : PcdRungWidth(1);
    read.height = exchanges ? PcdRungWidth(1) : PcdRungHeight(1);
  }
  const uint64_t rowBytes = static_cast<uint64_t>(read.width) * read.bytesPerPixel;
  if (buffer == nullptr || stride < 0 || static_cast<uint64_t>(stride) < rowBytes ||
      bufferBytes < static_cast<uint64_t>(stride) * (read.height - 1) + rowBytes) {
    pcd::TraceReason(&file->trace, pcd::kNoOffset,
                     "no room for %d rows of %u bytes (buffer of %u bytes, stride %d)", read.height,
                     static_cast<unsigned>(rowBytes), static_cast<unsigned>(bufferBytes),
                     static_cast<int>(stride));
    return Result(file.get(), pcd::Status::kBadArgument);
  }
  if (overview) {
    status = pcd::RenderThumbnail(source.get(), *facts, index, choices.format, choices.highlights,
                                  *choices.kernels, &file->trace, buffer, stride);
  } else {
    status = file->decoder->ReadRows(read.orientation, 0, read.height, buffer, stride);
    const PcdDamageReport report = ReportOf(file->decoder->Damage(), file->decoder->GetExtension());
    TraceReport(&file->trace, report);
    StoreThreadReport(report);
  }
  if (!pcd::Ok(status)) return Result(file.get(), status);
  CopyRecord(read, thumbnail);
  return kOk;
}

}  // extern "C"
