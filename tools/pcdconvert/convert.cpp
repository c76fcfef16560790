// Colour order. Our Photo CD library delivers 24-bit rows in the order blue,
// green, red, as device-independent bitmaps hold them. The host enters the
// load with BitmapDesc.colorOrder -1 ("no preference"), so the loader sets
// its default: 1 for images deeper than 8 bits, 0 otherwise; the picture
// then reads the code the bitmap ends with (picture.h).
//
// 16 bits a channel: render16.h.
#include "convert.h"

#include <string.h>

#include <memory>
#include <new>

#include "bitmap_picture.h"
#include "console.h"
#include "file_names.h"
#include "image_pac.h"
#include "metadata.h"
#include "output_file.h"
#include "read64.h"
#include "render16.h"
#include "tarnkern/tarnkern.h"
#include "thumbnails.h"

namespace pcdconvert {
namespace {

// What our RowCallback returns to stop a load; the module hands it back
// from fltLoad unchanged. Chosen far from every FLT_ code.
constexpr int32_t kStopPicture = -1001;   // the bitmap cannot be written
constexpr int32_t kStopBadRow = -1002;    // a row the bitmap has no place for
constexpr int32_t kStopWrite = -1003;     // writing the output failed
constexpr int32_t kStopNoMemory = -1004;  // the host ran out of memory

// BitmapDesc.colorOrder on entry: neither 0 nor 1, so the loader decides.
constexpr int32_t kColorOrderLoaderDefault = -1;

struct LoadState {
  imagewrite::ImageWriter* writer = nullptr;
  const Render16* render16 = nullptr;  // 16 bits a sample: how rows become them
  const imagewrite::FormatRow* format = nullptr;
  Progress* progress = nullptr;
  int job = 0;
  int32_t height = 0;
  imagewrite::Picture picture;
  bool begun = false;
  bool takesRows = false;  // the writer keeps the rows; the bitmap has no storage
  bool streaming = false;  // rows arrive top row first and go on at once
  int32_t nextRow = 0;
  std::string error;  // why the callback stopped the load
};

// Places each row in the kernel's storage, which holds the image top row
// first: with row origin 2 the rows arrive bottom row first. Rows that
// arrive top row first are handed on to the writer as they come.
int32_t TakeRow(LoadState* state, TkBitmap* bitmap, const uint8_t* row, int32_t rowIndex,
                int32_t rowCount) {
  if (!state->begun) {
    if (!PictureFromBitmap(bitmap, !state->takesRows, &state->picture, &state->error)) {
      return kStopPicture;
    }
    imagewrite::Picture& picture = state->picture;
    // The bitmap's 24-bit rows are ycc24 then.
    if (state->render16 != nullptr) state->render16->Describe(&picture);
    if (!state->format->HoldsDepth(picture.kind, picture.bitsPerSample)) {
      state->error = std::string("a ") + state->format->words + " cannot hold " +
                     imagewrite::KindWords(picture.kind, picture.bitsPerSample);
      return kStopPicture;
    }
    if (!state->writer->Begin(state->picture)) return kStopWrite;
    state->begun = true;
    state->streaming = bitmap->rowOrigin == ROW_ORIGIN_TOP;
  }
  if (rowCount != 1 || rowIndex != state->nextRow || rowIndex >= bitmap->height) {
    return kStopBadRow;
  }
  if (state->takesRows) {
    if (bitmap->rowOrigin != ROW_ORIGIN_TOP) return kStopBadRow;
    state->writer->AcceptRow(rowIndex, row);
    ++state->nextRow;
    state->progress->Rows(state->job, state->nextRow, -1, state->height);
    return FLT_SUCCESS;
  }
  const int32_t rowBytes = bitmap->width * (bitmap->bitsPerPixel / 8);
  if (rowBytes > bitmap->stride) return kStopBadRow;
  int32_t y;
  switch (bitmap->rowOrigin) {
    case ROW_ORIGIN_TOP: y = rowIndex; break;
    case ROW_ORIGIN_BOTTOM: y = bitmap->height - 1 - rowIndex; break;
    default: return kStopBadRow;
  }
  memcpy(bitmap->pixels + static_cast<size_t>(y) * bitmap->stride, row, rowBytes);
  ++state->nextRow;
  if (state->streaming) state->writer->RowsReady(state->nextRow);
  state->progress->Rows(state->job, state->nextRow, -1, state->height);
  return FLT_SUCCESS;
}

// The RowCallback. Nothing thrown may pass back through the module, which
// knows nothing of exceptions: an allocation that fails stops the load.
int32_t FLT_CDECL PlaceRow(ImageInfo* /*info*/, BitmapDesc* desc, const uint8_t* row,
                           int32_t /*rowFlags*/, int32_t rowIndex, int32_t rowCount,
                           uint32_t userValue) {
  LoadState* state = reinterpret_cast<LoadState*>(static_cast<uintptr_t>(userValue));
  try {
    return TakeRow(state, AsTkBitmap(desc), row, rowIndex, rowCount);
  } catch (...) {
    return kStopNoMemory;
  }
}

// Gives back what the kernel made for the bitmap.
void FreeBitmap(TkBitmap* bitmap) {
  TkFreeBitmap(bitmap);
  if (bitmap->colorCount > 0 && bitmap->palette != 0) TkFreePalette(bitmap->palette);
  bitmap->palette = 0;
}

// Frees a bitmap when the scope that made it ends, however it ends (the
// host's bookkeeping may run out of memory and throw).
class BitmapOwner {
 public:
  explicit BitmapOwner(TkBitmap* bitmap) : bitmap_(bitmap) {}
  ~BitmapOwner() { FreeBitmap(bitmap_); }
  BitmapOwner(const BitmapOwner&) = delete;
  BitmapOwner& operator=(const BitmapOwner&) = delete;

