#include "residual/residual_source.h"

#include <string.h>

#include <new>

#include "core/pixel_kernels.h"
#include "residual/extension_residuals.h"

namespace pcd {

// Rows of one level of `channels` planes side by side, each `width` wide,
// made `group` rows at a time (one, or a pair) into the less recently used
// of two slots. A row pointer stays valid until rows of two other groups
// are asked for, so a caller may hold rows r and r + 1 at once.
class LevelRows {
 public:
  LevelRows(int width, int height, int channels, int group)
      : width_(width), height_(height), channels_(channels), group_(group) {}
  virtual ~LevelRows() = default;

  // Makes the two slots; false when they cannot be allocated.
  virtual bool Init() {
    for (Slot& s : slots_) {
      s.data.reset(new (std::nothrow) uint8_t[SlotBytes()]);
      if (!s.data) return false;
    }
    return true;
  }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Channels() const { return channels_; }

  Status Row(int r, const uint8_t** out) {
    if (r < 0 || r >= height_) return Status::kBadArgument;
    const int group = r / group_;
    int i = slots_[0].group == group ? 0 : slots_[1].group == group ? 1 : -1;
    if (i < 0) {
      i = 1 - last_;
      Slot& s = slots_[i];
      s.group = -1;  // holds nothing until made
      const Status status = Make(group, s.data.get());
      if (!Ok(status)) return status;
      s.group = group;
    }
    last_ = i;
    *out = slots_[i].data.get() + (r % group_) * RowBytes();
    return Status::kOk;
  }

 protected:
  size_t RowBytes() const { return static_cast<size_t>(width_) * channels_; }
  size_t SlotBytes() const { return RowBytes() * group_; }
  // Writes the rows of group `group` to `data`, one after another.
  virtual Status Make(int group, uint8_t* data) = 0;

  const int width_, height_, channels_, group_;

 private:
  struct Slot {
    int group = -1;
    std::unique_ptr<uint8_t[]> data;  // SlotBytes()
  };
  Slot slots_[2];
  int last_ = 1;
};

namespace {

// The Base level's luma or chroma rows.
class PlainRows : public LevelRows {
 public:
  PlainRows(YccSource* source, bool chroma)
      : LevelRows(chroma ? source->Width() / 2 : source->Width(),
                  chroma ? source->Height() / 2 : source->Height(), chroma ? 2 : 1, 1),
        source_(source) {}

 private:
  Status Make(int r, uint8_t* data) override {
    return channels_ == 1 ? source_->ReadLuma(r, data)
                          : source_->ReadChroma(r, data, data + width_);
  }

  YccSource* source_;
};

// Where a level's rows note what they needed repairing: the file's record
// (null: nowhere), the level, and how many luma rows one line of the rows'
// planes covers (2 for chroma).
struct DamageSink {
  ResidualDamage* damage = nullptr;
  int level = kLevel4Base;
  int rowsPerLine = 1;
  bool streamEndsWithFile = false;  // the stream's data runs to the end of the file
};

// The 2x enlargement of a lower level, plus the residual lines of `stream`
// for each channel's plane when there is one. Rows are made a pair at a
// time (both come from the same two lower rows).
class UpRows : public LevelRows {
 public:
  UpRows(LevelRows* lower, ResidualLines* stream, const int* planes, const PixelKernels& kernels,
         DamageSink sink = {})
      : LevelRows(lower->Width() * 2, lower->Height() * 2, lower->Channels(), 2),
        lower_(lower),
        stream_(stream),
        kernels_(kernels),
        sink_(sink) {
    for (int c = 0; c < channels_; ++c) planes_[c] = planes ? planes[c] : 0;
  }

  bool Init() override {
    if (!LevelRows::Init()) return false;
    if (!stream_) return true;
    residual_.reset(new (std::nothrow) uint8_t[width_]);
    return residual_ != nullptr;
  }

