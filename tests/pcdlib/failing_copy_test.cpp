// Tests of what the library makes of copies of failing discs: sectors of
// zeros inside the plain levels (found, their rows rebuilt from the level
// below), files that look like them but are genuine (left alone), and files
// cut inside their plain levels (the levels before the cut served).
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/byte_sources.h"
#include "core/image_pac.h"
#include "core/upsample.h"
#include "decoder/decoder.h"
#include "gtest/gtest.h"
#include "pac_fixture.h"

namespace {

using pcd::PlainLevel;
using pcd::Status;
using pcd_test::MakePac;
using pcd_test::Plane;

struct Planes {
  int w = 0, h = 0;
  std::vector<uint8_t> p[3];  // Y, C1, C2 (chroma at half size)
  const uint8_t* Row(int plane, int row) const {
    return &p[plane][static_cast<size_t>(row) * (plane == 0 ? w : w / 2)];
  }
};

// The fixture's planes of `level`, as MakePac writes them.
Planes FixturePlanes(PlainLevel level) {
  const pcd::PlainLevelGeometry g = pcd::GetPlainLevelGeometry(level);
  Planes planes;
  planes.w = g.width;
  planes.h = g.height;
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? g.width : g.width / 2, h = plane == 0 ? g.height : g.height / 2;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        planes.p[plane].push_back(pcd_test::Pattern(level, static_cast<Plane>(plane), x, y));
      }
    }
  }
  return planes;
}

// Every row of `level` of the file, as its source delivers them.
Planes ReadPlanes(const pcd::ImagePac& pac, PlainLevel level, pcd::PlainDamage* damage) {
  Status status;
  std::unique_ptr<pcd::YccSource> source = pac.OpenPlainLevel(level, &status, damage);
  EXPECT_NE(source, nullptr);
  Planes planes;
  if (!source) return planes;
  planes.w = source->Width();
  planes.h = source->Height();
  planes.p[0].resize(static_cast<size_t>(planes.w) * planes.h);
  planes.p[1].resize(planes.p[0].size() / 4);
  planes.p[2].resize(planes.p[0].size() / 4);
  for (int y = 0; y < planes.h; ++y) {
    EXPECT_EQ(source->ReadLuma(y, &planes.p[0][static_cast<size_t>(y) * planes.w]), Status::kOk);
    if (y % 2 == 0) {
      const size_t at = static_cast<size_t>(y / 2) * (planes.w / 2);
      EXPECT_EQ(source->ReadChroma(y / 2, &planes.p[1][at], &planes.p[2][at]), Status::kOk);
    }
  }
  return planes;
}

// Row `row` of `plane` of a level made from the level's neighbour: its 2x
// enlargement from the level below, or (Base/16) the [1 2 1] x [1 2 1]
// reduction of Base/4 centred on its even samples.
std::vector<uint8_t> Rebuilt(PlainLevel level, int plane, int row) {
  const bool up = level != pcd::kBase16;
  const Planes n = FixturePlanes(up ? static_cast<PlainLevel>(level - 1) : pcd::kBase4);
  const int nw = plane == 0 ? n.w : n.w / 2, nh = plane == 0 ? n.h : n.h / 2;
  const int w = up ? 2 * nw : nw / 2;
  std::vector<uint8_t> out(static_cast<size_t>(w));
  if (up) {
    const int i = row / 2;
    pcd::UpsampleRows(n.Row(plane, i), n.Row(plane, std::min(i + 1, nh - 1)), nw,
                      row % 2 == 0 ? out.data() : nullptr, row % 2 == 0 ? nullptr : out.data());
    return out;
  }
  auto at = [&](int y, int x) {
    y = std::max(0, std::min(nh - 1, y));
    x = std::max(0, std::min(nw - 1, x));
    return static_cast<unsigned>(n.Row(plane, y)[x]);
  };
  const int weights[3] = {1, 2, 1};
  for (int j = 0; j < w; ++j) {
    unsigned sum = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        sum += weights[dy + 1] * weights[dx + 1] * at(2 * row + dy, 2 * j + dx);
      }
    }
    out[j] = static_cast<uint8_t>((sum + 8) / 16);
  }
  return out;
}

std::unique_ptr<pcd::ImagePac> Open(std::vector<uint8_t> bytes) {
  Status status;
  return pcd::ImagePac::Open(
      std::unique_ptr<pcd::ByteSource>(new pcd::MemoryByteSource(std::move(bytes))), &status);
}

