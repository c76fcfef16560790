// Whole Image Pacs from the writer, decoded at 4Base and 16Base: exact
// planes, one pass over the file, damage by byte surgery, memory.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "core/byte_sources.h"
#include "core/image_pac.h"
#include "decoder/decoder.h"
#include "decoder/rungs.h"
#include "heap_count.h"
#include "residual/residual_source.h"
#include "writer/pac_writer.h"

namespace pcd {
namespace {

// Counts the bytes read through it.
class CountingSource : public ByteSource {
 public:
  explicit CountingSource(const std::vector<uint8_t>* bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_->size(); }
  size_t ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset >= bytes_->size()) return 0;
    if (n > bytes_->size() - offset) n = static_cast<size_t>(bytes_->size() - offset);
    memcpy(out, bytes_->data() + offset, n);
    read_ += n;
    return n;
  }
  uint64_t Read() const { return read_; }

 private:
  const std::vector<uint8_t>* bytes_;
  uint64_t read_ = 0;
};

const WrittenPac& PatternPac(RowOrder order = RowOrder::kInterleaved) {
  static const WrittenPac* pacs[3] = {};
  const WrittenPac*& pac = pacs[static_cast<int>(order)];
  if (!pac) {
    WrittenPac* p = new WrittenPac;
    WriterOptions o;
    o.order16 = order;
    EXPECT_TRUE(WriteImagePac(SyntheticPicture("pattern", 3072, 2048), o, p));
    pac = p;
  }
  return *pac;
}

struct Planes {
  std::vector<uint8_t> y, c1, c2;
};

// Reads a source top to bottom the way the output stage does: a luma row
// pair, then the chroma row of the pair below (needed for enlarging it).
Status ReadAll(YccSource* s, Planes* out) {
  const int w = s->Width(), h = s->Height();
  out->y.resize(static_cast<size_t>(w) * h);
  out->c1.resize(out->y.size() / 4);
  out->c2.resize(out->y.size() / 4);
  for (int p = 0; p < h / 2; ++p) {
    for (int q = p == 0 ? 0 : p + 1; q <= p + 1 && q < h / 2; ++q) {
      Status st = s->ReadChroma(q, &out->c1[q * size_t(w / 2)], &out->c2[q * size_t(w / 2)]);
      if (!Ok(st)) return st;
    }
    for (int y = 2 * p; y < 2 * p + 2; ++y) {
      Status st = s->ReadLuma(y, &out->y[y * size_t(w)]);
      if (!Ok(st)) return st;
    }
  }
  return Status::kOk;
}

std::unique_ptr<ImagePac> OpenPac(const std::vector<uint8_t>& bytes) {
  Status st;
  std::unique_ptr<ImagePac> pac = ImagePac::Open(
      std::unique_ptr<ByteSource>(new MemoryByteSource(bytes.data(), bytes.size())), &st);
  EXPECT_TRUE(pac) << static_cast<int>(st);
  return pac;
}

size_t CountDiffs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return a.size() + b.size();
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// Rung `rung` (4 or 5) of `w`, its residual levels read through `counting`;
// `pac`, opened on the same bytes, must outlive it.
std::unique_ptr<ResidualSource> CountedSource(const ImagePac& pac, const WrittenPac& w,
                                              CountingSource* counting, int rung) {
  ResidualFileInfo file{counting, w.bytes.size(), pac.Attribute(), pac.Stop4()};
  Status st;
  return ResidualSource::Create(file, pac.OpenPlainLevel(kBase, &st), rung, nullptr, &st);
}

TEST(ResidualFile, DecodesWhatTheWriterPredictedReadingOnce) {
  const WrittenPac& w = PatternPac();
  for (int rung : {4, 5}) {
    SCOPED_TRACE(rung);
    std::unique_ptr<ImagePac> pac = OpenPac(w.bytes);
    ASSERT_TRUE(pac);
    CountingSource counting(&w.bytes);
    std::unique_ptr<ResidualSource> src = CountedSource(*pac, w, &counting, rung);
    ASSERT_TRUE(src);
    const uint64_t located = counting.Read();
    Planes got;
    ASSERT_EQ(ReadAll(src.get(), &got), Status::kOk);
    EXPECT_EQ(CountDiffs(got.y, w.y[rung]), 0u);
    EXPECT_EQ(CountDiffs(got.c1, w.c1[rung]), 0u);
    EXPECT_EQ(CountDiffs(got.c2, w.c2[rung]), 0u);
    // An interleaved stream read top to bottom: the streams read once (plus
    // the last chunk's slack), so no row decoded twice.
    uint64_t streams = w.stream4Bytes + 16384;
    if (rung == 5) streams += w.stream16Bytes + 16384;
    EXPECT_LE(counting.Read() - located, streams);
    EXPECT_LE(located, 16384u) << "locating the levels reads a few sectors";
  }
}

