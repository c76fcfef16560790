// 64Base from the writer's extensions: the planes the writer intended, the
// descriptor's checks, damage in the record files, the turned picture and
// the extension found beside its Image Pac on disk.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_sources.h"
#include "core/image_pac.h"
#include "core/upsample.h"
#include "decoder/decoder.h"
#include "decoder/rungs.h"
#include "extension_fixture.h"
#include "residual/extension_files.h"
#include "residual/residual_source.h"
#include "writer/pac_writer.h"

namespace pcd {
namespace {

using pcd_test::MemoryExtensionFiles;
using pcd_test::ParseExtension;

constexpr int kW = k64BaseWidth, kH = k64BaseHeight, kCW = kW / 2, kCH = kH / 2;

struct Planes {
  std::vector<uint8_t> y, c1, c2;
};

// An Image Pac and an extension made cheaply: a flat 16Base and, over its
// enlargement, 64Base targets with texture and grain, so that every record
// holds many codes.
struct Fixture {
  WrittenPac pac;
  Planes target;     // what a decoder rebuilds at 64Base
  Planes predicted;  // U of 16Base: what damaged rows keep
};

uint8_t Texture(int x, int y, int plane) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^
               static_cast<uint32_t>(plane) * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x85EBCA6Bu;
  h ^= h >> 16;
  const int wave = ((x / 37 + y / 29) % 7) * 3 - 9;
  return static_cast<uint8_t>(static_cast<int>(h % 11) - 5 + wave);
}

const Fixture& Cheap(int rotation = 0) {
  static Fixture* fixtures[4] = {};
  Fixture*& f = fixtures[rotation];
  if (f) return *f;
  f = new Fixture;
  WriterOptions o;
  o.rotation = rotation;
  EXPECT_TRUE(WriteImagePac(SyntheticPicture("flat", 3072, 2048), o, &f->pac));
  const auto up = [](const std::vector<uint8_t>& in, int w, int h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    UpsamplePlane(in.data(), w, h, out.data());
    return out;
  };
  f->predicted.y = up(f->pac.y[5], 3072, 2048);
  f->predicted.c1 = up(f->pac.c1[5], 1536, 1024);
  f->predicted.c2 = up(f->pac.c2[5], 1536, 1024);
  Planes wanted = f->predicted;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t& v = wanted.y[static_cast<size_t>(y) * kW + x];
      v = static_cast<uint8_t>(v + static_cast<int8_t>(Texture(x, y, 0)));
    }
  }
  for (int y = 0; y < kCH; ++y) {
    for (int x = 0; x < kCW; ++x) {
      const size_t i = static_cast<size_t>(y) * kCW + x;
      wanted.c1[i] = static_cast<uint8_t>(wanted.c1[i] + static_cast<int8_t>(Texture(x, y, 1)));
      wanted.c2[i] = static_cast<uint8_t>(wanted.c2[i] + static_cast<int8_t>(Texture(x, y, 2)));
    }
  }
  WriteExtension(f->pac.y[5], f->pac.c1[5], f->pac.c2[5], wanted.y, wanted.c1, wanted.c2,
                 &f->pac.extension, &f->target.y, &f->target.c1, &f->target.c2);
  EXPECT_EQ(f->pac.extension.clipped, 0u);
  return *f;
}

std::unique_ptr<ImagePac> OpenPac(const WrittenPac& w) {
  Status st;
  return ImagePac::Open(
      std::unique_ptr<ByteSource>(new MemoryByteSource(w.bytes.data(), w.bytes.size())), &st);
}

// Reads every luma row (and, with `chroma`, every chroma row) of a 64Base
// source over `ext`.
Status Read64Base(const WrittenPac& w, const WrittenExtension& ext, bool chroma, Planes* got,
                  ResidualDamage* damage) {
  Status st;
  std::unique_ptr<Extension> e = ParseExtension(ext, &st);
  if (!e) return st;
  std::unique_ptr<ImagePac> pac = OpenPac(w);
  std::unique_ptr<YccSource> src =
      MakeResidualSource(*pac, 6, damage, &st, DefaultKernels(), e.get());
  if (!src) return st;
  got->y.assign(static_cast<size_t>(kW) * kH, 0);
  for (int y = 0; y < kH && Ok(st); ++y)
    st = src->ReadLuma(y, &got->y[static_cast<size_t>(y) * kW]);
  if (!chroma) return st;
  got->c1.assign(static_cast<size_t>(kCW) * kCH, 0);
  got->c2.assign(got->c1.size(), 0);
  for (int p = 0; p < kCH && Ok(st); ++p) {
    st = src->ReadChroma(p, &got->c1[static_cast<size_t>(p) * kCW],
                         &got->c2[static_cast<size_t>(p) * kCW]);
  }
  return st;
}

