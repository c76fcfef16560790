#include "residual/residual_source.h"

#include <string.h>

#include <vector>

#include "core/upsample.h"

namespace pcd {

// Rows of one level of `channels` planes side by side, each `width` wide,
// made `group` rows at a time (one, or a pair) into the less recently used
// of two slots. A row pointer stays valid until rows of two other groups
// are asked for, so a caller may hold rows r and r + 1 at once.
class LevelRows {
 public:
  LevelRows(int width, int height, int channels, int group)
      : width_(width), height_(height), channels_(channels), group_(group) {
    for (Slot& s : slots_) s.data.resize(RowBytes() * group_);
  }
  virtual ~LevelRows() = default;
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
      const Status status = Make(group, s.data.data());
      if (!Ok(status)) return status;
      s.group = group;
    }
    last_ = i;
    *out = slots_[i].data.data() + (r % group_) * RowBytes();
    return Status::kOk;
  }

  virtual size_t MemoryBytes() const { return 2 * slots_[0].data.size(); }

 protected:
  size_t RowBytes() const { return static_cast<size_t>(width_) * channels_; }
  // Writes the rows of group `group` to `data`, one after another.
  virtual Status Make(int group, uint8_t* data) = 0;

  const int width_, height_, channels_, group_;

 private:
  struct Slot {
    int group = -1;
    std::vector<uint8_t> data;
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
// planes covers (2 for 16Base chroma).
struct DamageSink {
  ResidualDamage* damage = nullptr;
  int level = 0;
  int rowsPerLine = 1;
  bool streamEndsWithFile = false;  // the stream's data runs to the end of the file
};

// The 2x enlargement of a lower level, plus the residual rows of `stream`
// for each channel's plane when there is a stream. Rows are made a pair at
// a time (both come from the same two lower rows).
class UpRows : public LevelRows {
 public:
  UpRows(LevelRows* lower, ResidualStream* stream, const int* planes, DamageSink sink = {})
      : LevelRows(lower->Width() * 2, lower->Height() * 2, lower->Channels(), 2),
        lower_(lower),
        stream_(stream),
        sink_(sink) {
    for (int c = 0; c < channels_; ++c) planes_[c] = planes ? planes[c] : 0;
    if (stream_) residual_.resize(width_);
  }

  size_t MemoryBytes() const override { return LevelRows::MemoryBytes() + residual_.size(); }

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
      UpsampleRows(row + c * lw, below + c * lw, lw, even + c * width_, odd + c * width_);
    }
    if (!stream_) return Status::kOk;
    // Rows then planes: the order an interleaved stream stores them in.
    bool missing[2] = {false, false};
    for (int k = 0; k < 2; ++k) {
      uint8_t* out = k == 0 ? even : odd;
      for (int c = 0; c < channels_; ++c) {
        bool present = false;
        status = stream_->ReadLine(planes_[c], 2 * pair + k, residual_.data(), &present);
        if (!Ok(status)) return status;
        if (present) {
          AddResidual(residual_.data(), width_, out + c * width_);
        } else {
          missing[k] = true;
        }
      }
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
    const ResidualStreamStats& stats = stream_->Stats();
    if (stats.dropped > level.recordsDropped) level.recordsDropped = stats.dropped;
    if (stats.ranOut && sink_.streamEndsWithFile) sink_.damage->endedEarly = true;
  }

  // out = clamp(out + residual), residuals being two's-complement bytes:
  // a table lookup (index out + residual + 128, 0..510) is cheaper than two
  // comparisons on targets without vector units.
  static void AddResidual(const uint8_t* residual, int n, uint8_t* out) {
    static constexpr struct Clamp {
      uint8_t v[511];
      constexpr Clamp() : v() {
        for (int i = 0; i < 511; ++i)
          v[i] = static_cast<uint8_t>(i < 128 ? 0 : i > 383 ? 255 : i - 128);
      }
    } kClamp;
    for (int j = 0; j < n; ++j) {
      out[j] = kClamp.v[out[j] + (residual[j] ^ 0x80)];
    }
  }

  LevelRows* lower_;
  ResidualStream* stream_;
  DamageSink sink_;
  int planes_[2] = {0, 0};
  std::vector<uint8_t> residual_;
};

ResidualFileInfo FileInfoOf(const ImagePac& pac) {
  ResidualFileInfo file;
  file.bytes = pac.Source();
  file.size = pac.FileSize();
  file.attributes = pac.Attribute();
  file.stop4 = pac.Stop4();
  return file;
}