 private:
  TkBitmap* bitmap_;
};

// One file's conversion; every message names the file it is about.
class Conversion {
 public:
  Conversion(const FilterModule& module, const ConvertSettings& settings, const Input& input,
             const std::wstring& output, imagewrite::WorkPool* pool, imagewrite::WorkPool* pool64,
             Progress* progress)
      : module_(module),
        settings_(settings),
        input_(input),
        opened_(module, input),
        output_(output),
        pool_(pool),
        pool64_(pool64 != nullptr ? pool64 : pool),
        progress_(progress),
        inName_(input.Name()),
        outName_(output == L"-" ? std::string("standard output") : Utf8FromWide(output)) {}

  Outcome Run() {
    job_ = progress_->Start(Utf8FromWide(input_.BaseName()));
    // The job leaves the progress line however the conversion ends.
    struct JobEnd {
      Progress* progress;
      int job;
      ~JobEnd() { progress->Done(job); }
    } end{progress_, job_};
    const Outcome outcome = Convert();
    if (!rewrite_) return outcome;
    // A damaged source says so in its output's metadata: a writer that had
    // written its metadata before the damage was known (rows written as
    // they arrived) writes the file once more, the damage known.
    rewrite_ = false;
    return Convert();
  }

 private:
  Outcome Fail(const std::string& who, const std::string& message) {
    PrintErr(who + ": " + message);
    return Outcome::kFailed;
  }
  Outcome Skip(const std::string& who, const std::string& message) {
    PrintErr(who + ": skipped: " + message);
    return Outcome::kSkipped;
  }

  // Why a load the module refused in a call made after `mark` failed: the
  // library's own reason, and what the host sees of the file now.
  std::string Cause(uint32_t mark, bool wholeImage, const ImageInfo& info) {
    const int64_t size = opened_.Size();
    if (size < 0) return "the file was removed while it was read";
    const std::string problem = opened_.Problem();
    if (!problem.empty()) return problem;
    std::string changed;
    if (size != sizeBefore_) {
      changed = "the file changed while it was read (" + std::to_string(sizeBefore_) +
                " bytes before, " + std::to_string(size) + " after)";
    }
    PcdRefusal refusal;
    if (!LibraryRefusal(module_, mark, &refusal)) {
      return changed.empty() ? "the module refuses the read" : changed;
    }
    std::string words = refusal.reason;
    if (wholeImage && strcmp(refusal.statusName, "NoMemory") == 0) {
      const int64_t megabytes =
          (static_cast<int64_t>(info.width) * info.height * (info.bitsPerPixel / 8) + 999999) /
          1000000;
      words += " (the image needs " + std::to_string(megabytes) + " MB)";
    }
    return changed.empty() ? words : words + "; " + changed;
  }