size_t CountDiffs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return a.size() + b.size();
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// The whole path from a picture: the writer fits it to 6144 x 4096 and
// writes all five levels and the extension; the reader rebuilds exactly
// the 64Base planes the writer meant, applying every record.
TEST(Extension64, PictureDecodesToTheWrittenPlanes) {
  WrittenPac w;
  WriterOptions o;
  o.topRung = 6;
  ASSERT_TRUE(WriteImagePac(SyntheticPicture("photo", 1536, 1024), o, &w));
  ASSERT_EQ(w.extension.files.size(), 4u);
  Planes got;
  ResidualDamage damage;
  ASSERT_EQ(Read64Base(w, w.extension, true, &got, &damage), Status::kOk);
  EXPECT_EQ(CountDiffs(got.y, w.y[6]), 0u);
  EXPECT_EQ(CountDiffs(got.c1, w.c1[6]), 0u);
  EXPECT_EQ(CountDiffs(got.c2, w.c2[6]), 0u);
  // The residuals matter: without them the picture would be the
  // enlargement.
  std::vector<uint8_t> up(static_cast<size_t>(kW) * kH);
  UpsamplePlane(w.y[5].data(), 3072, 2048, up.data());
  EXPECT_GT(CountDiffs(got.y, up), up.size() / 4);
  EXPECT_EQ(damage.levels[kLevel64Base].height, 4096);
  EXPECT_EQ(damage.levels[kLevel64Base].rebuilt.count(), 0u);
  EXPECT_EQ(damage.levels[kLevel64Base].recordsDropped, 0);
  EXPECT_EQ(damage.filesMissing | damage.filesCut, 0u);
}