 private:
  Status Make(int pair, uint8_t* data) override {
    uint8_t* even = data;
    uint8_t* odd = data + RowBytes();
    const int lw = lower_->Width();
    const uint8_t* row = nullptr;
    const uint8_t* below = nullptr;
    Status status = lower_->Row(pair, &row);
    if (Ok(status)) {
      const int next = pair + 1 < lower_->Height() ? pair + 1 : pair;
      status = lower_->Row(next, &below);
    }
    if (!Ok(status)) return status;
    for (int c = 0; c < channels_; ++c) {
      kernels_.upsampleRows(row + c * lw, below + c * lw, lw, even + c * width_, odd + c * width_);
    }
    if (!stream_) return Status::kOk;
    // Rows then planes: the order an interleaved stream stores them in.
    bool missing[2] = {false, false};  // row 2 pair + k made without some residual
    for (int k = 0; k < 2; ++k) {
      uint8_t* out = k == 0 ? even : odd;
      bool whole = true;
      for (int c = 0; c < channels_; ++c) {
        bool present = false;
        status = stream_->ReadLine(planes_[c], 2 * pair + k, residual_.get(), &present);
        if (!Ok(status)) return status;
        // What is not there reads as zero: a line that is only partly
        // there still refines the part that is.
        kernels_.addResidual(residual_.get(), width_, out + c * width_);
        whole = whole && present;
      }
      missing[k] = !whole;
    }
    // Said once a pass, when the last pair is made.
    rowsMissing_ += missing[0] + missing[1];
    if (pair + 1 == height_ / 2 && rowsMissing_ > 0) {
      stream_->ReportRowsMissing(rowsMissing_, height_, channels_ == 1 ? "luma" : "chroma");
      rowsMissing_ = 0;
    }
    NoteDamage(pair, missing);
    return Status::kOk;
  }

  void NoteDamage(int pair, const bool missing[2]) {
    if (sink_.damage == nullptr) return;
    ResidualDamage::Level& level = sink_.damage->levels[sink_.level];
    level.height = height_ * sink_.rowsPerLine;
    for (int k = 0; k < 2; ++k) {
      if (!missing[k]) continue;
      for (int r = 0; r < sink_.rowsPerLine; ++r) {
        level.rebuilt.set((2 * pair + k) * sink_.rowsPerLine + r);
      }
    }
    const int dropped = stream_->RecordsDropped();
    if (dropped > level.recordsDropped) level.recordsDropped = dropped;
    if (stream_->RanOut() && sink_.streamEndsWithFile) sink_.damage->endedEarly = true;
  }