  std::string LoadFailure(int32_t result, uint32_t mark, const ImageInfo& info,
                          const LoadState& state) {
    const bool wholeImage = info.rowOrigin == ROW_ORIGIN_BOTTOM;
    switch (result) {
      case FLT_ERR_FILE_OPEN:
        return "cannot open: " + RefusalWords(module_, mark, input_) + ": " + ResultName(result);
      case FLT_ERR_FILE_READ:
        return "cannot read the pixels: " + Cause(mark, false, info) + ": " + ResultName(result);
      case FLT_ERR_NO_MEMORY:
        if (wholeImage) {
          return "the library could not read the image whole: " + Cause(mark, true, info) + ": " +
                 ResultName(result);
        }
        return "out of memory: the module could not have its band buffer: " + ResultName(result);
      case FLT_ERR_FILE_BPP:
        return "the module cannot deliver the image at its depth: " + ResultName(result);
      case FLT_ERR_BITMAP_BPP: return "the bitmap's depth was refused: " + ResultName(result);
      case kStopPicture: return state.error;
      case kStopBadRow: return "the module delivered a row out of place";
      case kStopNoMemory: return "out of memory while taking the rows";
      default: return "cannot load: " + ResultName(result);
    }
  }

  Outcome Convert() {
    std::string error;
    // The files this thread opens through the module are rendered as asked.
    if (!SetLibraryOptions(module_, settings_.libraryOutput, settings_.LibraryHighlights(),
                           &error)) {
      return Fail(inName_, "cannot convert: " + error);
    }
    if (!opened_.Open(&error)) {
      std::string words;
      if (input_.InDisc() || DiagnoseInput(input_, &words) == InputTrouble::kMissing) {
        return Fail(inName_, "cannot read: " + (input_.InDisc() ? error : words));
      }
      return Fail(inName_, "cannot be read through the filter module: " + error);
    }
    const std::string ansi = opened_.ModuleName();
    const bool toStdout = output_ == L"-";
    if (!toStdout && IsInputFile(input_, output_)) {
      return Fail(inName_, "refusing to convert: the output " + outName_ +
                               " is this very file, which would be lost");
    }
    if (!settings_.replace && !toStdout && NameTaken(output_)) {
      return Skip(outName_, "exists (--overwrite replaces it)");
    }
    sizeBefore_ = opened_.Size();
    if (input_.thumbnail >= 0) return ConvertThumbnail(ansi);

    int32_t held[kPcdRungCount];
    uint32_t mark = RefusalMark(module_);
    int32_t res;
    {
      const OpenedInput::Lend lend(opened_);
      res = HeldRungs(module_, ansi, held);
    }
    if (res != FLT_SUCCESS) {
      InputTrouble trouble;
      const std::string words = RefusalWords(module_, mark, input_, &trouble);
      if (settings_.batch && IsNotAnImage(trouble)) return Skip(inName_, words);
      return Fail(inName_, "cannot read: " + words + ": " + ResultName(res));
    }
    // 64Base, when the file's extension is there, through the library's own
    // exports (the module's ladder ends at 16Base).
    Pcd64BaseInfo extension;
    bool described64;
    {
      const OpenedInput::Lend lend(opened_);
      described64 = Describe64Base(module_, ansi, &extension);
    }
    if (described64) opened_.ShowNamesIn(&extension);
    const bool held64 = described64 && extension.held != 0;
    int32_t rung = settings_.resolution;
    const bool largest = rung < 0;
    if (rung == k64BaseResolution && !held64) {
      return Fail(inName_, "resolution 6 (6144 x 4096) is not in this file: " +
                               std::string(described64 ? extension.problem
                                                       : "this PCDLIB32.dll reads no 64Base"));
    }
    // How its ycc24 rows become 16-bit samples, whichever way they are read.
    if (settings_.depth == 16 && !render16_.Prepare(module_, opened_, input_, settings_.kind,
                                                    settings_.highlights, &error)) {
      return Fail(inName_, "cannot convert at 16 bits: " + error);
    }
    if (held64 && (largest || rung == k64BaseResolution)) {
      return Convert64(ansi, largest);
    }
    // An extension that is there but cannot be read leaves the largest size
    // the file offers out: damage, as a level the file claims but lacks.
    if (largest && described64 && extension.descriptorBytes != 0 && !held64) {
      extensionLost_ = extension.problem;
    }
    if (largest) {
      rung = LargestRung(held);
      if (rung < 0) return Fail(inName_, "the module reports no size in this file");
    } else if (!held[rung]) {
      std::string list;
      for (int32_t j = 0; j < kPcdRungCount; ++j) {
        if (held[j]) list += (list.empty() ? "" : " ") + std::to_string(j);
      }
      return Fail(inName_, "resolution " + std::to_string(rung) + " (" +
                               Size(PcdRungWidth(rung), PcdRungHeight(rung)) +
                               ") is not in this file; it holds " + list);
    }

    ImageInfo info;
    mark = RefusalMark(module_);
    int32_t infoResult;
    {
      const OpenedInput::Lend lend(opened_);
      infoResult = Describe(module_, ansi, rung, &info);
    }
    if (infoResult != FLT_SUCCESS) {
      return Fail(inName_, "cannot read: " + RefusalWords(module_, mark, input_) + ": " +
                               ResultName(infoResult));
    }
    const bool sizeOfRung =
        (info.width == PcdRungWidth(rung) && info.height == PcdRungHeight(rung)) ||
        (info.width == PcdRungHeight(rung) && info.height == PcdRungWidth(rung));
    if (!sizeOfRung) {
      return Fail(inName_, "the module describes " + Size(info.width, info.height) +
                               " for resolution " + std::to_string(rung));
    }
    if (info.bitsPerPixel != 8 && info.bitsPerPixel != 24) {
      return Fail(inName_, "images of " + std::to_string(info.bitsPerPixel) +
                               " bits per pixel cannot be written");
    }
    const imagewrite::SourceFacts facts = Facts(ansi);
    const std::unique_ptr<Output> output = OpenOutput(output_, &error);
    if (!output) return Fail(outName_, "cannot write: " + error);

    TkBitmap bitmap = {};
    bitmap.bitsPerPixel = info.bitsPerPixel;
    bitmap.colorOrder = kColorOrderLoaderDefault;
    const BitmapOwner owner(&bitmap);
    // Rows that arrive top row first (a file stored upright) may go to the
    // writer as they come; a turned one is read whole and comes bottom up.
    const bool rowsInOrder = info.rowOrigin == ROW_ORIGIN_TOP;
    std::unique_ptr<imagewrite::ImageWriter> writer =
        imagewrite::MakeWriter(settings_.write, facts, rowsInOrder, output.get(), pool_);
    if (writer->TakesRows()) {
      // The host's own bitmap, without storage: the writer keeps the rows.
      bitmap.flags = BITMAP_FLAG_INITIALISED;
      bitmap.width = info.width;
      bitmap.height = info.height;
    }
    Progress* progress = progress_;
    const int job = job_;
    const int32_t height = info.height;
    writer->OnRowsWritten(
        [progress, job, height](int32_t rows) { progress->Rows(job, -1, rows, height); });
    // Declared after the owner, the writer goes first: it waits for the
    // work it handed out, which reads the bitmap, and only then is the
    // bitmap freed.
    return Load(ansi, info, largest, writer.get(), &bitmap, output.get());
  }