// The writer's descriptor holds the layout a disc holds, as readers
// expect it; every descriptor that does not hold together is refused whole,
// and says why: there is then no 64Base.
TEST(Extension64, TheWritersDescriptorAndItsChecks) {
  const WrittenExtension& ext = Cheap().pac.extension;
  Status st;
  ExtensionProblem problem;
  std::unique_ptr<Extension> e = ParseExtension(ext, &st, &problem);
  ASSERT_TRUE(e) << problem.text;
  ASSERT_EQ(e->Layers(), 3);
  const char* names[] = {"Y0001.ICR", "Y0002.ICR", "C1_0001.ICR", "C2_0001.ICR"};
  ASSERT_EQ(e->FileCount(), 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_STREQ(e->FileName(k), names[k]);
    EXPECT_EQ(e->ListedBytes(k), ext.files[k].bytes.size());
    EXPECT_EQ(ext.files[k].bytes.size() % 2048, 0u);
    // A sync on the first byte.
    EXPECT_EQ(ext.files[k].bytes[0], 0xFF);
  }
  const int lengths[] = {1536, 768, 768};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(e->Layer(i).sequenceLength, lengths[i]);
    EXPECT_EQ(e->Layer(i).perRow, 4);
    EXPECT_EQ(e->HeldPointers(i), i == 0 ? 16384u : 8192u);
  }
  // Luma splits at row 2048; every pointer names a byte boundary of its
  // file, and the tables lie within 2048 bytes of their offset.
  EXPECT_EQ(e->Pointer(0, 8191).file, 0);
  EXPECT_EQ(e->Pointer(0, 8192).file, 1);
  EXPECT_EQ(e->Pointer(0, 8192).offset, 0u);
  const uint32_t tables =
      (ext.info[56] << 24) | (ext.info[57] << 16) | (ext.info[58] << 8) | ext.info[59];
  const uint32_t pointers =
      (ext.info[52] << 24) | (ext.info[53] << 16) | (ext.info[54] << 8) | ext.info[55];
  EXPECT_EQ(tables, 0xE0u);
  EXPECT_GE(pointers, tables + 2048);

  const std::vector<uint8_t>& good = Cheap().pac.extension.info;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>*)> edit;
    Status status;
    const char* words;
  } cases[] = {
      {"empty", [](std::vector<uint8_t>* b) { b->clear(); }, Status::kTruncated, "header"},
      {"two layers", [](std::vector<uint8_t>* b) { (*b)[0x41] = 2; }, Status::kCorrupt, "2 layers"},
      {"layers past the end", [](std::vector<uint8_t>* b) { (*b)[44] = 0x7F; }, Status::kTruncated,
       "layer count"},
      {"records that do not split the row", [](std::vector<uint8_t>* b) { (*b)[0x42 + 13] = 0x01; },
       Status::kCorrupt, "do not split"},
      {"columns past the plane", [](std::vector<uint8_t>* b) { (*b)[0x42 + 9] = 0x02; },
       Status::kCorrupt, "pass the plane"},
      {"pointer table past the end", [](std::vector<uint8_t>* b) { (*b)[0x42 + 14] = 0x7F; },
       Status::kTruncated, "table of 16384 pointers"},
      {"no names", [](std::vector<uint8_t>* b) { (*b)[0x91] = 0; }, Status::kCorrupt,
       "lists 0 files"},
      {"a name with a folder",
       [](std::vector<uint8_t>* b) { memcpy(&(*b)[0x92], "../Y0001.ICR", 12); }, Status::kCorrupt,
       "not a plain file name"},
      {"a name with a drive",
       [](std::vector<uint8_t>* b) { memcpy(&(*b)[0x92], "C:Y0001.ICR", 11); }, Status::kCorrupt,
       "not a plain file name"},
      {"a table with a code of 17 bits", [](std::vector<uint8_t>* b) { (*b)[0xE1] = 16; },
       Status::kCorrupt, "luma Huffman table"},
      {"cut inside the pointers", [](std::vector<uint8_t>* b) { b->resize(b->size() / 2); },
       Status::kTruncated, "pointer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.edit(&bytes);
    MemoryByteSource info(bytes.data(), bytes.size());
    Status st;
    ExtensionProblem problem;
    std::unique_ptr<Extension> e =
        Extension::Parse(&info, std::make_unique<MemoryExtensionFiles>(nullptr), &st, &problem);
    EXPECT_FALSE(e);
    EXPECT_EQ(st, c.status);
    EXPECT_NE(strstr(problem.text, c.words), nullptr) << problem.text;
  }
  // Trailing blanks in a name are padding, not part of it.
  std::vector<uint8_t> blanks = good;
  memcpy(&blanks[0x92], "Y0001.ICR   ", 12);
  MemoryByteSource info(blanks.data(), blanks.size());
  e = Extension::Parse(&info, std::make_unique<MemoryExtensionFiles>(nullptr), &st, nullptr);
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->FileName(0), "Y0001.ICR");
}