// Sectors of zeros at several places of each level: exactly those sectors
// are found, the rows whose bytes lie in them (wholly or in part) are made
// from the neighbouring level, and every other row is the file's own.
TEST(ZeroSectors, RowsInThemAreRebuiltAndNoOthers) {
  const struct {
    const char* what;
    PlainLevel level;
    int sector;  // the first zeroed, counted from the level's first
    int count;
  } cases[] = {
      {"Base, three sectors", pcd::kBase, 8, 3},
      {"Base, its first sector", pcd::kBase, 0, 1},
      {"Base, its last sector", pcd::kBase, 287, 1},
      {"Base/4, two sectors", pcd::kBase4, 30, 2},
      {"Base/16, one sector", pcd::kBase16, 5, 1},
      {"Base/16, its last sector", pcd::kBase16, 17, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pcd::PlainLevelGeometry g = pcd::GetPlainLevelGeometry(c.level);
    std::vector<uint8_t> bytes = MakePac();
    const size_t first = static_cast<size_t>(g.firstSector + c.sector) * 2048;
    memset(&bytes[first], 0, static_cast<size_t>(c.count) * 2048);
    std::unique_ptr<pcd::ImagePac> pac = Open(bytes);
    ASSERT_NE(pac, nullptr);
    pcd::PlainDamage damage;
    const Planes got = ReadPlanes(*pac, c.level, &damage);
    const Planes file = FixturePlanes(c.level);

    // The zeroed bytes, counted from the level's start.
    const size_t from = static_cast<size_t>(c.sector) * 2048, to = from + c.count * 2048u;
    const size_t pair = 3u * g.width;
    auto lost = [&](size_t begin, size_t length) { return begin < to && begin + length > from; };
    int rebuiltRows = 0;
    for (int y = 0; y < g.height; ++y) {
      const bool lumaLost = lost((y / 2) * pair + (y % 2) * g.width, g.width);
      const bool chromaLost = lost((y / 2) * pair + 2 * g.width, g.width);
      rebuiltRows += lumaLost || chromaLost ? 1 : 0;
      const std::vector<uint8_t> expected =
          lumaLost ? Rebuilt(c.level, 0, y)
                   : std::vector<uint8_t>(file.Row(0, y), file.Row(0, y) + g.width);
      ASSERT_EQ(std::vector<uint8_t>(got.Row(0, y), got.Row(0, y) + g.width), expected)
          << "luma row " << y;
      if (y % 2 != 0) continue;
      for (int plane = 1; plane < 3; ++plane) {
        const int p = y / 2, half = g.width / 2;
        const std::vector<uint8_t> expectedChroma =
            chromaLost ? Rebuilt(c.level, plane, p)
                       : std::vector<uint8_t>(file.Row(plane, p), file.Row(plane, p) + half);
        ASSERT_EQ(std::vector<uint8_t>(got.Row(plane, p), got.Row(plane, p) + half), expectedChroma)
            << "chroma plane " << plane << " row " << p;
      }
    }
    for (int s = 0; s < pcd::kPlainSectors; ++s) {
      const int inLevel = s - g.firstSector;
      EXPECT_EQ(damage.zeroSectors[s], inLevel >= c.sector && inLevel < c.sector + c.count)
          << "sector " << s;
    }
    EXPECT_EQ(static_cast<int>(damage.rowsRebuilt[c.level].count()), rebuiltRows);
    EXPECT_GT(rebuiltRows, 0);
  }
}

// What looks like a hole but is a picture stays as it is: a black area
// (luma 0, neutral chroma) over whole sectors, and a sector of zeros but
// for one byte.
TEST(ZeroSectors, GenuinePicturesAreLeftAlone) {
  std::vector<uint8_t> black = MakePac(0, [](PlainLevel level, Plane plane, int x, int y) {
    if (level == pcd::kBase && y < 64) return static_cast<uint8_t>(plane == 0 ? 0 : 150);
    return pcd_test::Pattern(level, plane, x, y);
  });
  std::vector<uint8_t> almost = MakePac();
  memset(&almost[100 * 2048], 0, 2048);
  almost[100 * 2048 + 1234] = 1;
  for (const std::vector<uint8_t>* bytes : {&black, &almost}) {
    std::unique_ptr<pcd::ImagePac> pac = Open(*bytes);
    ASSERT_NE(pac, nullptr);
    pcd::PlainDamage damage;
    const Planes got = ReadPlanes(*pac, pcd::kBase, &damage);
    EXPECT_TRUE(damage.zeroSectors.none());
    EXPECT_TRUE(damage.rowsRebuilt[pcd::kBase].none());
    const pcd::PlainLevelGeometry g = pcd::GetPlainLevelGeometry(pcd::kBase);
    EXPECT_EQ(memcmp(got.p[0].data(), &(*bytes)[g.firstSector * 2048u], g.width), 0);
  }
}

// The rows of the levels a rung reads are found and rebuilt through the
// decoder too, and its damage record says so.
TEST(ZeroSectors, TheDecoderNotesThemWhereItReads) {
  std::vector<uint8_t> bytes = MakePac();
  memset(&bytes[104 * 2048], 0, 3 * 2048);  // Base sectors 8-10
  Status status;
  std::unique_ptr<pcd::Decoder> decoder =
      pcd::Decoder::Open(std::unique_ptr<pcd::ByteSource>(new pcd::MemoryByteSource(bytes)),
                         pcd::OutputFormat::kGrey8, &status);
  ASSERT_NE(decoder, nullptr);
  std::vector<uint8_t> rows(768 * 512);
  ASSERT_EQ(decoder->ReadBand(0, 0, 512, 768, rows.data(), 768), Status::kOk);
  const pcd::PlainDamage& plain = decoder->Damage().plain;
  EXPECT_EQ(plain.zeroSectors.count(), 3u);
  EXPECT_TRUE(plain.zeroSectors[104] && plain.zeroSectors[106]);
  EXPECT_GT(plain.rowsRebuilt[pcd::kBase].count(), 0u);
  // Rung 1 reads Base/16 only: nothing of Base is found there.
  std::unique_ptr<pcd::Decoder> small =
      pcd::Decoder::Open(std::unique_ptr<pcd::ByteSource>(new pcd::MemoryByteSource(bytes)),
                         pcd::OutputFormat::kGrey8, &status);
  ASSERT_EQ(small->SelectRung(1), Status::kOk);
  ASSERT_EQ(small->ReadBand(0, 0, 128, 192, rows.data(), 192), Status::kOk);
  EXPECT_TRUE(small->Damage().plain.zeroSectors.none());
}

// Bands of rung `rung` of `decoder`, digested.
uint64_t Digest(pcd::Decoder* decoder, int rung) {
  EXPECT_EQ(decoder->SelectRung(rung), Status::kOk);
  std::vector<uint8_t> rows(static_cast<size_t>(decoder->RowBytes()) * decoder->Height());
  EXPECT_EQ(decoder->ReadBand(0, 0, decoder->Height(), decoder->Width(), rows.data(),
                              decoder->RowBytes()),
            Status::kOk);
  return pcd_test::Fnv1a(rows.data(), rows.size());
}

// A file cut inside its plain levels opens, at the largest level it holds
// whole; the levels before the cut are what the whole file gives, the ones
// after it are not held, and the record says where the file ends.
TEST(CutFiles, ServeTheLevelsBeforeTheCut) {
  const std::vector<uint8_t> whole = MakePac();
  Status status;
  std::unique_ptr<pcd::Decoder> full =
      pcd::Decoder::Open(std::unique_ptr<pcd::ByteSource>(new pcd::MemoryByteSource(whole)),
                         pcd::OutputFormat::kRgb24, &status);
  ASSERT_NE(full, nullptr);
  uint64_t digests[4];
  for (int rung = 0; rung <= 3; ++rung) digests[rung] = Digest(full.get(), rung);
  const struct {
    const char* what;
    size_t size;
    int largest;  // the rung in force after open
    uint32_t whole;
  } cases[] = {
      {"inside Base", 500000, 2, 3},
      {"one byte short of Base", 786431, 2, 3},
      {"inside Base/4", 100000, 1, 1},
      {"at the end of Base/16", 45056, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + c.size);
    std::unique_ptr<pcd::Decoder> decoder =
        pcd::Decoder::Open(std::unique_ptr<pcd::ByteSource>(new pcd::MemoryByteSource(cut)),
                           pcd::OutputFormat::kRgb24, &status);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->Rung(), c.largest);
    EXPECT_EQ(decoder->Damage().plain.endsAt, c.size);
    EXPECT_EQ(decoder->Damage().plain.levelsWhole, c.whole);
    for (int rung = 0; rung <= 5; ++rung) {
      if (rung <= c.largest) {
        EXPECT_EQ(Digest(decoder.get(), rung), digests[rung]) << "rung " << rung;
      } else {
        EXPECT_EQ(decoder->SelectRung(rung), Status::kNotHeld) << "rung " << rung;
      }
    }
  }
}

}  // namespace