  // What the writers record of the source: its name and its header.
  imagewrite::SourceFacts Facts(const std::string& ansi) {
    PcdMetadata metadata = {};
    metadata.structBytes = sizeof metadata;
    bool hasMetadata = false;
    if (module_.readMetadata != nullptr) {
      const OpenedInput::Lend lend(opened_);
      hasMetadata = PcdSucceeded(module_.readMetadata(ansi.c_str(), &metadata));
    }
    imagewrite::SourceFacts facts =
        GatherFacts(Utf8FromWide(input_.BaseName()), hasMetadata ? &metadata : nullptr);
    facts.damage = knownDamage_;
    return facts;
  }

  // The conversion at 64Base, read through the library (read64.h).
  Outcome Convert64(const std::string& ansi, bool largest) {
    std::string error;
    const imagewrite::SourceFacts facts = Facts(ansi);
    const std::unique_ptr<Output> output = OpenOutput(output_, &error);
    if (!output) return Fail(outName_, "cannot write: " + error);
    Read64 read;
    Progress* progress = progress_;
    const int job = job_;
    const int32_t* height = &read.picture.height;  // known once the file is open
    const WriterMaker make = [&](bool rowsInOrder) {
      std::unique_ptr<imagewrite::ImageWriter> writer =
          imagewrite::MakeWriter(settings_.write, facts, rowsInOrder, output.get(), pool64_);
      writer->OnRowsWritten(
          [progress, job, height](int32_t rows) { progress->Rows(job, -1, rows, *height); });
      return writer;
    };
    const auto rows = [progress, job, height](int32_t n) { progress->Rows(job, n, -1, *height); };
    Read64Result result;
    {
      const OpenedInput::Lend lend(opened_);
      result = Read64Base(module_, ansi, imagewrite::FormatOf(settings_.write.format),
                          settings_.depth == 16 ? &render16_ : nullptr, make, rows, &read, &error);
    }
    switch (result) {
      case Read64Result::kOk: break;
      case Read64Result::kRefused: return Fail(inName_, "cannot read at 64Base: " + error);
      case Read64Result::kUnwritable: return Fail(inName_, error);
      case Read64Result::kWriteFailed:
        return Fail(outName_, "cannot write: " + output->WriteError());
    }
    return Finish(read.writer.get(), output.get(), read.picture, ReadDamage(module_, largest));
  }