uint32_t PointerOffset(const std::vector<uint8_t>& info, int layer, uint32_t entry) {
  const uint8_t* d = &info[0x42 + 22 * layer + 14];
  const uint32_t table = (d[0] << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
  const uint8_t* p = &info[table + 6 * entry + 2];
  return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

void SetPointer(std::vector<uint8_t>* info, int layer, uint32_t entry, int file, uint32_t offset) {
  const uint8_t* d = &(*info)[0x42 + 22 * layer + 14];
  const uint32_t table = (d[0] << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
  uint8_t* p = &(*info)[table + 6 * entry];
  p[0] = static_cast<uint8_t>(file >> 8);
  p[1] = static_cast<uint8_t>(file);
  for (int k = 0; k < 4; ++k) p[2 + k] = static_cast<uint8_t>(offset >> (24 - 8 * k));
}

// Damage in the record files stays with the records it touches: their
// columns keep the prediction from 16Base, every other sample is exact,
// and the damage record says what happened.
TEST(Extension64, DamageKeepsThePredictionAndIsReported) {
  const Fixture& f = Cheap();
  struct Region {
    int firstRow, rows, firstColumn, columns;
  };
  struct Case {
    const char* name;
    std::function<void(WrittenExtension*)> edit;
    std::vector<Region> predicted;  // luma samples that keep the prediction
    size_t rebuilt;
    int dropped;
    uint32_t missing, cut;
    int pastFile;
  } cases[] = {
      {"the second luma file missing",
       [](WrittenExtension* e) { e->files[1].name = "GONE.ICR"; },
       {{2048, 2048, 0, kW}},
       2048,
       0,
       1u << 1,
       0,
       0},
      {"the first luma file cut in half",
       [](WrittenExtension* e) { e->files[0].bytes.resize(e->files[0].bytes.size() / 2); },
       {},
       0,
       1,
       0,
       1u << 0,
       0},
      {"a record whose codes match nothing",
       [](WrittenExtension* e) {
         const uint32_t at = PointerOffset(e->info, 0, 100 * 4 + 2);  // row 100, record 3
         memset(&e->files[0].bytes[at + 6 + 40], 0xFF, 4);
       },
       {{100, 1, 3072, 1536}},
       1,
       1,
       0,
       0,
       0},
      {"a record of another row",
       [](WrittenExtension* e) {
         const uint32_t at = PointerOffset(e->info, 0, 7 * 4 + 1);  // row 7, record 2
         e->files[0].bytes[at + 5] ^= 0x40;                         // row field 7 -> 6
       },
       {{7, 1, 1536, 1536}},
       1,
       1,
       0,
       0,
       0},
      {"a pointer past its file",
       [](WrittenExtension* e) { SetPointer(&e->info, 0, 3000 * 4, 1, 0xFFFFFF00u); },
       {{3000, 1, 0, 1536}},
       1,
       0,
       0,
       0,
       1},
      {"a pointer naming no listed file",
       [](WrittenExtension* e) { SetPointer(&e->info, 0, 50 * 4 + 3, 7, 0); },
       {{50, 1, 4608, 1536}},
       1,
       0,
       0,
       0,
       1},
      {"a pointer into the middle of a record",
       [](WrittenExtension* e) {
         SetPointer(&e->info, 0, 9 * 4, 0, PointerOffset(e->info, 0, 9 * 4) + 100);
       },
       {{9, 1, 0, 1536}},
       1,
       1,
       0,
       0,
       0},
      {"the last record of the layer damaged",
       [](WrittenExtension* e) {
         const uint32_t at = PointerOffset(e->info, 0, 4095 * 4 + 3);
         memset(&e->files[1].bytes[at + 6 + 8], 0xFF, 4);
       },
       {{4095, 1, 4608, 1536}},
       1,
       1,
       0,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrittenExtension ext = f.pac.extension;
    c.edit(&ext);
    Planes got;
    ResidualDamage damage;
    ASSERT_EQ(Read64Base(f.pac, ext, false, &got, &damage), Status::kOk);
    std::vector<uint8_t> want = f.target.y;
    for (const Region& r : c.predicted) {
      for (int y = r.firstRow; y < r.firstRow + r.rows; ++y) {
        const size_t o = static_cast<size_t>(y) * kW + r.firstColumn;
        memcpy(&want[o], &f.predicted.y[o], r.columns);
      }
    }
    if (c.cut != 0) {
      // Rows past the cut keep their prediction; the rest are exact.
      size_t rows = 0;
      for (int y = 0; y < kH; ++y) {
        const size_t o = static_cast<size_t>(y) * kW;
        if (memcmp(&got.y[o], &want[o], kW) == 0) continue;
        ++rows;
        for (int x = 0; x < kW; x += 1536) {
          const bool exact = memcmp(&got.y[o + x], &want[o + x], 1536) == 0;
          const bool predicted = memcmp(&got.y[o + x], &f.predicted.y[o + x], 1536) == 0;
          ASSERT_TRUE(exact || predicted) << y << " " << x;
        }
      }
      EXPECT_GT(rows, 900u);
      EXPECT_LT(rows, 1100u);
      EXPECT_EQ(damage.levels[kLevel64Base].rebuilt.count(), rows);
      EXPECT_GT(damage.pointersPastFile, 3000);
      EXPECT_TRUE(damage.endedEarly);
    } else {
      EXPECT_EQ(CountDiffs(got.y, want), 0u);
      EXPECT_EQ(damage.levels[kLevel64Base].rebuilt.count(), c.rebuilt);
      EXPECT_EQ(damage.pointersPastFile, c.pastFile);
    }
    EXPECT_EQ(damage.levels[kLevel64Base].recordsDropped, c.dropped);
    EXPECT_EQ(damage.filesMissing, c.missing);
    EXPECT_EQ(damage.filesCut, c.cut);
  }
  // A missing chroma file: chroma keeps the enlargement of 16Base's, and
  // the luma rows whose pair's chroma is missing count as rebuilt.
  {
    WrittenExtension ext = f.pac.extension;
    ext.files[3].name = "GONE.ICR";
    Planes got;
    ResidualDamage damage;
    ASSERT_EQ(Read64Base(f.pac, ext, true, &got, &damage), Status::kOk);
    EXPECT_EQ(CountDiffs(got.y, f.target.y), 0u);
    EXPECT_EQ(CountDiffs(got.c1, f.target.c1), 0u);
    EXPECT_EQ(CountDiffs(got.c2, f.predicted.c2), 0u);
    EXPECT_EQ(damage.levels[kLevel64Base].rebuilt.count(), 4096u);
    EXPECT_EQ(damage.filesMissing, 1u << 3);
  }
}

// Through the decoder and the output stage: a file stored turned (rotation
// 1) read whole upright is 4096 x 6144, each pixel where the quarter turn
// puts it; band reads of the stored picture go top to bottom.
TEST(Extension64, TurnedPictureReadWhole) {
  const Fixture& f = Cheap(1);
  Status st;
  std::unique_ptr<Decoder> d = Decoder::Open(
      std::unique_ptr<ByteSource>(new MemoryByteSource(f.pac.bytes.data(), f.pac.bytes.size())),
      OutputFormat::kRgb24, &st);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->SelectRung(6), Status::kNotHeld) << "no extension attached";
  d->AttachExtension(ParseExtension(f.pac.extension, &st));
  ASSERT_EQ(d->SelectRung(6), Status::kOk);
  // An Image Pac that says it holds 4Base at most has no 16Base to build on.
  std::vector<uint8_t> only4 = f.pac.bytes;
  only4[0xE02] = static_cast<uint8_t>((only4[0xE02] & 3) | 1 << 2);
  std::unique_ptr<Decoder> d4 =
      Decoder::Open(std::unique_ptr<ByteSource>(new MemoryByteSource(only4.data(), only4.size())),
                    OutputFormat::kRgb24, &st);
  ASSERT_TRUE(d4);
  d4->AttachExtension(ParseExtension(f.pac.extension, &st));
  EXPECT_EQ(d4->SelectRung(6), Status::kNotHeld);
  EXPECT_EQ(d4->Rung(), 3);
  EXPECT_EQ(d->FileOrientation(), kOrientationQuarterLeft);
  const size_t rowBytes = 3 * kW;
  std::vector<uint8_t> stored(rowBytes * kH), turned(rowBytes * kH);
  for (int top = 0; top < kH; top += 512) {
    ASSERT_EQ(d->ReadRows(kOrientationNone, top, top + 512, &stored[top * rowBytes],
                          static_cast<int32_t>(rowBytes)),
              Status::kOk);
  }
  EXPECT_EQ(d->ReadRows(kOrientationQuarterLeft, 0, 100, turned.data(), 3 * kH),
            Status::kBadArgument)
      << "a turned picture is read whole";
  ASSERT_EQ(d->ReadRows(kOrientationQuarterLeft, 0, kW, turned.data(), 3 * kH), Status::kOk);
  // Stored (x, y) is delivered at column y of row W - 1 - x.
  size_t wrong = 0;
  for (int y = 0; y < kH; y += 7) {
    for (int x = 0; x < kW; x += 5) {
      wrong += memcmp(&stored[y * rowBytes + 3 * x],
                      &turned[static_cast<size_t>(kW - 1 - x) * 3 * kH + 3 * y], 3) != 0;
    }
  }
  EXPECT_EQ(wrong, 0u);
  // The stored rows are the output stage's rendering of the planes.
  uint8_t bgr[3];
  YccToBgr(f.target.y[0], f.target.c1[0], f.target.c2[0], bgr);
  EXPECT_EQ(memcmp(&stored[0], bgr, 3), 0);
}

// Where the extension of an Image Pac is looked for.
TEST(Extension64, FolderFromTheImagePacsPath) {
  const struct {
    const char* path;
    bool lower;
    const char* folder;  // null: none
  } cases[] = {
      {"disc/PHOTO_CD/IMAGES/IMG0001.PCD", false, "disc/PHOTO_CD/IPE/IMG0001/64BASE/"},
      {"/media/cd/PHOTO_CD/IMAGES/IMG0012.PCD", false, "/media/cd/PHOTO_CD/IPE/IMG0012/64BASE/"},
      {"IMAGES/IMG0001.PCD", false, "IPE/IMG0001/64BASE/"},
      {"IMG0001.PCD", false, "../IPE/IMG0001/64BASE/"},
      {"./IMG0001.PCD", false, "./../IPE/IMG0001/64BASE/"},
      {"any/name/photo.pcd", true, "any/ipe/photo/64base/"},
      {"C:\\PHOTO_CD\\IMAGES\\IMG0001.PCD", false, "C:\\PHOTO_CD\\IPE\\IMG0001\\64BASE\\"},
      {"C:IMG0001.PCD", false, "C:../IPE/IMG0001/64BASE/"},
      {"/IMG0001.PCD", false, "/IPE/IMG0001/64BASE/"},
      {"d/images//IMG0001", false, "d/IPE/IMG0001/64BASE/"},
      {"d/images/.PCD", false, nullptr},
      {"d/images/", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char folder[kExtensionPathBytes];
    const bool found = ExtensionFolder(c.path, c.lower, folder, sizeof folder);
    EXPECT_EQ(found, c.folder != nullptr);
    if (found && c.folder) {
      EXPECT_STREQ(folder, c.folder);
    }
  }
  EXPECT_TRUE(LowerCaseStem("X/IMAGES/img0001.pcd"));
  EXPECT_FALSE(LowerCaseStem("x/images/IMG0001.pcd"));
  char small[16];
  EXPECT_FALSE(ExtensionFolder("disc/PHOTO_CD/IMAGES/IMG0001.PCD", false, small, sizeof small));
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
}

// On disk: a tree as on the disc and one copied with lower-case names
// (whose INFO.IC still lists upper-case ones) are both found from their
// Image Pac's path; a tree that is not there is "no 64Base".
TEST(Extension64, FoundOnDiskInEitherCase) {
  const Fixture& f = Cheap();
  const std::string root = ::testing::TempDir() + "ext64_" + std::to_string(getpid());
  for (bool lower : {false, true}) {
    SCOPED_TRACE(lower);
    const auto name = [lower](std::string s) {
      if (lower) {
        for (char& c : s) c = static_cast<char>(tolower(c));
      }
      return s;
    };
    const std::string disc = root + (lower ? "/lower/" : "/upper/");
    const std::string images = disc + name("PHOTO_CD/IMAGES/");
    const std::string folder = disc + name("PHOTO_CD/IPE/IMG0001/64BASE/");
    mkdir(root.c_str(), 0755);
    for (const std::string& dir :
         {disc, disc + name("PHOTO_CD/"), images, disc + name("PHOTO_CD/IPE/"),
          disc + name("PHOTO_CD/IPE/IMG0001/"), folder}) {
      mkdir(dir.c_str(), 0755);
    }
    const std::string pcd = images + name("IMG0001.PCD");
    WriteFile(pcd, f.pac.bytes);
    WriteFile(folder + name("INFO.IC"), f.pac.extension.info);
    for (const WrittenExtension::File& file : f.pac.extension.files) {
      WriteFile(folder + name(file.name), file.bytes);
    }
    std::unique_ptr<ExtensionFiles> files;
    char tried[kExtensionPathBytes];
    Status st;
    std::unique_ptr<ByteSource> info =
        OpenExtensionDescriptor(pcd.c_str(), &files, tried, sizeof tried, &st);
    ASSERT_TRUE(info) << tried;
    EXPECT_EQ(std::string(tried), folder + name("INFO.IC"));
    std::unique_ptr<Extension> e = Extension::Parse(info.get(), std::move(files), &st, nullptr);
    ASSERT_TRUE(e);
    ResidualDamage damage;
    std::unique_ptr<ImagePac> pac = OpenPac(f.pac);
    std::unique_ptr<YccSource> src =
        MakeResidualSource(*pac, 6, &damage, &st, DefaultKernels(), e.get());
    ASSERT_TRUE(src);
    std::vector<uint8_t> row(kW);
    for (int y : {0, 2047, 2048, 4095}) {
      ASSERT_EQ(src->ReadLuma(y, row.data()), Status::kOk);
      EXPECT_EQ(memcmp(row.data(), &f.target.y[static_cast<size_t>(y) * kW], kW), 0) << y;
    }
    EXPECT_EQ(damage.filesMissing, 0u);
  }
  std::unique_ptr<ExtensionFiles> files;
  char tried[kExtensionPathBytes];
  Status st;
  EXPECT_FALSE(OpenExtensionDescriptor((root + "/none/PHOTO_CD/IMAGES/IMG0001.PCD").c_str(), &files,
                                       tried, sizeof tried, &st));
  EXPECT_EQ(st, Status::kNotHeld);
  EXPECT_EQ(std::string(tried), root + "/none/PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC");
}

}  // namespace
}  // namespace pcd