// With no stop field to trust, finding the 16Base tables means reading the
// 4Base stream to its end marker; selecting rung 5 does that once.
TEST(ResidualFile, SelectingRung5WithoutStopFieldLocatesOnce) {
  std::vector<uint8_t> bytes = PatternPac().bytes;
  bytes[0xE03] = bytes[0xE04] = 0;
  CountingSource* counting = new CountingSource(&bytes);
  Status st;
  std::unique_ptr<Decoder> d =
      Decoder::Open(std::unique_ptr<ByteSource>(counting), OutputFormat::kRgb24, &st);
  ASSERT_TRUE(d);
  const uint64_t opened = counting->Read();
  ASSERT_EQ(d->SelectRung(5), Status::kOk);
  EXPECT_LE(counting->Read() - opened, PatternPac().stream4Bytes + 64 * 1024);
}

// 16Base records plane after plane, or row pairs bottom first: the queues
// cannot hold what is read ahead, so rows come again from their noted
// positions. Still exact, and the reading stays a small multiple of the
// streams (the forward pass, then the rows again in chunks).
TEST(ResidualFile, OtherRecordOrdersDecodeExactly) {
  for (RowOrder order : {RowOrder::kPlanar, RowOrder::kReversed}) {
    SCOPED_TRACE(static_cast<int>(order));
    const WrittenPac& w = PatternPac(order);
    std::unique_ptr<ImagePac> pac = OpenPac(w.bytes);
    ASSERT_TRUE(pac);
    CountingSource counting(&w.bytes);
    std::unique_ptr<ResidualSource> src = CountedSource(*pac, w, &counting, 5);
    ASSERT_TRUE(src);
    const uint64_t located = counting.Read();
    Planes got;
    ASSERT_EQ(ReadAll(src.get(), &got), Status::kOk);
    EXPECT_EQ(CountDiffs(got.y, w.y[5]), 0u);
    EXPECT_EQ(CountDiffs(got.c1, w.c1[5]), 0u);
    EXPECT_EQ(CountDiffs(got.c2, w.c2[5]), 0u);
    // Rows come again from their noted positions: more than one pass over
    // the streams, within a few.
    const uint64_t once = w.stream4Bytes + w.stream16Bytes;
    EXPECT_GT(counting.Read() - located, once + 2 * 16384);
    EXPECT_LE(counting.Read() - located, 3 * once);
    printf("order %d: %llu bytes read for streams of %llu\n", static_cast<int>(order),
           static_cast<unsigned long long>(counting.Read() - located),
           static_cast<unsigned long long>(once));
  }
}

// Rows of a plane-after-plane stream are read again by cursors made on
// first need. An allocation failing there is a refusal, and it loses
// nothing: reading from the top again (each attempt failing one allocation
// later) ends in exactly the written planes.
TEST(ResidualFile, AllocationFailureWhileReadingIsARefusalAndLosesNothing) {
  const WrittenPac& w = PatternPac(RowOrder::kPlanar);
  std::unique_ptr<ImagePac> pac = OpenPac(w.bytes);
  ASSERT_TRUE(pac);
  Status st;
  std::unique_ptr<YccSource> src = MakeResidualSource(*pac, 5, nullptr, &st);
  ASSERT_TRUE(src);
  Planes got;  // sized first: ReadAll's own allocations are not the ones to fail
  got.y.resize(3072 * 2048);
  got.c1.resize(1536 * 1024);
  got.c2.resize(1536 * 1024);
  int failures = 0;
  for (long failAt = 1;; ++failAt) {
    ASSERT_LT(failAt, 100);
    g_failCountdown = failAt;
    st = ReadAll(src.get(), &got);
    const bool failed = g_failCountdown == 0;
    g_failCountdown = 0;
    if (!failed) break;
    EXPECT_EQ(st, Status::kNoMemory) << failAt;
    ++failures;
  }
  EXPECT_GT(failures, 0);
  ASSERT_EQ(st, Status::kOk);
  EXPECT_EQ(CountDiffs(got.y, w.y[5]), 0u);
  EXPECT_EQ(CountDiffs(got.c1, w.c1[5]), 0u);
  EXPECT_EQ(CountDiffs(got.c2, w.c2[5]), 0u);
}