  // A thumbnail of an overview pack, read upright through the library
  // (thumbnails.h): one size, 192 x 128, at 8 bits.
  Outcome ConvertThumbnail(const std::string& ansi) {
    if (settings_.depth == 16) {
      return Fail(inName_, "a thumbnail is written at 8 bits a channel only, not --depth 16");
    }
    if (settings_.resolution >= 0 && settings_.resolution != 1) {
      return Fail(inName_, "a thumbnail has one size, 192 x 128 (--resolution 1)");
    }
    Thumbnail thumbnail;
    std::string error;
    bool read;
    {
      const OpenedInput::Lend lend(opened_);
      read = ReadThumbnail(module_, ansi, input_.thumbnail, &thumbnail, &error);
    }
    if (!read) return Fail(inName_, "cannot read: " + error);
    imagewrite::Picture& picture = thumbnail.picture;
    const imagewrite::FormatRow& format = imagewrite::FormatOf(settings_.write.format);
    if (!format.HoldsDepth(picture.kind, picture.bitsPerSample)) {
      return Fail(inName_, std::string("a ") + format.words + " cannot hold " +
                               imagewrite::KindWords(picture.kind, picture.bitsPerSample));
    }
    const std::unique_ptr<Output> output = OpenOutput(output_, &error);
    if (!output) return Fail(outName_, "cannot write: " + error);
    const imagewrite::SourceFacts facts =
        GatherFacts(Utf8FromWide(pcdconvert::BaseName(input_.file)), nullptr);
    std::unique_ptr<imagewrite::ImageWriter> writer =
        imagewrite::MakeWriter(settings_.write, facts, true, output.get(), pool_);
    if (!writer->Begin(picture)) return Fail(outName_, "cannot write: " + output->WriteError());
    if (writer->TakesRows()) {
      for (int32_t y = 0; y < picture.height; ++y) {
        writer->AcceptRow(y, picture.pixels + static_cast<size_t>(y) * picture.stride);
      }
    }
    return Finish(writer.get(), output.get(), picture, Damage());
  }

  Outcome Load(const std::string& ansi, ImageInfo& info, bool largest,
               imagewrite::ImageWriter* writer, TkBitmap* bitmap, Output* output) {
    LoadState state;
    state.takesRows = writer->TakesRows();
    state.writer = writer;
    state.format = &imagewrite::FormatOf(settings_.write.format);
    state.progress = progress_;
    state.job = job_;
    state.height = info.height;
    if (settings_.depth == 16) state.render16 = &render16_;
    LoadRequest request = {};
    request.fileName = ansi.c_str();
    request.bitmap = AsBitmapDesc(bitmap);
    request.rowCallback = PlaceRow;
    request.userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&state));
    request.info = &info;
    const uint32_t mark = RefusalMark(module_);
    int32_t loadResult;
    {
      const OpenedInput::Lend lend(opened_);
      loadResult = module_.load(&request);
    }