// Notes in `damage` the levels the attribute byte claims that `layout` did
// not find, and whether the file ends before where their data would be.
void NoteWithheld(const ResidualFileInfo& file, const ResidualLayout& layout,
                  ResidualDamage* damage) {
  const int claimed = AttributeResolution(file.attributes);
  if (damage == nullptr || claimed == 0 || claimed == 3) return;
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

bool ResidualLevelPresent(const ImagePac& pac, int rung) {
  ResidualLayout layout;
  return Ok(LocateResidualLevels(FileInfoOf(pac), rung, &layout));
}

std::unique_ptr<YccSource> MakeResidualSource(const ImagePac& pac, int rung, ResidualDamage* damage,
                                              Status* status) {
  std::unique_ptr<YccSource> base = pac.OpenPlainLevel(kBase, status);
  if (!base) return nullptr;
  return ResidualSource::Create(FileInfoOf(pac), std::move(base), rung, damage, status);
}

std::unique_ptr<ResidualSource> ResidualSource::Create(const ResidualFileInfo& file,
                                                       std::unique_ptr<YccSource> base, int rung,
                                                       ResidualDamage* damage, Status* status) {
  if (!base || base->Width() * 2 != k4BaseWidth || base->Height() * 2 != k4BaseHeight) {
    *status = Status::kBadArgument;
    return nullptr;
  }
  std::unique_ptr<ResidualSource> s(new ResidualSource);
  s->layout_.reset(new ResidualLayout);
  *status = LocateResidualLevels(file, rung, s->layout_.get());
  NoteWithheld(file, *s->layout_, damage);
  if (!Ok(*status)) return nullptr;
  const ResidualLayout& layout = *s->layout_;
  s->base_ = std::move(base);

  ResidualStreamConfig c4;
  c4.begin = layout.stream4Begin;
  c4.end = layout.stream4End;
  c4.width = k4BaseWidth;
  c4.height = k4BaseHeight;
  c4.tables[kPlaneY] = &layout.table4;
  s->stream4_.reset(new ResidualStream(file.bytes, c4));

  static const int kLuma[1] = {kPlaneY};
  static const int kChroma[2] = {kPlaneC1, kPlaneC2};
  s->baseLuma_.reset(new PlainRows(s->base_.get(), false));
  s->baseChroma_.reset(new PlainRows(s->base_.get(), true));
  DamageSink sink4;
  sink4.damage = damage;
  sink4.level = 0;
  sink4.streamEndsWithFile = c4.end == file.size;
  s->luma4_.reset(new UpRows(s->baseLuma_.get(), s->stream4_.get(), kLuma, sink4));
  s->chroma4_.reset(new UpRows(s->baseChroma_.get(), nullptr, nullptr));
  s->luma_ = s->luma4_.get();
  s->chroma_ = s->chroma4_.get();
  if (rung == 5) {
    ResidualStreamConfig c16;
    c16.begin = layout.stream16Begin;
    c16.end = layout.stream16End;
    c16.width = k16BaseWidth;
    c16.height = k16BaseHeight;
    for (int i = 0; i < 3; ++i) c16.tables[i == 0 ? kPlaneY : i + 1] = &layout.table16[i];
    s->stream16_.reset(new ResidualStream(file.bytes, c16));
    DamageSink sink16;
    sink16.damage = damage;
    sink16.level = 1;
    sink16.streamEndsWithFile = c16.end == file.size;
    s->luma16_.reset(new UpRows(s->luma4_.get(), s->stream16_.get(), kLuma, sink16));
    sink16.rowsPerLine = 2;
    s->chroma16_.reset(new UpRows(s->chroma4_.get(), s->stream16_.get(), kChroma, sink16));
    s->luma_ = s->luma16_.get();
    s->chroma_ = s->chroma16_.get();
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

size_t ResidualSource::MemoryBytes() const {
  size_t n = sizeof(ResidualLayout);
  for (const LevelRows* l : {baseLuma_.get(), baseChroma_.get(), luma4_.get(), chroma4_.get(),
                             luma16_.get(), chroma16_.get()}) {
    if (l) n += l->MemoryBytes();
  }
  if (stream4_) n += stream4_->MemoryBytes();
  if (stream16_) n += stream16_->MemoryBytes();
  return n;
}

}  // namespace pcd
