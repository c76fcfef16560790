// The writer: its codes, its file layout, and the round trip of a picture
// through a file and the library's RGB output at 3072 x 2048.
#include <math.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/byte_sources.h"
#include "core/pack_info.h"
#include "decoder/decoder.h"
#include "residual/huffman.h"
#include "writer/huffman_builder.h"
#include "writer/pac_writer.h"

namespace pcd {
namespace {

TEST(WriterCodes, LimitedPrefixFreeAndNeverAllOnes) {
  struct Case {
    const char* name;
    std::vector<uint64_t> counts;  // from byte 0 on
  };
  std::vector<uint64_t> fibonacci(40);  // skewed enough to need the limit
  fibonacci[0] = fibonacci[1] = 1;
  for (size_t i = 2; i < fibonacci.size(); ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  const Case cases[] = {
      {"one value", {1000}},
      {"two values", {5, 9}},
      {"all 256 equal", std::vector<uint64_t>(256, 7)},
      {"fibonacci", fibonacci},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t counts[256] = {};
    for (size_t i = 0; i < c.counts.size(); ++i) counts[i] = c.counts[i];
    const HuffmanCode code = BuildHuffmanCode(counts);
    int coded = 0;
    for (int s = 0; s < 256; ++s) {
      EXPECT_EQ(code.length[s] > 0, counts[s] > 0) << s;
      if (!code.length[s]) continue;
      ++coded;
      EXPECT_LE(code.length[s], 16);
      EXPECT_NE(code.code[s], (1u << code.length[s]) - 1) << "all ones: " << s;
    }
    const std::vector<uint8_t> table = SerializeHuffmanTable(code);
    EXPECT_EQ(table.size(), 1u + 4 * coded);
    HuffmanDecoder d;
    size_t used;
    EXPECT_EQ(d.Parse(table.data(), table.size(), &used), Status::kOk);
  }
}

// The end marker lands with at least 8 bytes of its sector after it from
// every bit position near a sector end, moved by repeating the last record
// (here 100 bits) only when it has to be.
TEST(WriterLayout, EndMarkerKeepsEightBytesOfItsSector) {
  for (int start = 2048 * 8 - 160; start < 2048 * 8 + 16; ++start) {
    SCOPED_TRACE(start);
    std::vector<uint8_t> file;
    BitWriter bits(&file);
    for (int i = 0; i < start; ++i) bits.Put(0, 1);
    int repeats = -1;
    const size_t sector = EndStream(
        &bits, &file, 1024,
        [&] {
          for (int i = 0; i < 100; ++i) bits.Put(1, 1);
        },
        &repeats);
    const uint64_t markerBit = static_cast<uint64_t>(start) + 100u * repeats;
    const uint64_t lastByte = (markerBit + 39) / 8;
    EXPECT_EQ(lastByte / 2048, sector);
    EXPECT_GE((sector + 1) * 2048 - (lastByte + 1), 8u);
    EXPECT_EQ(file.size(), (sector + 1) * 2048);
    // No repeat when the marker fitted where it was.
    const uint64_t firstLast = (start + 39u) / 8;
    const bool fitted = (firstLast / 2048 + 1) * 2048 - (firstLast + 1) >= 8;
    EXPECT_EQ(repeats == 0, fitted);
    // The marker itself: sync, then plane 0 and row 1024.
    uint32_t w = 0;
    for (int k = 0; k < 40; ++k) {
      const uint64_t b = markerBit + k;
      w = (w << 1) | ((file[b / 8] >> (7 - b % 8)) & 1);
      if (k == 23) {
        EXPECT_EQ(w, 0xFFFFFEu);
        w = 0;
      }
    }
    EXPECT_EQ(w, 1024u << 1);
  }
}

int Be16(const std::vector<uint8_t>& b, size_t at) { return b[at] << 8 | b[at + 1]; }

TEST(WriterLayout, HeaderLevelsAndStreamPlacement) {
  struct Case {
    const char* name;
    int topRung, rotation, width, height;
    uint8_t attribute;
  };
  const Case cases[] = {
      {"Base only", 3, -1, 300, 200, 0x00},
      {"4Base, rotation 2", 4, 2, 300, 200, 0x06},
      {"16Base portrait", 5, -1, 200, 300, 0x09},
      {"16Base portrait flagged 3", 5, 3, 200, 300, 0x0B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriterOptions o;
    o.topRung = c.topRung;
    o.rotation = c.rotation;
    WrittenPac w;
    ASSERT_TRUE(WriteImagePac(SyntheticPicture("pattern", c.width, c.height), o, &w));
    const std::vector<uint8_t>& b = w.bytes;
    EXPECT_EQ(memcmp(&b[0x800], "PCD_IPI", 7), 0);
    EXPECT_EQ(b[0xE02], c.attribute);
    EXPECT_EQ(b[0xE09], 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b[0x48 + k], c.attribute);  // sector 0 copy
    EXPECT_EQ(b.size() % 2048, 0u);
    if (c.topRung == 3) {
      EXPECT_EQ(b.size(), 788480u);
      continue;
    }
    // The 4Base end marker (a sync and a header of row 1024, at any bit)
    // ends in sector stop4 - 1 with at least 8 bytes of it to spare.
    const int stop4 = Be16(b, 0xE03);
    EXPECT_EQ(stop4, w.stop4);
    const size_t sectorEnd = stop4 * 2048u;
    size_t markerEnd = 0;
    uint64_t bits = 0;
    for (size_t i = sectorEnd - 2048; i < sectorEnd && !markerEnd; ++i) {
      for (int bit = 7; bit >= 0; --bit) {
        bits = (bits << 1) | ((b[i] >> bit) & 1);
        if (((bits >> 16) & 0xFFFFFF) == 0xFFFFFE && ((bits >> 1) & 0x1FFF) == 1024) {
          markerEnd = i + 1;
        }
      }
    }
    ASSERT_NE(markerEnd, 0u);
    EXPECT_GE(sectorEnd - markerEnd, 8u);
    if (c.topRung == 5) {
      EXPECT_EQ(Be16(b, 0xE05), w.stop16);
      EXPECT_EQ(b.size(), w.stop16 * 2048u);
      HuffmanDecoder t;  // the 16Base tables start here
      size_t used = 0;
      EXPECT_EQ(t.Parse(&b[(stop4 + 12) * 2048u], 2048, &used), Status::kOk);
      for (size_t i = stop4 * 2048u; i < (stop4 + 12) * 2048u; ++i) ASSERT_EQ(b[i], 0) << i;
    } else {
      EXPECT_EQ(b.size(), sectorEnd);
    }
  }
}

// The Image Pack Information the writer records, as the library reads it:
// the time asked for (or the time of writing), a synthetic image, the
// writer's product type and workstation, nothing of a scanner.
TEST(WriterLayout, PackInformation) {
  for (uint32_t asked : {0u, 1234567890u}) {
    SCOPED_TRACE(asked);
    WriterOptions o;
    o.topRung = 3;
    o.scanTime = asked;
    WrittenPac w;
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    ASSERT_TRUE(WriteImagePac(SyntheticPicture("flat", 96, 64), o, &w));
    const uint32_t after = static_cast<uint32_t>(time(nullptr));
    MemoryByteSource source(w.bytes.data(), w.bytes.size());
    PcdMetadata m;
    ASSERT_EQ(ReadPackInfo(&source, &m), Status::kOk);
    // The copyright status the writer records is "not specified".
    EXPECT_EQ(m.recorded, kPcdHasScanTime | kPcdHasModifiedTime | kPcdHasMedium | kPcdHasCopyright |
                              kPcdHasVersion | kPcdHasSoftwareRelease | kPcdHasMagnification |
                              kPcdHasCharacterSet | kPcdHasAttributes);
    EXPECT_EQ(m.copyrightRestricted, 0u);
    if (asked != 0) {
      EXPECT_EQ(m.scanTime, asked);
    } else {
      EXPECT_GE(m.scanTime, before);
      EXPECT_LE(m.scanTime, after);
    }
    EXPECT_EQ(m.modifiedTime, m.scanTime);
    EXPECT_EQ(m.medium, 8);
    EXPECT_STREQ(m.mediumName, "synthetic image");
    EXPECT_STREQ(m.productType, kWriterProductType);
    EXPECT_STREQ(m.workstation, kWriterWorkstation);
    for (const char* text :
         {m.scannerVendor, m.scannerProduct, m.scannerFirmware, m.scannerFirmwareDate,
          m.scannerSerial, m.photofinisher, m.copyrightFile}) {
      EXPECT_STREQ(text, "");
    }
    EXPECT_EQ(m.sceneBalance, 0u);
    EXPECT_EQ(w.bytes[0x807], 0);  // format version 0.6, as before
    EXPECT_EQ(w.bytes[0x808], 6);
  }
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
  return 10 * log10(255.0 * 255.0 / (se / a.size()));
}

// Picture -> file -> band-path load at rung 5 (BGR) -> PSNR against the
// picture. What separates them: 8-bit PhotoYCC rounding, chroma at half
// size (which costs most on the pattern's one-pixel lines and colour
// edges) and residuals clipped to -128..127.
TEST(WriterRoundTrip, PsnrAtRung5) {
  struct Case {
    const char* name;
    double minPsnr;
  };
  for (const Case c : {Case{"photo", 44.0}, Case{"pattern", 30.0}}) {
    const char* name = c.name;
    const RgbImage picture = SyntheticPicture(name, 3072, 2048);
    WrittenPac w;
    ASSERT_TRUE(WriteImagePac(picture, WriterOptions(), &w));
    Status st;
    std::unique_ptr<Decoder> d = Decoder::Open(
        std::unique_ptr<ByteSource>(new MemoryByteSource(w.bytes.data(), w.bytes.size())),
        OutputFormat::kRgb24, &st);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->SelectRung(5), Status::kOk);
    std::vector<uint8_t> rgb(picture.rgb.size()), band(3072 * 3 * 16);
    for (int top = 0; top < 2048; top += 16) {
      ASSERT_EQ(d->ReadBand(top, 0, top + 16, 3072, band.data(), 3072 * 3), Status::kOk);
      for (int r = 0; r < 16; ++r) {
        const uint8_t* bgr = &band[(15 - r) * 3072 * 3];  // bottom row first
        uint8_t* out = &rgb[(top + r) * 3072u * 3];
        for (int x = 0; x < 3072; ++x) {
          out[3 * x] = bgr[3 * x + 2];
          out[3 * x + 1] = bgr[3 * x + 1];
          out[3 * x + 2] = bgr[3 * x];
        }
      }
    }
    const double psnr = Psnr(rgb, picture.rgb);
    printf("%s: PSNR %.2f dB at 3072 x 2048\n", name, psnr);
    EXPECT_GT(psnr, c.minPsnr) << name;
  }
}

}  // namespace
}  // namespace pcd