    if (loadResult == kStopWrite) {
      return Fail(outName_, "cannot write: " + output->WriteError());
    }
    if (loadResult != FLT_SUCCESS) {
      return Fail(inName_, LoadFailure(loadResult, mark, info, state));
    }
    if (state.nextRow != info.height) {
      return Fail(inName_, "the module delivered " + std::to_string(state.nextRow) + " of " +
                               std::to_string(info.height) + " rows");
    }
    if (bitmap->width != info.width || bitmap->height != info.height) {
      return Fail(inName_, "the bitmap measures " + Size(bitmap->width, bitmap->height) +
                               ", the module described " + Size(info.width, info.height));
    }
    return Finish(writer, output, state.picture, ReadDamage(module_, largest));
  }

  // Once every row is with `writer`: the damage check, the rest of the
  // output written and put in place, what was done said.
  Outcome Finish(imagewrite::ImageWriter* writer, Output* output,
                 const imagewrite::Picture& picture, Damage damage) {
    if (!extensionLost_.empty()) {
      damage.words += (damage.words.empty() ? "" : "; ") + extensionLost_;
      damage.damaged = true;
    }
    if (damage.damaged && settings_.strict) {
      return Fail(inName_, "damaged (" + damage.words + "); nothing written (--strict)");
    }
    if (damage.damaged && !writer->NoteDamage(damage.words) && knownDamage_.empty()) {
      knownDamage_ = damage.words;
      rewrite_ = true;
      return Outcome::kFailed;  // not said: Run writes the file anew
    }

    std::string error;
    writer->RowsReady(picture.height);
    if (!writer->Finish(&error)) return Fail(outName_, "cannot write: " + error);
    if (render16_.Refused(&error)) {
      return Fail(inName_, "the library refused to render rows at 16 bits: " + error);
    }
    if (!output->Commit(settings_.replace, &error)) {
      if (!settings_.replace && error == "exists") {
        return Skip(outName_, "exists (--overwrite replaces it)");
      }
      return Fail(outName_, "cannot write: " + error);
    }
    if (damage.damaged) PrintErr(inName_ + ": warning: damaged: " + damage.words);
    const std::string line = outName_ + ": " + Size(picture.width, picture.height) + ", " +
                             imagewrite::KindWords(picture.kind, picture.bitsPerSample) + ", " +
                             imagewrite::FormatOf(settings_.write.format).words + ", from " +
                             inName_;
    // Standard output carries the image itself then.
    if (output_ == L"-") {
      PrintErr(line);
    } else {
      PrintOut(line);
    }
    return damage.damaged ? Outcome::kDamaged : Outcome::kConverted;
  }

  const FilterModule& module_;
  const ConvertSettings& settings_;
  const Input& input_;
  OpenedInput opened_;
  const std::wstring output_;
  imagewrite::WorkPool* pool_;
  imagewrite::WorkPool* pool64_;
  Progress* progress_;
  const std::string inName_;
  const std::string outName_;
  int job_ = 0;
  int64_t sizeBefore_ = -1;
  std::string extensionLost_;  // why the file's extension, which is there, cannot be read
  Render16 render16_;
  std::string knownDamage_;  // what a first write found rebuilt, for the facts of the next
  bool rewrite_ = false;     // the output is to be written anew, knownDamage_ in its facts
};

}  // namespace

Outcome ConvertFile(const FilterModule& module, const ConvertSettings& settings, const Input& input,
                    const std::wstring& output, imagewrite::WorkPool* pool, Progress* progress,
                    imagewrite::WorkPool* pool64) {
  Conversion conversion(module, settings, input, output, pool, pool64, progress);
  try {
    return conversion.Run();
  } catch (const std::bad_alloc&) {
    // Only from the host's own bookkeeping; the output is abandoned.
    PrintErr(input.Name() + ": out of memory");
    return Outcome::kFailed;
  }
}

}  // namespace pcdconvert