// Every allocation that putting 16Base in force makes (its tables, streams,
// rows and renderer), failed in turn: each time the selection is the
// no-memory refusal, never an exception, and the rung in force stays.
TEST(ResidualFile, AllocationFailureWhileSelectingIsTheNoMemoryRefusal) {
  const WrittenPac& w = PatternPac();
  Status st;
  std::unique_ptr<Decoder> decoder = Decoder::Open(
      std::unique_ptr<ByteSource>(new MemoryByteSource(w.bytes.data(), w.bytes.size())),
      OutputFormat::kRgb24, &st);
  ASSERT_TRUE(decoder);
  int failures = 0;
  for (long failAt = 1;; ++failAt) {
    ASSERT_LT(failAt, 200);
    g_failCountdown = failAt;
    st = decoder->SelectRung(5);
    const bool failed = g_failCountdown == 0;
    g_failCountdown = 0;
    if (!failed) break;
    EXPECT_EQ(st, Status::kNoMemory) << failAt;
    EXPECT_EQ(decoder->Rung(), 3) << failAt;
    ++failures;
  }
  EXPECT_GT(failures, 10);
  EXPECT_EQ(st, Status::kOk);
  EXPECT_EQ(decoder->Rung(), 5);
}

TEST(ResidualFile, EarlierRowsAfterwardsStillDecode) {
  const WrittenPac& w = PatternPac();
  std::unique_ptr<ImagePac> pac = OpenPac(w.bytes);
  Status st;
  std::unique_ptr<YccSource> src = MakeResidualSource(*pac, 5, nullptr, &st);
  ASSERT_TRUE(src);
  std::vector<uint8_t> row(3072);
  for (int y : {2047, 1500, 3, 0, 1024, 1025}) {
    ASSERT_EQ(src->ReadLuma(y, row.data()), Status::kOk);
    EXPECT_EQ(memcmp(row.data(), &w.y[5][y * 3072u], 3072), 0) << y;
  }
  std::vector<uint8_t> c1(1536), c2(1536);
  for (int p : {1023, 5, 0}) {
    ASSERT_EQ(src->ReadChroma(p, c1.data(), c2.data()), Status::kOk);
    EXPECT_EQ(memcmp(c1.data(), &w.c1[5][p * 1536u], 1536), 0) << p;
    EXPECT_EQ(memcmp(c2.data(), &w.c2[5][p * 1536u], 1536), 0) << p;
  }
}

// Rows left out keep their prediction, and the damage record counts them:
// of every 5 row pairs only the first is written, so 205 of 1024 pairs.
TEST(ResidualFile, RowsLeftOutKeepTheirPrediction) {
  WriterOptions o;
  o.sparse16 = 5;
  WrittenPac w;
  ASSERT_TRUE(WriteImagePac(SyntheticPicture("pattern", 640, 480), o, &w));
  std::unique_ptr<ImagePac> pac = OpenPac(w.bytes);
  Status st;
  ResidualDamage damage;
  std::unique_ptr<YccSource> src = MakeResidualSource(*pac, 5, &damage, &st);
  ASSERT_TRUE(src);
  Planes got;
  ASSERT_EQ(ReadAll(src.get(), &got), Status::kOk);
  EXPECT_EQ(CountDiffs(got.y, w.y[5]), 0u);
  EXPECT_EQ(CountDiffs(got.c1, w.c1[5]), 0u);
  EXPECT_EQ(CountDiffs(got.c2, w.c2[5]), 0u);
  EXPECT_EQ(damage.levels[1].height, 2048);
  EXPECT_EQ(damage.levels[1].rebuilt.count(), 2048u - 2 * 205);
  EXPECT_FALSE(damage.levels[1].rebuilt[0]);
  EXPECT_TRUE(damage.levels[1].rebuilt[2]);
  EXPECT_EQ(damage.levels[0].rebuilt.count(), 0u);
  EXPECT_EQ(damage.levels[1].recordsDropped, 0);
  EXPECT_EQ(damage.withheld, 0u);
  EXPECT_FALSE(damage.endedEarly);
  // Reading it all again counts no row twice.
  ASSERT_EQ(ReadAll(src.get(), &got), Status::kOk);
  EXPECT_EQ(damage.levels[1].rebuilt.count(), 2048u - 2 * 205);
}