  LevelRows* lower_;
  ResidualLines* stream_;
  const PixelKernels& kernels_;
  DamageSink sink_;
  int planes_[2] = {0, 0};
  std::unique_ptr<uint8_t[]> residual_;  // width_ bytes, with a stream
  int rowsMissing_ = 0;                  // since the last pass ended
};

// `rows`, once made and given its slots, or null.
std::unique_ptr<LevelRows> Made(LevelRows* rows) {
  std::unique_ptr<LevelRows> made(rows);
  if (made && !made->Init()) made.reset();
  return made;
}

// A stream over `config`, made and given its buffers; `*status` says why not.
std::unique_ptr<ResidualStream> MakeStream(ByteSource* bytes, const ResidualStreamConfig& config,
                                           Status* status) {
  std::unique_ptr<ResidualStream> stream(new (std::nothrow) ResidualStream(bytes, config));
  *status = stream ? stream->Init() : Status::kNoMemory;
  if (!Ok(*status)) stream.reset();
  return stream;
}

ResidualFileInfo FileInfoOf(const ImagePac& pac) {
  ResidualFileInfo file;
  file.bytes = pac.Source();
  file.size = pac.FileSize();
  file.attributes = pac.Attribute();
  file.stop4 = pac.Stop4();
  file.trace = pac.GetTrace();
  return file;
}

// Notes in `damage` the levels the attribute byte claims that `layout` did
// not find, and whether the file ends before where their data would be; a
// locate that failed otherwise (no memory, a failed read) found out nothing
// about the file. A missing 16Base is traced here when 4Base is asked for;
// a level that is asked for and missing is traced as the reason its
// request is refused.
void NoteWithheld(const ResidualFileInfo& file, const ResidualLayout& layout, int rung,
                  Status located, ResidualDamage* damage) {
  const int claimed = AttributeResolution(file.attributes);
  if (claimed == 0 || claimed == 3) return;
  if (!Ok(located) && located != Status::kNotHeld) return;
  if (claimed == 2 && rung == 4 && layout.has4 && !layout.has16) {
    TraceRepaired(file.trace, Status::kNotHeld,
                  layout.tables16Offset != 0 ? layout.tables16Offset : kNoOffset,
                  "16Base: the attribute byte claims it, but its tables or stream cannot be "
                  "read; withheld");
  }
  if (damage == nullptr) return;
  if (!layout.has4) {
    damage->withheld |= 1u << 0;
    if (file.size < uint64_t{k4BaseStreamSector} * kSectorBytes) damage->endedEarly = true;
  }
  if (claimed == 2 && !layout.has16) {
    damage->withheld |= 1u << 1;
    const uint64_t stream16 =
        layout.tables16Offset + uint64_t{k16BaseStreamAfterTables} * kSectorBytes;
    if (layout.has4 && layout.tables16Offset != 0 && file.size < stream16) {
      damage->endedEarly = true;
    }
  }
}

}  // namespace

std::unique_ptr<YccSource> MakeResidualSource(const ImagePac& pac, int rung, ResidualDamage* damage,
                                              Status* status, const PixelKernels& kernels,
                                              const Extension* extension) {
  std::unique_ptr<YccSource> base =
      pac.OpenPlainLevel(kBase, status, damage != nullptr ? &damage->plain : nullptr);
  if (!base) return nullptr;
  return ResidualSource::Create(FileInfoOf(pac), std::move(base), rung, damage, status, kernels,
                                extension);
}

std::unique_ptr<ResidualSource> ResidualSource::Create(const ResidualFileInfo& file,
                                                       std::unique_ptr<YccSource> base, int rung,
                                                       ResidualDamage* damage, Status* status,
                                                       const PixelKernels& kernels,
                                                       const Extension* extension) {
  if (!base || base->Width() * 2 != k4BaseWidth || base->Height() * 2 != k4BaseHeight || rung < 4 ||
      rung > 6 || (rung == 6 && extension == nullptr)) {
    *status = Status::kBadArgument;
    return nullptr;
  }
  std::unique_ptr<ResidualSource> s(new (std::nothrow) ResidualSource);
  if (s) s->layout_.reset(new (std::nothrow) ResidualLayout);
  if (!s || !s->layout_) {
    *status = Status::kNoMemory;
    return nullptr;
  }
  // 64Base is predicted from 16Base, which must be there.
  const int imagePacRung = rung == 6 ? 5 : rung;
  *status = LocateResidualLevels(file, imagePacRung, s->layout_.get());
  NoteWithheld(file, *s->layout_, imagePacRung, *status, damage);
  if (!Ok(*status)) return nullptr;
  if (rung == 4) {
    // The 16Base tables were parsed only to bound the 4Base stream; a 4Base
    // source never decodes with them.
    for (HuffmanDecoder& table : s->layout_->table16) table = HuffmanDecoder();
  }
  const ResidualLayout& layout = *s->layout_;
  s->base_ = std::move(base);

  ResidualStreamConfig c4 = Stream4Config(layout, layout.stream4End);
  c4.trace = file.trace;
  s->stream4_ = MakeStream(file.bytes, c4, status);
  if (!s->stream4_) return nullptr;

  static const int kLuma[1] = {kPlaneY};
  static const int kChroma[2] = {kPlaneC1, kPlaneC2};
  *status = Status::kNoMemory;  // until every level's rows are made
  s->baseLuma_ = Made(new (std::nothrow) PlainRows(s->base_.get(), false));
  s->baseChroma_ = Made(new (std::nothrow) PlainRows(s->base_.get(), true));
  if (!s->baseLuma_ || !s->baseChroma_) return nullptr;
  DamageSink sink4;
  sink4.damage = damage;
  sink4.level = kLevel4Base;
  sink4.streamEndsWithFile = c4.end == file.size;
  s->luma4_ =
      Made(new (std::nothrow) UpRows(s->baseLuma_.get(), s->stream4_.get(), kLuma, kernels, sink4));
  s->chroma4_ = Made(new (std::nothrow) UpRows(s->baseChroma_.get(), nullptr, nullptr, kernels));
  if (!s->luma4_ || !s->chroma4_) return nullptr;
  s->luma_ = s->luma4_.get();
  s->chroma_ = s->chroma4_.get();
  if (rung >= 5) {
    ResidualStreamConfig c16;
    c16.begin = layout.stream16Begin;
    c16.end = layout.stream16End;
    c16.width = k16BaseWidth;
    c16.height = k16BaseHeight;
    for (int i = 0; i < 3; ++i) c16.tables[i == 0 ? kPlaneY : i + 1] = &layout.table16[i];
    c16.level = "16Base";
    c16.trace = file.trace;
    s->stream16_ = MakeStream(file.bytes, c16, status);
    if (!s->stream16_) return nullptr;
    *status = Status::kNoMemory;
    DamageSink sink16;
    sink16.damage = damage;
    sink16.level = kLevel16Base;
    sink16.streamEndsWithFile = c16.end == file.size;
    s->luma16_ = Made(new (std::nothrow)
                          UpRows(s->luma4_.get(), s->stream16_.get(), kLuma, kernels, sink16));
    sink16.rowsPerLine = 2;
    s->chroma16_ = Made(
        new (std::nothrow) UpRows(s->chroma4_.get(), s->stream16_.get(), kChroma, kernels, sink16));
    if (!s->luma16_ || !s->chroma16_) return nullptr;
    s->luma_ = s->luma16_.get();
    s->chroma_ = s->chroma16_.get();
  }
  if (rung == 6) {
    s->extension_.reset(new (std::nothrow) ExtensionResiduals(extension, file.trace, damage));
    *status = s->extension_ ? s->extension_->Init() : Status::kNoMemory;
    if (!Ok(*status)) return nullptr;
    *status = Status::kNoMemory;
    DamageSink sink64;
    sink64.damage = damage;
    sink64.level = kLevel64Base;
    s->luma64_ = Made(new (std::nothrow)
                          UpRows(s->luma16_.get(), s->extension_.get(), kLuma, kernels, sink64));
    // A luma-only extension leaves chroma at the enlargement of 16Base's.
    ResidualLines* chromaLines = extension->Layers() == 3 ? s->extension_.get() : nullptr;
    sink64.rowsPerLine = 2;
    s->chroma64_ =
        Made(new (std::nothrow) UpRows(s->chroma16_.get(), chromaLines, kChroma, kernels, sink64));
    if (!s->luma64_ || !s->chroma64_) return nullptr;
    s->luma_ = s->luma64_.get();
    s->chroma_ = s->chroma64_.get();
  }
  *status = Status::kOk;
  return s;
}

ResidualSource::~ResidualSource() = default;

int ResidualSource::Width() const { return luma_->Width(); }
int ResidualSource::Height() const { return luma_->Height(); }

Status ResidualSource::ReadLuma(int y, uint8_t* out) {
  if (y < 0 || y >= Height()) return Status::kBadArgument;
  const uint8_t* row = nullptr;
  const Status status = luma_->Row(y, &row);
  if (Ok(status)) memcpy(out, row, luma_->Width());
  return status;
}

Status ResidualSource::ReadChroma(int p, uint8_t* c1, uint8_t* c2) {
  if (p < 0 || p >= Height() / 2) return Status::kBadArgument;
  const uint8_t* row = nullptr;
  const Status status = chroma_->Row(p, &row);
  if (Ok(status)) {
    memcpy(c1, row, chroma_->Width());
    memcpy(c2, row + chroma_->Width(), chroma_->Width());
  }
  return status;
}

}  // namespace pcd