// Byte surgery on a written file: which rungs are still held, and that
// decoding whatever is held stays inside the data.
TEST(ResidualFile, DamagedFiles) {
  const WrittenPac& w = PatternPac();
  const size_t t4 = 388 * 2048;
  const size_t t16 = (w.stop4 + 12) * 2048u;
  // The damage record after reading every rung held: the levels withheld
  // (bits), the file ended early (0, 1 or kAny), rows rebuilt per level
  // (kSome: neither none nor all; kAny: not checked).
  constexpr int kSome = -1, kAny = -2;
  struct Case {
    const char* name;
    void (*edit)(std::vector<uint8_t>&, size_t t4, size_t t16, int stop4);
    bool held4, held16;
    bool exact16;  // rung 5 still decodes to the written planes
    uint32_t withheld;
    int endedEarly, rebuilt4, rebuilt16;
  };
  const Case cases[] = {
      {"intact", [](auto&, size_t, size_t, int) {}, true, true, true, 0, 0, 0, 0},
      {"4Base table: code length 17", [](auto& b, size_t t4, size_t, int) { b[t4 + 1] = 16; },
       false, false, false, 3, 0, 0, 0},
      {"4Base table: two equal codes",
       [](auto& b, size_t t4, size_t, int) { memcpy(&b[t4 + 5], &b[t4 + 1], 3); }, false, false,
       false, 3, 0, 0, 0},
      {"4Base table: entries past the file",
       [](auto& b, size_t t4, size_t, int) { b.resize(t4 + 3); }, false, false, false, 3, 1, 0, 0},
      {"16Base C2 table: length 17",
       [](auto& b, size_t, size_t t16, int) {
         size_t at = t16;
         for (int i = 0; i < 2; ++i) at += 1 + 4 * (b[at] + 1);
         b[at + 1] = 16;
       },
       true, false, false, 2, 0, 0, 0},
      {"4Base table sector: filler after the table that holds a row record",
       [](auto& b, size_t t4, size_t, int) {
         // A whole luma record for row 2 in the space after the table, made
         // of the table's shortest code: a decoder that searched the
         // table's own sector for the first sync would take it for row 2.
         const int entries = b[t4] + 1;
         int shortest = 0;
         for (int i = 1; i < entries; ++i) {
           if (b[t4 + 1 + 4 * i] < b[t4 + 1 + 4 * shortest]) shortest = i;
         }
         const uint8_t* entry = &b[t4 + 1 + 4 * shortest];
         const int length = entry[0] + 1;
         const uint32_t code = (entry[1] << 8 | entry[2]) >> (16 - length);
         std::vector<int> bits;
         auto put = [&bits](uint32_t v, int n) {
           for (int k = n - 1; k >= 0; --k) bits.push_back((v >> k) & 1);
         };
         put(0xFFFFFE, 24);
         put(2 << 1, 16);  // plane 0 (luma), row 2
         for (int x = 0; x < 1536; ++x) put(code, length);
         const size_t at = t4 + 1 + 4 * entries + 8;
         ASSERT_LE(at + (bits.size() + 7) / 8 + 8, t4 + 2048) << "record fits the sector";
         for (size_t k = 0; k < bits.size(); ++k) {
           if (bits[k]) b[at + k / 8] |= 0x80 >> (k % 8);
         }
       },
       true, true, true, 0, 0, 0, 0},
      {"attribute says Base", [](auto& b, size_t, size_t, int) { b[0xE02] &= ~0x0C; }, false, false,
       false, 0, 0, 0, 0},
      {"attribute says 4Base",
       [](auto& b, size_t, size_t, int) { b[0xE02] = (b[0xE02] & ~0x0C) | 4; }, true, false, false,
       0, 0, 0, 0},
      {"stop4 wrong: the end marker rule finds the tables",
       [](auto& b, size_t, size_t, int stop4) {
         b[0xE03] = (stop4 + 3) >> 8;
         b[0xE04] = (stop4 + 3) & 255;
       },
       true, true, true, 0, 0, 0, 0},
      {"stop4 zero", [](auto& b, size_t, size_t, int) { b[0xE03] = b[0xE04] = 0; }, true, true,
       true, 0, 0, 0, 0},
      {"no 16Base data", [](auto& b, size_t, size_t t16, int) { b.resize(t16); }, true, false,
       false, 2, 1, 0, 0},
      {"file cut inside the 16Base stream",
       [](auto& b, size_t, size_t t16, int) { b.resize(t16 + 900000); }, true, true, false, 0, 1, 0,
       kSome},
      {"16Base stream zeroed after its first sync",
       [](auto& b, size_t, size_t t16, int) { memset(&b[t16 + 20480], 0, b.size() - t16 - 20480); },
       true, true, false, 0, 1, 0, kSome},
      {"4Base end marker destroyed, stop4 wrong",
       [](auto& b, size_t, size_t t16, int stop4) {
         memset(&b[(stop4 - 1) * 2048u], 0, 2048);
         b[0xE03] = b[0xE04] = 0;
         (void)t16;
       },
       true, false, false, 2, kAny, kAny, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = w.bytes;
    c.edit(bytes, t4, t16, w.stop4);
    std::unique_ptr<ImagePac> pac = OpenPac(bytes);
    ASSERT_TRUE(pac);
    ResidualDamage damage;
    for (int rung : {4, 5}) {
      Status st;
      std::unique_ptr<YccSource> src = OpenRung(*pac, rung, &damage, &st);
      EXPECT_EQ(src != nullptr, rung == 4 ? c.held4 : c.held16) << "rung " << rung;
      if (!src) {
        EXPECT_EQ(st, Status::kNotHeld);
        continue;
      }
      Planes got;
      ASSERT_EQ(ReadAll(src.get(), &got), Status::kOk);
      if (rung == 5 && c.exact16) {
        EXPECT_EQ(CountDiffs(got.y, w.y[5]), 0u);
        EXPECT_EQ(CountDiffs(got.c1, w.c1[5]), 0u);
      }
      if (rung == 5 && !c.exact16) {
        // Rows before the damage are exact.
        EXPECT_EQ(memcmp(got.y.data(), w.y[5].data(), 3072 * 2), 0);
      }
    }
    EXPECT_EQ(damage.withheld, c.withheld);
    if (c.endedEarly != kAny) {
      EXPECT_EQ(damage.endedEarly, c.endedEarly == 1);
    }
    const int expected[2] = {c.rebuilt4, c.rebuilt16};
    for (int level = 0; level < 2; ++level) {
      const int height = level == 0 ? 1024 : 2048;
      const int rebuilt = static_cast<int>(damage.levels[level].rebuilt.count());
      const bool read = level == 0 ? c.held4 : c.held16;
      EXPECT_EQ(damage.levels[level].height, read ? height : 0) << level;
      if (expected[level] == kSome) {
        EXPECT_GT(rebuilt, 0) << level;
        EXPECT_LT(rebuilt, height) << level;
      } else if (expected[level] != kAny) {
        EXPECT_EQ(rebuilt, expected[level]) << level;
      }
      if (c.exact16) {
        EXPECT_EQ(damage.levels[level].recordsDropped, 0) << level;
      }
    }
  }
}

// Peak heap of a band-path load at 3072 x 2048 against one at 768 x 512:
// the difference is the residual levels' rows, tables and buffers, far
// below one 16Base luma plane (6 MB).
TEST(ResidualFile, BandLoadMemoryAtRung5IsBoundedByRows) {
  for (RowOrder order : {RowOrder::kInterleaved, RowOrder::kPlanar}) {
    const WrittenPac& w = PatternPac(order);
    long peak[6] = {};
    for (int rung : {3, 5}) {
      std::vector<uint8_t> band(65536);
      const long before = g_heapNow.load();
      g_heapPeak = before;
      {
        Status st;
        std::unique_ptr<Decoder> d = Decoder::Open(
            std::unique_ptr<ByteSource>(new MemoryByteSource(w.bytes.data(), w.bytes.size())),
            OutputFormat::kRgb24, &st);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->SelectRung(rung), Status::kOk);
        const int rows = static_cast<int>(band.size() / d->RowBytes());
        for (int top = 0; top < d->Height(); top += rows) {
          const int bottom = std::min(top + rows, d->Height());
          ASSERT_EQ(d->ReadBand(top, 0, bottom, d->Width(), band.data(), d->RowBytes()),
                    Status::kOk);
        }
      }
      peak[rung] = g_heapPeak.load() - before;
    }
    const long delta = peak[5] - peak[3];
    printf(
        "%s order: peak heap of a band load: rung 3 %ld bytes, rung 5 %ld bytes, "
        "difference %ld\n",
        order == RowOrder::kPlanar ? "planar" : "interleaved", peak[3], peak[5], delta);
    EXPECT_LT(delta, 400 * 1024);
  }
}

}  // namespace
}  // namespace pcd
