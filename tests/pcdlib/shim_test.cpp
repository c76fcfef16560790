// Tests of the library's ten operations, built twice from this source:
// natively against pcdlib32_native, and for win32 against the real
// PCDLIB32.dll (bound by ordinal through its import library) under wine.
// Both check the decoded hopper.pcd against the same digest table, so the
// DLL delivers exactly what the native build does.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "highlight_fixture.h"
#include "hopper_digests.h"
#include "pac_fixture.h"
#include "pcdlib.h"
#include "platform/pcd_library.h"
#include "platform/win32_api.h"
#include "temp_file.h"
#include "writer/pac_writer.h"

namespace {

std::string SamplePath(const char* name) {
  return std::string(PCDFILTER_SHARED_DIR) + "/samples/" + name;
}

bool Exists(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

#define REQUIRE_SAMPLE(path) \
  if (!Exists(path)) GTEST_SKIP() << path << " not found (set PCDFILTER_SHARED_DIR)"

// Sets the library's setting `name` to `value`; null removes it.
void SetSetting(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

void SetOutputSetting(const char* value) { SetSetting("PCDLIB_OUTPUT", value); }

using pcd_test::TempFile;

// The exports by name: natively the functions themselves; from the DLL
// looked up by name, as a host finds them.
struct NamedExports {
  PcdGetDamageReportFn damageReport;
  PcdReadMetadataFn readMetadata;
  PcdSetThreadOptionsFn setOptions;
  PcdGetLastRefusalFn lastRefusal;
  PcdGetCountsFn counts;
  PcdReadHighlightsFn readHighlights;
  PcdSetNextSourceFn setNextSource;
  PcdRender16Fn render16;
};

NamedExports Named() {
#if defined(_WIN32)
  HMODULE library = GetModuleHandleA("PCDLIB32.dll");
  if (library == nullptr) return {};
  auto find = [library](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
  };
  return {reinterpret_cast<PcdGetDamageReportFn>(find(kPcdGetDamageReportName)),
          reinterpret_cast<PcdReadMetadataFn>(find(kPcdReadMetadataName)),
          reinterpret_cast<PcdSetThreadOptionsFn>(find(kPcdSetThreadOptionsName)),
          reinterpret_cast<PcdGetLastRefusalFn>(find(kPcdGetLastRefusalName)),
          reinterpret_cast<PcdGetCountsFn>(find(kPcdGetCountsName)),
          reinterpret_cast<PcdReadHighlightsFn>(find(kPcdReadHighlightsName)),
          reinterpret_cast<PcdSetNextSourceFn>(find(kPcdSetNextSourceName)),
          reinterpret_cast<PcdRender16Fn>(find(kPcdRender16Name))};
#else
  return {pcdGetDamageReport, pcdReadMetadata,   pcdSetThreadOptions, pcdGetLastRefusal,
          pcdGetCounts,       pcdReadHighlights, pcdSetNextSource,    pcdRender16};
#endif
}

// Sets the calling thread's options; false when the library refuses them.
bool SetOptions(int32_t output, int32_t highlights = kPcdFromEnvironment,
                int32_t kernels = kPcdFromEnvironment) {
  const PcdOptions options = {sizeof(PcdOptions), output, highlights, kernels};
  return Named().setOptions != nullptr && PcdSucceeded(Named().setOptions(&options));
}

// Every option from the environment again.
void ClearOptions() { EXPECT_TRUE(PcdSucceeded(Named().setOptions(nullptr))); }

// The record `get` fills for the calling thread (all 0xAB but its size
// when it fills none).
template <typename Record>
Record Fetch(PcdStatus(FLT_CDECL* get)(Record*)) {
  Record record;
  memset(&record, 0xAB, sizeof record);
  record.structBytes = sizeof record;
  EXPECT_TRUE(PcdSucceeded(get(&record)));
  return record;
}

PcdRefusal LastRefusal() { return Fetch(Named().lastRefusal); }
PcdDamageReport DamageReport() { return Fetch(Named().damageReport); }
PcdCounts Counts() { return Fetch(Named().counts); }

// Reads the open file at the rung and orientation in force the way the
// loader does: bands of at most 64 KiB, rows delivered top down.
bool DigestBands(PcdHandle h, int width, int height, int bpp, uint64_t* digest) {
  const int rowBytes = width * bpp;
  const int rowsPerBand = 65536 / rowBytes;
  std::vector<uint8_t> band(static_cast<size_t>(rowsPerBand) * rowBytes);
  uint64_t d = pcd_test::Fnv1a(nullptr, 0);
  BandRect rect = {0, 0, static_cast<int16_t>(rowsPerBand < height ? rowsPerBand : height),
                   static_cast<int16_t>(width)};
  while (rect.top < height) {
    if (!PcdSucceeded(pcdReadBand(h, &rect, band.data(), rowBytes))) return false;
    for (int k = rect.bottom - rect.top - 1; k >= 0; --k) {
      d = pcd_test::Fnv1a(&band[static_cast<size_t>(k) * rowBytes], rowBytes, d);
    }
    rect.top = rect.bottom;
    rect.bottom = static_cast<int16_t>(
        rect.bottom + rowsPerBand < height ? rect.bottom + rowsPerBand : height);
  }
  *digest = d;
  return true;
}

// Digest of the whole decoded image (`digest`) and of its pixel rows alone,
// in stored order (`rows`, optional).
bool DigestWhole(PcdHandle h, int width, int height, uint64_t* digest, uint32_t* colorCount,
                 uint64_t* rows = nullptr) {
  BandRect rect = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
  PcdImageHandle image = nullptr;
  if (!PcdSucceeded(pcdReadWholeImage(h, &rect, &image)) || image == nullptr) return false;
  const uint8_t* dib = static_cast<const uint8_t*>(GlobalLock(image));
  bool ok = dib != nullptr;
  if (ok) {
    uint32_t colors;
    memcpy(&colors, dib + kDibColorCountOffset, 4);
    const int bpp = dib[14] / 8;
    const size_t bytes = kDibHeaderBytes + 4 * colors + static_cast<size_t>(width) * height * bpp;
    *digest = pcd_test::Fnv1a(dib, bytes);
    const size_t header = kDibHeaderBytes + 4 * colors;
    if (rows) *rows = pcd_test::Fnv1a(dib + header, bytes - header);
    if (colorCount) *colorCount = colors;
    GlobalUnlock(image);
  }
  pcdReleaseWholeImage(image);
  return ok;
}

TEST(Library, HopperDigestsAtEveryRungThroughBothReads) {
  const std::string path = SamplePath("hopper.pcd");
  REQUIRE_SAMPLE(path);
  SetOutputSetting(nullptr);
  PcdHandle h = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(path.c_str(), &h)));
  int32_t value = -1;
  ASSERT_TRUE(PcdSucceeded(pcdQueryResolution(h, &value)));
  EXPECT_EQ(value, 3);
  ASSERT_TRUE(PcdSucceeded(pcdQueryFormat(h, &value)));
  EXPECT_EQ(value, 0);
  ASSERT_TRUE(PcdSucceeded(pcdQueryOrientation(h, &value)));
  EXPECT_EQ(value, 0);
  for (int rung = 0; rung < 4; ++rung) {
    ASSERT_TRUE(PcdSucceeded(pcdSelectResolution(h, rung)));
    pcd_test::HopperDigests got = {0, 0, 0};
    ASSERT_TRUE(PcdSucceeded(pcdSetOrientation(h, 0)));
    ASSERT_TRUE(DigestBands(h, PcdRungWidth(rung), PcdRungHeight(rung), 3, &got.bands));
    ASSERT_TRUE(DigestWhole(h, PcdRungWidth(rung), PcdRungHeight(rung), &got.whole, nullptr));
    ASSERT_TRUE(PcdSucceeded(pcdSetOrientation(h, 5)));
    uint64_t unused;
    ASSERT_TRUE(DigestWhole(h, PcdRungWidth(rung), PcdRungHeight(rung), &unused, nullptr,
                            &got.halfTurnRows));
    EXPECT_EQ(got.bands, pcd_test::kHopper[rung].bands)
        << "rung " << rung << std::hex << " bands 0x" << got.bands;
    EXPECT_EQ(got.whole, pcd_test::kHopper[rung].whole)
        << "rung " << rung << std::hex << " whole 0x" << got.whole;
    EXPECT_EQ(got.halfTurnRows, pcd_test::kHopper[rung].halfTurnRows)
        << "rung " << rung << std::hex << " half turn 0x" << got.halfTurnRows;
  }
  ASSERT_TRUE(PcdSucceeded(pcdSelectResolution(h, 1)));
  ASSERT_TRUE(PcdSucceeded(pcdSetOrientation(h, 7)));
  uint64_t turned = 0;
  ASSERT_TRUE(DigestWhole(h, 128, 192, &turned, nullptr));
  EXPECT_EQ(turned, pcd_test::kHopperRung1Code7) << std::hex << "0x" << turned;
  pcdClose(h);
}

TEST(Library, SelectAndSetRefuseWhatTheFileCannotDo) {
  const std::string path = SamplePath("hopper.pcd");
  REQUIRE_SAMPLE(path);
  PcdHandle h = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(path.c_str(), &h)));
  for (int32_t rung : {4, 5, 6, -1, 0x10003}) {
    EXPECT_FALSE(PcdSucceeded(pcdSelectResolution(h, rung))) << rung;
  }
  int32_t value = -1;
  ASSERT_TRUE(PcdSucceeded(pcdQueryResolution(h, &value)));
  EXPECT_EQ(value, 3) << "a refused select leaves the rung in force";
  for (int32_t code : {1, 2, 3, 6, -4}) EXPECT_FALSE(PcdSucceeded(pcdSetOrientation(h, code)));
  std::vector<uint8_t> buffer(2304 * 10);
  BandRect rect = {0, 0, 10, 768};
  EXPECT_TRUE(PcdSucceeded(pcdReadBand(h, &rect, buffer.data(), 2304)));
  EXPECT_FALSE(PcdSucceeded(pcdReadBand(h, &rect, buffer.data(), 2303)));
  rect.left = 1;
  EXPECT_FALSE(PcdSucceeded(pcdReadBand(h, &rect, buffer.data(), 2304)));
  rect = {0, 0, 10, 768};
  PcdImageHandle image = reinterpret_cast<PcdImageHandle>(0x1234);
  EXPECT_FALSE(PcdSucceeded(pcdReadWholeImage(h, &rect, &image)));
  EXPECT_EQ(image, reinterpret_cast<PcdImageHandle>(0x1234)) << "no handle written on refusal";
  ASSERT_TRUE(PcdSucceeded(pcdSetOrientation(h, 4)));
  EXPECT_FALSE(PcdSucceeded(pcdReadBand(h, &rect, buffer.data(), 2304)));
  pcdClose(h);
}

// Bad files are refused at open (or, for data that ends early, at the read)
// and nothing is written to the handle.
TEST(Library, BadFilesAreRefused) {
  std::vector<uint8_t> good = pcd_test::MakePac();
  std::vector<uint8_t> truncated(good.begin(), good.begin() + 30000);  // inside Base/16
  std::vector<uint8_t> wrong = good;
  wrong[0x800] = 'X';
  TempFile empty("pcdlib_empty.pcd", {});
  TempFile shortFile("pcdlib_truncated.pcd", truncated);
  TempFile notPac("pcdlib_wrong.pcd", wrong);
  struct Case {
    const char* what;
    std::string path;
  };
  std::vector<Case> cases = {
      {"empty file", empty.Path()},       {"truncated", shortFile.Path()},
      {"wrong signature", notPac.Path()}, {"directory", "."},
      {"missing", "no_such_file.pcd"},    {"empty name", ""},
  };
  const std::string header = SamplePath("exiftool_PhotoCD_header.pcd");
  if (Exists(header)) cases.push_back({"header only", header});
  for (const Case& c : cases) {
    PcdHandle h = 0xABCD;
    EXPECT_FALSE(PcdSucceeded(pcdOpen(c.path.c_str(), &h))) << c.what;
    EXPECT_EQ(h, 0xABCDu) << c.what;
  }
}

// The thread's output option chooses the format of the files it opens
// next; left to the environment, PCDLIB_OUTPUT does, as without options.
// Both are read at open: a file keeps what it was opened with.
TEST(Library, OutputOptionChoosesTheFormat) {
  TempFile file("pcdlib_setting.pcd", pcd_test::MakePac());
  const struct {
    int32_t option;
    const char* environment;
    int32_t code;
    uint32_t colors;
  } cases[] = {
      {kPcdFromEnvironment, nullptr, 0, 0},       {kPcdFromEnvironment, "grey8", 10, 256},
      {kPcdFromEnvironment, "palette8", 13, 256}, {kPcdFromEnvironment, "bogus", 0, 0},
      {kPcdOutputRgb24, "grey8", 0, 0},           {kPcdOutputGrey8, nullptr, 10, 256},
      {kPcdOutputPalette8, "rgb24", 13, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "option " << c.option << ", PCDLIB_OUTPUT "
                                    << (c.environment ? c.environment : "(unset)"));
    SetOutputSetting(c.environment);
    ASSERT_TRUE(SetOptions(c.option));
    PcdHandle h = 0;
    ASSERT_TRUE(PcdSucceeded(pcdOpen(file.Path(), &h)));
    SetOutputSetting(nullptr);
    ClearOptions();
    int32_t code = -1;
    ASSERT_TRUE(PcdSucceeded(pcdQueryFormat(h, &code)));
    EXPECT_EQ(code, c.code);
    ASSERT_TRUE(PcdSucceeded(pcdSelectResolution(h, 0)));
    uint64_t digest;
    uint32_t colors = 99;
    ASSERT_TRUE(DigestWhole(h, 96, 64, &digest, &colors));
    EXPECT_EQ(colors, c.colors);
    pcdClose(h);
  }
}

// The Base image of the open file's rung 3, rows top down.
std::vector<uint8_t> ReadBaseRows(PcdHandle h, int bpp) {
  std::vector<uint8_t> band(static_cast<size_t>(512) * 768 * bpp), rows(band.size());
  BandRect rect = {0, 0, 512, 768};
  if (!PcdSucceeded(pcdReadBand(h, &rect, band.data(), 768 * bpp))) return {};
  for (int y = 0; y < 512; ++y) {
    memcpy(&rows[static_cast<size_t>(y) * 768 * bpp],
           &band[static_cast<size_t>(511 - y) * 768 * bpp], 768 * bpp);
  }
  return rows;
}

// The highlights option, read at open: rolloff gives the highlight
// fixture's ramp its shoulder and keeps the patches' hue, in colour and in
// grey; auto the curve of its peak (the neutral top), by option and by
// PCDLIB_HIGHLIGHTS; clip, and the environment when it names nothing, the
// plain rendering; left to the environment, PCDLIB_HIGHLIGHTS chooses.
TEST(Library, HighlightsOptionChoosesTheRendering) {
  TempFile file("pcdlib_highlights.pcd", pcd_test::MakeHighlightPac());
  auto decode = [&](int32_t highlights, int32_t output, int bpp) {
    std::vector<uint8_t> rows;
    PcdHandle h = 0;
    if (SetOptions(output, highlights) && PcdSucceeded(pcdOpen(file.Path(), &h))) {
      ClearOptions();
      rows = ReadBaseRows(h, bpp);
      pcdClose(h);
    }
    return rows;
  };
  const std::vector<uint8_t> plain = decode(kPcdFromEnvironment, kPcdFromEnvironment, 3);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(decode(kPcdHighlightsClip, kPcdOutputRgb24, 3), plain);

  const std::vector<uint8_t> roll = decode(kPcdHighlightsRolloff, kPcdFromEnvironment, 3);
  const std::vector<uint8_t> grey = decode(kPcdHighlightsRolloff, kPcdOutputGrey8, 1);
  ASSERT_FALSE(roll.empty());
  ASSERT_FALSE(grey.empty());
  SetSetting("PCDLIB_HIGHLIGHTS", "rolloff");
  EXPECT_EQ(decode(kPcdFromEnvironment, kPcdFromEnvironment, 3), roll);
  EXPECT_EQ(decode(kPcdHighlightsClip, kPcdFromEnvironment, 3), plain) << "the option wins";
  SetSetting("PCDLIB_HIGHLIGHTS", nullptr);

  uint8_t rampRoll[256], rampClip[256], rampGrey[256];
  for (int x = 0; x < 768; x += 3) {
    rampRoll[x / 3] = roll[(100 * 768 + x) * 3];
    rampClip[x / 3] = plain[(100 * 768 + x) * 3];
    rampGrey[x / 3] = grey[100 * 768 + x];
  }
  EXPECT_EQ(pcd_test::RampProblems(rampRoll, rampClip), "");
  EXPECT_EQ(memcmp(rampGrey, rampRoll, 256), 0) << "grey has the same shoulder";
  for (int side = 0; side < 2; ++side) {
    const pcd_test::Ycc& patch = side == 0 ? pcd_test::kRedPatch : pcd_test::kYellowPatch;
    const int x = pcd_test::kPatchColumns[side][0] + 100, y = pcd_test::kPatchRows[0] + 100;
    double hue, saturation;
    pcd_test::ColourShift(&roll[(y * 768 + x) * 3], patch, &hue, &saturation);
    EXPECT_LE(hue, 1.0) << side;
    EXPECT_LE(saturation, 0.01) << side;
    pcd_test::ColourShift(&plain[(y * 768 + x) * 3], patch, &hue, &saturation);
    EXPECT_GT(hue + 10 * saturation, 1.0) << side << ": clip shifts the colour";
  }

  const std::vector<uint8_t> automatic = decode(kPcdHighlightsAuto, kPcdFromEnvironment, 3);
  const std::vector<uint8_t> autoGrey = decode(kPcdHighlightsAuto, kPcdOutputGrey8, 1);
  ASSERT_FALSE(automatic.empty());
  ASSERT_FALSE(autoGrey.empty());
  SetSetting("PCDLIB_HIGHLIGHTS", "auto");
  EXPECT_EQ(decode(kPcdFromEnvironment, kPcdFromEnvironment, 3), automatic);
  SetSetting("PCDLIB_HIGHLIGHTS", nullptr);
  uint8_t rampAuto[256], rampAutoGrey[256];
  for (int x = 0; x < 768; x += 3) {
    rampAuto[x / 3] = automatic[(100 * 768 + x) * 3];
    rampAutoGrey[x / 3] = autoGrey[100 * 768 + x];
  }
  EXPECT_EQ(pcd_test::AutoRampProblems(rampAuto, rampClip, 224), "");
  EXPECT_EQ(memcmp(rampAutoGrey, rampAuto, 256), 0) << "grey has the same shoulder";
}

#if defined(_WIN32) && defined(__i386__)
// pcdReadBand called with the stack pointer `skew` bytes below 16-byte
// alignment at the call: 32-bit Windows keeps the stack 4-byte aligned
// only, so a host built by another compiler may call the library so.
PcdStatus ReadBandWithStackSkew(PcdHandle h, BandRect* rect, uint8_t* buffer, int32_t stride,
                                uint32_t skew) {
  const uint32_t call[5] = {reinterpret_cast<uint32_t>(&pcdReadBand), h,
                            reinterpret_cast<uint32_t>(rect), reinterpret_cast<uint32_t>(buffer),
                            static_cast<uint32_t>(stride)};
  PcdStatus status;
  __asm__ volatile(
      "mov %%esp, %%edi\n\t"
      "and $-16, %%esp\n\t"
      "add %%ecx, %%esp\n\t"
      "sub $32, %%esp\n\t"
      "mov 4(%%esi), %%eax\n\t"
      "mov %%eax, 0(%%esp)\n\t"
      "mov 8(%%esi), %%eax\n\t"
      "mov %%eax, 4(%%esp)\n\t"
      "mov 12(%%esi), %%eax\n\t"
      "mov %%eax, 8(%%esp)\n\t"
      "mov 16(%%esi), %%eax\n\t"
      "mov %%eax, 12(%%esp)\n\t"
      "call *(%%esi)\n\t"
      "mov %%edi, %%esp"
      : "=a"(status), "+c"(skew)
      : "S"(call)
      : "edx", "edi", "memory", "cc");
  return status;
}

// Every kernel, SSE2 and the best the processor has, clipped and rolled
// off, delivers the same rows whatever the stack's alignment at the call.
TEST(Library, BandsReadTheSameOnAStackOffSixteenByteAlignment) {
  TempFile file("pcdlib_stack_skew.pcd", pcd_test::MakeHighlightPac());
  const struct {
    int32_t output;
    int bpp;
  } formats[] = {{kPcdOutputRgb24, 3}, {kPcdOutputGrey8, 1}, {kPcdOutputPalette8, 1}};
  for (int32_t kernels : {kPcdKernelsSse2, kPcdKernelsBest}) {
    for (int32_t highlights : {kPcdHighlightsClip, kPcdHighlightsRolloff}) {
      for (const auto& f : formats) {
        ASSERT_TRUE(SetOptions(f.output, highlights, kernels));
        PcdHandle h = 0;
        ASSERT_TRUE(PcdSucceeded(pcdOpen(file.Path(), &h)));
        const std::vector<uint8_t> aligned = ReadBaseRows(h, f.bpp);
        std::vector<uint8_t> band(aligned.size());
        BandRect rect = {0, 0, 512, 768};
        for (uint32_t skew : {4u, 8u, 12u}) {
          memset(band.data(), 0, band.size());
          EXPECT_TRUE(
              PcdSucceeded(ReadBandWithStackSkew(h, &rect, band.data(), 768 * f.bpp, skew)));
          bool same = true;
          for (int y = 0; y < 512 && same; ++y) {
            same = memcmp(&band[static_cast<size_t>(511 - y) * 768 * f.bpp],
                          &aligned[static_cast<size_t>(y) * 768 * f.bpp], 768 * f.bpp) == 0;
          }
          EXPECT_TRUE(same) << "kernels " << kernels << ", highlights " << highlights << ", output "
                            << f.output << ", skew " << skew;
        }
        pcdClose(h);
      }
    }
  }
  ClearOptions();
}
#endif

// Every decoded whole image is a global block that release frees.
TEST(Library, WholeImagesAreReleased) {
  TempFile file("pcdlib_release.pcd", pcd_test::MakePac(0x01));
  PcdHandle h = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(file.Path(), &h)));
  int32_t code = -1;
  ASSERT_TRUE(PcdSucceeded(pcdQueryOrientation(h, &code)));
  EXPECT_EQ(code, 4);
  ASSERT_TRUE(PcdSucceeded(pcdSetOrientation(h, code)));
  BandRect rect = {0, 0, 768, 512};
  PcdImageHandle image = nullptr;
  ASSERT_TRUE(PcdSucceeded(pcdReadWholeImage(h, &rect, &image)));
  ASSERT_NE(image, nullptr);
#if !defined(_WIN32)
  EXPECT_EQ(win32_native::OutstandingGlobalBlocks(), 1);
  EXPECT_EQ(win32_native::OutstandingGlobalLocks(), 0) << "handed over unlocked";
#endif
  const uint8_t* dib = static_cast<const uint8_t*>(GlobalLock(image));
  ASSERT_NE(dib, nullptr);
  int32_t width, height;
  memcpy(&width, dib + 4, 4);
  memcpy(&height, dib + 8, 4);
  EXPECT_EQ(width, 512);
  EXPECT_EQ(height, 768);
  GlobalUnlock(image);
  pcdReleaseWholeImage(image);
#if !defined(_WIN32)
  EXPECT_EQ(win32_native::OutstandingGlobalBlocks(), 0);
#endif
  pcdClose(h);
}

// Cuts the file at `size` bytes, as another program might while it is open.
bool CutFile(const char* path, long size) {
#if defined(_WIN32)
  FILE* f = fopen(path, "r+b");
  if (f == nullptr) return false;
  const bool cut = _chsize(_fileno(f), size) == 0;
  fclose(f);
  return cut;
#else
  return truncate(path, size) == 0;
#endif
}

// A whole-image read whose file stops giving bytes part-way is refused,
// writes no handle and leaves no global block behind.
TEST(Library, AWholeImageReadThatFailsPartWayLeavesNothing) {
  TempFile file("pcdlib_cut.pcd", pcd_test::MakePac());
  PcdHandle h = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(file.Path(), &h)));
  // Base/16 and Base/4 stay readable; the Base image loses its second half.
  const long baseStart = 96 * 2048;
  ASSERT_TRUE(CutFile(file.Path(), baseStart + 768 * 512));
  BandRect rect = {0, 0, 512, 768};
  PcdImageHandle image = reinterpret_cast<PcdImageHandle>(0x1234);
  EXPECT_FALSE(PcdSucceeded(pcdReadWholeImage(h, &rect, &image)));
  EXPECT_EQ(image, reinterpret_cast<PcdImageHandle>(0x1234)) << "no handle written on refusal";
#if !defined(_WIN32)
  EXPECT_EQ(win32_native::OutstandingGlobalBlocks(), 0);
  EXPECT_EQ(win32_native::OutstandingGlobalLocks(), 0);
#endif
  ASSERT_TRUE(PcdSucceeded(pcdSelectResolution(h, 1)));
  rect = {0, 0, 128, 192};
  ASSERT_TRUE(PcdSucceeded(pcdReadWholeImage(h, &rect, &image))) << "the rows before the cut";
  EXPECT_TRUE(PcdSucceeded(pcdReleaseWholeImage(image)));
  pcdClose(h);
}

// Several handles on several threads at once, each at its own rung and
// orientation, all agreeing with the same reads made on one thread.
TEST(Library, HandlesOnSeveralThreads) {
  const std::vector<uint8_t> bytes = pcd_test::MakePac();
  TempFile file("pcdlib_threads.pcd", bytes);
  auto work = [&](int rung, int32_t orientation, uint64_t* digest) {
    PcdHandle h = 0;
    *digest = 0;
    if (!PcdSucceeded(pcdOpen(file.Path(), &h))) return;
    uint64_t d = 0;
    const bool exchange = orientation == 4 || orientation == 7;
    const int w = exchange ? PcdRungHeight(rung) : PcdRungWidth(rung),
              hgt = exchange ? PcdRungWidth(rung) : PcdRungHeight(rung);
    if (PcdSucceeded(pcdSelectResolution(h, rung)) &&
        PcdSucceeded(pcdSetOrientation(h, orientation))) {
      bool ok =
          orientation == 0 ? DigestBands(h, w, hgt, 3, &d) : DigestWhole(h, w, hgt, &d, nullptr);
      if (ok) *digest = d;
    }
    pcdClose(h);
  };
  const int32_t orientations[] = {0, 4, 5, 7};
  std::vector<uint64_t> expected(8), got(8);
  for (int i = 0; i < 8; ++i) work(i % 4, orientations[i / 2 % 4], &expected[i]);
  std::vector<std::thread> threads;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 8; ++i) threads.emplace_back(work, i % 4, orientations[i / 2 % 4], &got[i]);
    for (std::thread& t : threads) t.join();
    threads.clear();
    for (int i = 0; i < 8; ++i) {
      EXPECT_NE(expected[i], 0u) << i;
      EXPECT_EQ(got[i], expected[i]) << "thread " << i << " round " << round;
    }
  }
}

// Two threads read one file at once, each with the output and rendering its
// own options choose; each gets exactly what it gets reading alone, and the
// options of neither reach the other or the thread that started them.
TEST(Library, TwoThreadsReadOneFileAtOnceWithDifferentOptions) {
  TempFile file("pcdlib_two_outputs.pcd", pcd_test::MakeHighlightPac());
  struct Reader {
    int32_t output, highlights, code;
    int bpp;
    std::vector<uint8_t> alone, together;
    int32_t format = -1;
  } readers[] = {
      {kPcdOutputGrey8, kPcdHighlightsRolloff, 10, 1, {}, {}},
      {kPcdOutputRgb24, kPcdHighlightsClip, 0, 3, {}, {}},
      {kPcdOutputPalette8, kPcdHighlightsRolloff, 13, 1, {}, {}},
  };
  constexpr int kReaders = sizeof readers / sizeof readers[0];
  // Opens the file with `r`'s options; once `open` of the readers have it
  // open (all of them, when reading together), reads it, three times.
  std::atomic<int> open{0};
  auto read = [&](Reader* r, std::vector<uint8_t>* rows, int wait) {
    if (!SetOptions(r->output, r->highlights)) return;
    PcdHandle h = 0;
    if (!PcdSucceeded(pcdOpen(file.Path(), &h))) return;
    ++open;
    while (open.load() < wait) std::this_thread::yield();
    pcdQueryFormat(h, &r->format);
    for (int round = 0; round < 3; ++round) {
      std::vector<uint8_t> got = ReadBaseRows(h, r->bpp);
      if (round > 0 && got != *rows) got.clear();
      *rows = got;
    }
    pcdClose(h);
  };
  for (Reader& r : readers) {
    std::thread([&] { read(&r, &r.alone, 0); }).join();
    ASSERT_EQ(r.alone.size(), size_t{768} * 512 * r.bpp) << "output " << r.output;
  }
  std::vector<std::thread> threads;
  for (Reader& r : readers) threads.emplace_back([&] { read(&r, &r.together, kReaders); });
  for (std::thread& t : threads) t.join();
  for (const Reader& r : readers) {
    EXPECT_EQ(r.format, r.code);
    EXPECT_TRUE(r.together == r.alone) << "output " << r.output;
  }
  EXPECT_NE(readers[0].alone, readers[2].alone);

  PcdHandle h = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(file.Path(), &h)));
  int32_t code = -1;
  EXPECT_TRUE(PcdSucceeded(pcdQueryFormat(h, &code)));
  EXPECT_EQ(code, 0) << "this thread set no options: the environment's default";
  pcdClose(h);
}

// Every operation refuses a handle that is not open now (never opened, or
// closed) without using it, and every query refuses a null output.
TEST(Library, HandlesThatAreNotOpenAndNullOutputsAreRefused) {
  TempFile file("pcdlib_handles.pcd", pcd_test::MakePac());
  PcdHandle closed = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(file.Path(), &closed)));
  EXPECT_TRUE(PcdSucceeded(pcdClose(closed)));
  int32_t local = 0;
  const PcdHandle neverOpened = static_cast<PcdHandle>(reinterpret_cast<uintptr_t>(&local));
  std::vector<uint8_t> buffer(288 * 2);
  for (PcdHandle h : {PcdHandle{0}, PcdHandle{0x1234}, neverOpened, closed}) {
    SCOPED_TRACE(h);
    int32_t value = 7;
    BandRect rect = {0, 0, 2, 96};
    PcdImageHandle image = nullptr;
    EXPECT_FALSE(PcdSucceeded(pcdSelectResolution(h, 0)));
    EXPECT_FALSE(PcdSucceeded(pcdQueryResolution(h, &value)));
    EXPECT_FALSE(PcdSucceeded(pcdQueryFormat(h, &value)));
    EXPECT_FALSE(PcdSucceeded(pcdQueryOrientation(h, &value)));
    EXPECT_FALSE(PcdSucceeded(pcdSetOrientation(h, 0)));
    EXPECT_FALSE(PcdSucceeded(pcdReadBand(h, &rect, buffer.data(), 288)));
    EXPECT_FALSE(PcdSucceeded(pcdReadWholeImage(h, &rect, &image)));
    EXPECT_FALSE(PcdSucceeded(pcdClose(h)));
    EXPECT_EQ(value, 7) << "nothing written";
    EXPECT_EQ(image, nullptr) << "nothing written";
  }
  EXPECT_FALSE(PcdSucceeded(pcdOpen(file.Path(), nullptr)));

  PcdHandle h = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(file.Path(), &h)));
  EXPECT_FALSE(PcdSucceeded(pcdQueryResolution(h, nullptr)));
  EXPECT_FALSE(PcdSucceeded(pcdQueryFormat(h, nullptr)));
  EXPECT_FALSE(PcdSucceeded(pcdQueryOrientation(h, nullptr)));
  BandRect whole = {0, 0, 512, 768};
  EXPECT_FALSE(PcdSucceeded(pcdReadBand(h, nullptr, buffer.data(), 288)));
  EXPECT_FALSE(PcdSucceeded(pcdReadWholeImage(h, nullptr, nullptr)));
  EXPECT_FALSE(PcdSucceeded(pcdReadWholeImage(h, &whole, nullptr)));

  // A decoded whole image is released once; releasing it again, or
  // releasing what never was one, is refused.
  PcdImageHandle image = nullptr;
  ASSERT_TRUE(PcdSucceeded(pcdReadWholeImage(h, &whole, &image)));
  EXPECT_TRUE(PcdSucceeded(pcdReleaseWholeImage(image)));
  EXPECT_FALSE(PcdSucceeded(pcdReleaseWholeImage(image)));
  EXPECT_FALSE(PcdSucceeded(pcdReleaseWholeImage(nullptr)));
  EXPECT_FALSE(PcdSucceeded(pcdReleaseWholeImage(&local)));
#if !defined(_WIN32)
  EXPECT_EQ(win32_native::OutstandingGlobalBlocks(), 0);
#endif
  EXPECT_TRUE(PcdSucceeded(pcdClose(h)));
}

// A handle is never handed out twice: one kept after its file was closed is
// refused even when a later file's state takes the closed one's memory (as
// the process heap gives it at once), and it reaches nothing of the later
// file, which stays as it was.
TEST(Library, ClosedHandleStaysRefusedWhenItsMemoryIsReused) {
  TempFile file("pcdlib_stale.pcd", pcd_test::MakePac());
  std::set<PcdHandle> seen;
  std::vector<uint8_t> buffer(288 * 2);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    PcdHandle stale = 0, current = 0;
    ASSERT_TRUE(PcdSucceeded(pcdOpen(file.Path(), &stale)));
    EXPECT_TRUE(seen.insert(stale).second) << "handle " << stale << " handed out twice";
    ASSERT_TRUE(PcdSucceeded(pcdClose(stale)));
    ASSERT_TRUE(PcdSucceeded(pcdOpen(file.Path(), &current)));
    EXPECT_TRUE(seen.insert(current).second) << "handle " << current << " handed out twice";
    ASSERT_TRUE(PcdSucceeded(pcdSelectResolution(current, 1)));

    int32_t value = 7;
    BandRect rect = {0, 0, 2, 96};
    PcdImageHandle image = nullptr;
    EXPECT_FALSE(PcdSucceeded(pcdSelectResolution(stale, 0)));
    EXPECT_FALSE(PcdSucceeded(pcdSetOrientation(stale, PCD_ORIENTATION_HALF)));
    EXPECT_FALSE(PcdSucceeded(pcdQueryResolution(stale, &value)));
    EXPECT_FALSE(PcdSucceeded(pcdQueryFormat(stale, &value)));
    EXPECT_FALSE(PcdSucceeded(pcdQueryOrientation(stale, &value)));
    EXPECT_FALSE(PcdSucceeded(pcdReadBand(stale, &rect, buffer.data(), 288)));
    EXPECT_FALSE(PcdSucceeded(pcdReadWholeImage(stale, &rect, &image)));
    EXPECT_FALSE(PcdSucceeded(pcdClose(stale)));
    EXPECT_EQ(value, 7) << "nothing written";
    EXPECT_EQ(image, nullptr) << "nothing written";

    // The later file keeps its rung, and is still open.
    EXPECT_TRUE(PcdSucceeded(pcdQueryResolution(current, &value)));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(PcdSucceeded(pcdClose(current)));
  }
}

// --- The exports by name -------------------------------------------------

// Opens `path`, reads the whole picture at `rung` in bands and closes it:
// what a load does. False when the rung cannot be selected (the file is
// closed all the same).
bool LoadAndClose(const char* path, int rung) {
  PcdHandle h = 0;
  if (!PcdSucceeded(pcdOpen(path, &h))) return false;
  bool ok = PcdSucceeded(pcdSelectResolution(h, rung));
  uint64_t digest;
  if (ok) ok = DigestBands(h, PcdRungWidth(rung), PcdRungHeight(rung), 3, &digest);
  pcdClose(h);
  return ok;
}

// A 16Base file from the writer (made once), and where its 16Base stream
// begins and ends.
struct Pac16 {
  pcd::WrittenPac pac;
  size_t stream16Begin = 0;
};
const Pac16& Written16Base() {
  static const Pac16* made = [] {
    Pac16* p = new Pac16;
    EXPECT_TRUE(pcd::WriteImagePac(pcd::SyntheticPicture("pattern", 640, 480), pcd::WriterOptions(),
                                   &p->pac));
    p->stream16Begin = p->pac.bytes.size() - p->pac.stream16Bytes;
    return p;
  }();
  return *made;
}

TEST(NamedExports, AreExportedByName) {
  const NamedExports named = Named();
  EXPECT_NE(named.damageReport, nullptr);
  EXPECT_NE(named.readMetadata, nullptr);
  EXPECT_NE(named.setOptions, nullptr);
  EXPECT_NE(named.lastRefusal, nullptr);
  EXPECT_NE(named.counts, nullptr);
  EXPECT_NE(named.readHighlights, nullptr);
  EXPECT_NE(named.setNextSource, nullptr);
  EXPECT_NE(named.render16, nullptr);
}

// Many files and whole images live at once (past the first growth of
// every set), given back in a scrambled order: each handle reaches its own
// file, each release succeeds once and a second is refused, and the counts
// come back to where they were.
TEST(NamedExports, CountsOfManyLiveAtOnceReleasedInAnyOrder) {
  ASSERT_NE(Named().counts, nullptr);
  constexpr int kEach = 40;
  TempFile file("pcdlib_many.pcd", pcd_test::MakePac());
  const PcdCounts before = Counts();
  std::vector<PcdHandle> files(kEach, 0);
  std::vector<PcdImageHandle> images(kEach, nullptr);
  for (int i = 0; i < kEach; ++i) {
    ASSERT_TRUE(PcdSucceeded(pcdOpen(file.Path(), &files[i])));
    const int rung = i % 2;
    ASSERT_TRUE(PcdSucceeded(pcdSelectResolution(files[i], rung)));
    BandRect whole = {0, 0, static_cast<int16_t>(PcdRungHeight(rung)),
                      static_cast<int16_t>(PcdRungWidth(rung))};
    ASSERT_TRUE(PcdSucceeded(pcdReadWholeImage(files[i], &whole, &images[i])));
  }
  PcdCounts now = Counts();
  EXPECT_EQ(now.openFiles, before.openFiles + kEach);
  EXPECT_EQ(now.wholeImages, before.wholeImages + kEach);

  std::vector<int> order(kEach);
  for (int i = 0; i < kEach; ++i) order[i] = i;
  std::mt19937 rng(18);
  std::shuffle(order.begin(), order.end(), rng);
  for (int k = 0; k < kEach; ++k) {
    const int i = order[k];
    SCOPED_TRACE(testing::Message() << "release " << k << ", item " << i);
    int32_t rung = -1;
    EXPECT_TRUE(PcdSucceeded(pcdQueryResolution(files[i], &rung)));
    EXPECT_EQ(rung, i % 2) << "each handle reaches its own file";
    EXPECT_TRUE(PcdSucceeded(pcdClose(files[i])));
    EXPECT_FALSE(PcdSucceeded(pcdClose(files[i])));
    EXPECT_TRUE(PcdSucceeded(pcdReleaseWholeImage(images[i])));
    EXPECT_FALSE(PcdSucceeded(pcdReleaseWholeImage(images[i])));
  }
  now = Counts();
  EXPECT_EQ(now.openFiles, before.openFiles);
  EXPECT_EQ(now.wholeImages, before.wholeImages);
#if !defined(_WIN32)
  EXPECT_EQ(win32_native::OutstandingGlobalBlocks(), 0);
#endif

  PcdCounts small;
  memset(&small, 0xAB, sizeof small);
  small.structBytes = sizeof small - 1;
  EXPECT_FALSE(PcdSucceeded(Named().counts(&small)));
  EXPECT_EQ(small.openFiles, static_cast<int32_t>(0xABABABABu)) << "nothing written";
  EXPECT_FALSE(PcdSucceeded(Named().counts(nullptr)));
}

// A thread's damage record lives until the thread ends: many threads that
// each load a file leave one record each while they run, and none once
// they have ended.
TEST(NamedExports, ThreadRecordsEndWithTheirThreads) {
  ASSERT_NE(Named().counts, nullptr);
  constexpr int kThreads = 24;
  TempFile file("pcdlib_thread_records.pcd", pcd_test::MakePac());
  const int32_t before = Counts().threadRecords;
  std::mutex mutex;
  std::condition_variable changed;
  int loaded = 0;
  bool end = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool ok = LoadAndClose(file.Path(), t % 3);
      std::unique_lock<std::mutex> lock(mutex);
      loaded += ok ? 1 : 0;
      changed.notify_all();
      changed.wait(lock, [&] { return end; });
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return loaded == kThreads; });
    EXPECT_EQ(Counts().threadRecords, before + kThreads) << "one record per running thread";
    end = true;
    changed.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Counts().threadRecords, before) << "the ended threads' records are gone";
}

// The damage report is the calling thread's, about the last file it closed:
// nothing on a thread that closed none, nothing for a clean file or for
// rows of a damaged one that were never made, and for a file cut half-way
// through its 16Base stream the rows past the cut, rebuilt from 4Base.
TEST(NamedExports, DamageReportOfTheLastFileTheThreadClosed) {
  ASSERT_NE(Named().damageReport, nullptr);
  const Pac16& w = Written16Base();
  std::vector<uint8_t> cut = w.pac.bytes;
  cut.resize(w.stream16Begin + w.pac.stream16Bytes / 2);
  std::vector<uint8_t> no16 = w.pac.bytes;
  no16.resize(w.stream16Begin - 3 * 2048);  // ends inside the 16Base tables' sectors
  TempFile whole("pcdlib_damage_whole.pcd", w.pac.bytes);
  TempFile cutFile("pcdlib_damage_cut.pcd", cut);
  TempFile no16File("pcdlib_damage_no16.pcd", no16);
  TempFile base("pcdlib_damage_base.pcd", pcd_test::MakePac());

  PcdDamageReport fresh;
  std::thread([&fresh] { fresh = DamageReport(); }).join();
  EXPECT_EQ(fresh.fileClosed, 0u) << "a new thread has closed nothing";
  EXPECT_EQ(fresh.rowsInLevel[1], 0);

  ASSERT_TRUE(LoadAndClose(whole.Path(), 5));
  PcdDamageReport r = DamageReport();
  EXPECT_EQ(r.structBytes, sizeof r);
  EXPECT_EQ(r.fileClosed, 1u);
  EXPECT_EQ(r.rowsInLevel[0], 1024);
  EXPECT_EQ(r.rowsInLevel[1], 2048);
  EXPECT_EQ(r.rowsRebuilt[0] + r.rowsRebuilt[1] + r.recordsDropped[0] + r.recordsDropped[1], 0);
  EXPECT_EQ(r.levelsWithheld, 0u);
  EXPECT_EQ(r.endedEarly, 0u);
  EXPECT_STREQ(r.words, "");

  ASSERT_TRUE(LoadAndClose(cutFile.Path(), 5));
  r = DamageReport();
  printf(
      "cut half-way through the 16Base stream: 16Base %d of %d rows rebuilt, %d records "
      "dropped, ended early %u; 4Base %d of %d rows rebuilt\n",
      r.rowsRebuilt[1], r.rowsInLevel[1], r.recordsDropped[1], r.endedEarly, r.rowsRebuilt[0],
      r.rowsInLevel[0]);
  EXPECT_EQ(r.fileClosed, 1u);
  EXPECT_EQ(r.rowsInLevel[1], 2048);
  EXPECT_GT(r.rowsRebuilt[1], 900);
  EXPECT_LT(r.rowsRebuilt[1], 1148);
  EXPECT_LE(r.recordsDropped[1], 1) << "at most the record the cut goes through";
  EXPECT_EQ(r.rowsRebuilt[0], 0);
  EXPECT_EQ(r.levelsWithheld, 0u);
  EXPECT_EQ(r.endedEarly, 1u);
  const std::string rebuilt = "16Base: " + std::to_string(r.rowsRebuilt[1]) +
                              " of 2048 rows rebuilt from 4Base" +
                              (r.recordsDropped[1] == 1 ? ", 1 damaged record skipped" : "");
  EXPECT_EQ(r.words, rebuilt + "; the file ends before the data it announces");

  // Each thread has its own report, whatever the others close meanwhile.
  PcdDamageReport onOther;
  std::thread([&] {
    LoadAndClose(base.Path(), 3);
    onOther = DamageReport();
  }).join();
  EXPECT_EQ(onOther.fileClosed, 1u);
  EXPECT_EQ(onOther.rowsInLevel[1], 0);
  EXPECT_EQ(DamageReport().rowsRebuilt[1], r.rowsRebuilt[1]);

  ASSERT_TRUE(LoadAndClose(cutFile.Path(), 3));
  r = DamageReport();
  EXPECT_EQ(r.fileClosed, 1u);
  EXPECT_EQ(r.rowsInLevel[1], 0) << "rung 3 makes no residual rows";
  EXPECT_EQ(r.endedEarly, 0u);
  EXPECT_STREQ(r.words, "");

  EXPECT_FALSE(LoadAndClose(no16File.Path(), 5));
  r = DamageReport();
  EXPECT_EQ(r.levelsWithheld, 1u << kPcdLevel16Base);
  EXPECT_EQ(r.endedEarly, 1u);
  ASSERT_TRUE(LoadAndClose(no16File.Path(), 4));
  r = DamageReport();
  EXPECT_EQ(r.levelsWithheld, 1u << kPcdLevel16Base) << "known once rung 4 is located";
  EXPECT_EQ(r.rowsInLevel[0], 1024);
  EXPECT_EQ(r.rowsRebuilt[0], 0);
  EXPECT_STREQ(r.words,
               "16Base (3072 x 2048) claimed by the file but unreadable; the file ends before the "
               "data it announces");
}

// A copy of a failing disc: sectors of zeros inside Base, and a file cut
// inside Base, each reported in the plain levels' fields and in words.
TEST(NamedExports, DamageReportOfAFailingDiscsCopy) {
  ASSERT_NE(Named().damageReport, nullptr);
  std::vector<uint8_t> holes = pcd_test::MakePac();
  memset(&holes[104 * 2048], 0, 3 * 2048);  // Base, 3 sectors
  memset(&holes[200 * 2048], 0, 2048);      // Base, one more
  std::vector<uint8_t> cut = pcd_test::MakePac();
  cut.resize(500000);
  TempFile holesFile("pcdlib_damage_holes.pcd", holes);
  TempFile cutFile("pcdlib_damage_cut_base.pcd", cut);

  ASSERT_TRUE(LoadAndClose(holesFile.Path(), 3));
  PcdDamageReport r = DamageReport();
  EXPECT_EQ(r.zeroSectors, 4u);
  EXPECT_EQ(r.zeroRuns, 2u);
  EXPECT_EQ(r.zeroFirstByte, 0x34000u);
  EXPECT_EQ(r.zeroEndByte, 0x35800u);
  EXPECT_EQ(r.zeroLevels, 1u << kPcdLevelBase);
  EXPECT_GT(r.plainRowsRebuilt[kPcdLevelBase], 0);
  EXPECT_EQ(r.endsInPlainLevelsAt, 0u);
  EXPECT_EQ(std::string(r.words),
            "Base: 4 sectors of zeros in 2 runs, the first at 0x34000-0x35800, " +
                std::to_string(r.plainRowsRebuilt[kPcdLevelBase]) + " rows rebuilt from Base/4");

  PcdHandle h = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(cutFile.Path(), &h)));
  int32_t rung = -1;
  EXPECT_TRUE(PcdSucceeded(pcdQueryResolution(h, &rung)));
  EXPECT_EQ(rung, 2) << "the largest it holds whole";
  EXPECT_FALSE(PcdSucceeded(pcdSelectResolution(h, 3)));
  EXPECT_TRUE(PcdSucceeded(pcdClose(h)));
  ASSERT_TRUE(LoadAndClose(cutFile.Path(), 2));
  r = DamageReport();
  EXPECT_EQ(r.endsInPlainLevelsAt, 500000u);
  EXPECT_EQ(r.plainLevelsWhole, (1u << kPcdLevelBase16) | (1u << kPcdLevelBase4));
  EXPECT_EQ(r.zeroSectors, 0u);
  EXPECT_STREQ(
      r.words,
      "the file ends at byte 500000, inside Base (768 x 512); it holds Base/16 and Base/4");
}

TEST(NamedExports, DamageReportRefusesShortRecordsAndKeepsTheCallersSize) {
  ASSERT_NE(Named().damageReport, nullptr);
  EXPECT_FALSE(PcdSucceeded(Named().damageReport(nullptr)));
  // The sizes the record has had are taken, each filled only as far as it
  // goes; any other short size is refused with nothing written.
  const struct {
    uint32_t bytes;
    bool taken;
  } sizes[] = {{kPcdDamageReportFirstBytes - 1, false}, {kPcdDamageReportFirstBytes, true},
               {kPcdDamageReportFirstBytes + 4, false}, {kPcdDamageReportWordlessBytes, true},
               {kPcdDamageReportResidualBytes, true},   {sizeof(PcdDamageReport) - 1, false}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.bytes);
    PcdDamageReport small;
    memset(&small, 0xAB, sizeof small);
    small.structBytes = size.bytes;
    EXPECT_EQ(PcdSucceeded(Named().damageReport(&small)), size.taken);
    EXPECT_TRUE(size.taken ? small.fileClosed <= 1u : small.fileClosed == 0xABABABABu);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&small);
    for (size_t i = size.taken ? size.bytes : 4; i < sizeof small; ++i) {
      ASSERT_EQ(bytes[i], 0xAB) << "byte " << i << " written";
    }
  }
  struct Larger {
    PcdDamageReport report;
    uint32_t extra;
  } larger;
  memset(&larger, 0xAB, sizeof larger);
  larger.report.structBytes = sizeof larger;
  ASSERT_TRUE(PcdSucceeded(Named().damageReport(&larger.report)));
  EXPECT_EQ(larger.report.structBytes, sizeof larger);
  EXPECT_EQ(larger.extra, 0xABABABABu);
  EXPECT_LE(larger.report.fileClosed, 1u);
}

TEST(NamedExports, MetadataOfTheRealHeader) {
  const std::string path = SamplePath("exiftool_PhotoCD_header.pcd");
  REQUIRE_SAMPLE(path);
  ASSERT_NE(Named().readMetadata, nullptr);
  PcdMetadata m;
  memset(&m, 0xAB, sizeof m);
  m.structBytes = sizeof m;
  ASSERT_TRUE(PcdSucceeded(Named().readMetadata(path.c_str(), &m)));
  EXPECT_EQ(m.structBytes, sizeof m);
  EXPECT_EQ(m.recorded, kPcdHasScanTime | kPcdHasModifiedTime | kPcdHasMedium | kPcdHasPixelSize |
                            kPcdHasFilmTerm | kPcdHasCopyright | kPcdHasVersion |
                            kPcdHasSoftwareRelease | kPcdHasMagnification | kPcdHasCharacterSet |
                            kPcdHasSceneBalanceFacts | kPcdHasAttributes);
  EXPECT_EQ(m.scanTime, 0x3B396F40u);
  EXPECT_STREQ(m.mediumName, "colour negative");
  EXPECT_STREQ(m.productType, "080/11 SPD 0100");
  EXPECT_STREQ(m.scannerSerial, "436");
  EXPECT_EQ(m.pixelSizeHundredthsUm, 1148);
  EXPECT_EQ(m.sceneBalance, 1u);
  EXPECT_EQ(m.filmTerm, 72);
  EXPECT_EQ(m.copyrightRestricted, 0u);
  EXPECT_STREQ(m.characterSetName, "95 characters of ISO 646");
  EXPECT_EQ(m.quarterTurns, 1);
  EXPECT_STREQ(m.compressionClassName, "35 mm film, pictorial hard copy");
}

TEST(NamedExports, MetadataOfAWriterFile) {
  ASSERT_NE(Named().readMetadata, nullptr);
  TempFile file("pcdlib_meta_writer.pcd", Written16Base().pac.bytes);
  PcdMetadata m;
  m.structBytes = sizeof m;
  ASSERT_TRUE(PcdSucceeded(Named().readMetadata(file.Path(), &m)));
  EXPECT_EQ(m.recorded, kPcdHasScanTime | kPcdHasModifiedTime | kPcdHasMedium | kPcdHasCopyright |
                            kPcdHasVersion | kPcdHasSoftwareRelease | kPcdHasMagnification |
                            kPcdHasCharacterSet | kPcdHasAttributes);
  EXPECT_GT(m.scanTime, 1600000000u);
  EXPECT_STREQ(m.mediumName, "synthetic image");
  EXPECT_STREQ(m.productType, pcd::kWriterProductType);
  EXPECT_STREQ(m.workstation, pcd::kWriterWorkstation);
  EXPECT_STREQ(m.scannerVendor, "");
}

// Refusals write nothing; a header that records nothing is no refusal.
TEST(NamedExports, MetadataRefusals) {
  ASSERT_NE(Named().readMetadata, nullptr);
  std::vector<uint8_t> wrong = pcd_test::MakePac();
  wrong[0x800] = 'X';
  std::vector<uint8_t> cut = pcd_test::MakePac();
  cut.resize(0x900);
  TempFile plain("pcdlib_meta_plain.pcd", pcd_test::MakePac());
  TempFile notPac("pcdlib_meta_wrong.pcd", wrong);
  TempFile cutFile("pcdlib_meta_cut.pcd", cut);
  TempFile empty("pcdlib_meta_empty.pcd", {});
  const struct {
    const char* what;
    const char* path;
    uint32_t structBytes;
    bool ok;
  } cases[] = {
      {"no metadata recorded", plain.Path(), sizeof(PcdMetadata), true},
      {"larger record", plain.Path(), sizeof(PcdMetadata) + 8, true},
      {"record of the first form", plain.Path(), kPcdMetadataFirstBytes, true},
      {"between the two forms", plain.Path(), kPcdMetadataFirstBytes + 4, false},
      {"short record", plain.Path(), sizeof(PcdMetadata) - 1, false},
      {"wrong signature", notPac.Path(), sizeof(PcdMetadata), false},
      {"cut inside the header", cutFile.Path(), sizeof(PcdMetadata), false},
      {"empty file", empty.Path(), sizeof(PcdMetadata), false},
      {"missing file", "no_such_file.pcd", sizeof(PcdMetadata), false},
      {"directory", ".", sizeof(PcdMetadata), false},
      {"no name", nullptr, sizeof(PcdMetadata), false},
  };
  for (const auto& c : cases) {
    struct {
      PcdMetadata m;
      uint8_t extra[8];
    } record;
    memset(&record, 0xAB, sizeof record);
    record.m.structBytes = c.structBytes;
    EXPECT_EQ(PcdSucceeded(Named().readMetadata(c.path, &record.m)), c.ok) << c.what;
    EXPECT_EQ(record.m.structBytes, c.structBytes) << c.what;
    EXPECT_EQ(record.extra[0], 0xAB) << c.what;
    if (c.structBytes == kPcdMetadataFirstBytes) {
      EXPECT_EQ(record.m.version[0], 0xAB) << c.what << ": the appended fields untouched";
    }
    if (c.ok) {
      EXPECT_EQ(record.m.recorded & ~kPcdHasAttributes, 0u) << c.what;
      EXPECT_STREQ(record.m.productType, "") << c.what;
    } else {
      EXPECT_EQ(record.m.recorded, 0xABABABABu) << c.what << ": nothing written";
    }
  }
  EXPECT_FALSE(PcdSucceeded(Named().readMetadata(plain.Path(), nullptr)));
}

// --- Byte sources for the next open --------------------------------------

// A file held by the test, read through a source's callback; `reads`
// counts the calls, `failFrom` makes every read from that byte on fail.
struct HeldFile {
  std::vector<uint8_t> bytes;
  std::atomic<int> reads{0};
  uint64_t failFrom = ~uint64_t{0};
  bool overclaim = false;  // answer more than was asked

  static uint32_t FLT_CDECL ReadAt(void* context, uint32_t low, uint32_t high, void* out,
                                   uint32_t n) {
    HeldFile* file = static_cast<HeldFile*>(context);
    ++file->reads;
    const uint64_t offset = uint64_t{high} << 32 | low;
    if (offset >= file->bytes.size() || offset >= file->failFrom) return 0;
    uint64_t end = std::min<uint64_t>(file->bytes.size(), offset + n);
    end = std::min(end, file->failFrom);
    memcpy(out, file->bytes.data() + offset, static_cast<size_t>(end - offset));
    return file->overclaim ? n + 1 : static_cast<uint32_t>(end - offset);
  }

  PcdByteSource Source() {
    PcdByteSource source;
    source.structBytes = sizeof source;
    source.sizeLow = static_cast<uint32_t>(bytes.size());
    source.sizeHigh = 0;
    source.context = this;
    source.readAt = ReadAt;
    return source;
  }
};

// The name a host gives a file it supplies: no file of the system has it.
constexpr char kSourceName[] = "disc.cue|PHOTO_CD/IMAGES/IMG0001.PCD";

bool SetSource(const char* name, const PcdByteSource* source) {
  return PcdSucceeded(Named().setNextSource(name, source));
}

// Base of the open file `h`, digested.
uint64_t BaseDigest(PcdHandle h) {
  uint64_t digest = 0;
  EXPECT_TRUE(PcdSucceeded(pcdSelectResolution(h, 3)));
  EXPECT_TRUE(DigestBands(h, 768, 512, 3, &digest));
  return digest;
}

// The open of the name the source was set for reads the host's bytes and
// decodes them as it decodes the same bytes from a file; the source is then
// used up.
TEST(NextSource, TheOpenOfItsNameReadsTheHostsBytes) {
  ASSERT_NE(Named().setNextSource, nullptr);
  HeldFile held;
  held.bytes = pcd_test::MakePac(0x01);
  TempFile file("pcdlib_source_same.pcd", held.bytes);
  PcdHandle h = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(file.Path(), &h)));
  const uint64_t fromFile = BaseDigest(h);
  ASSERT_TRUE(PcdSucceeded(pcdClose(h)));

  const PcdByteSource source = held.Source();
  ASSERT_TRUE(SetSource(kSourceName, &source));
  ASSERT_TRUE(PcdSucceeded(pcdOpen(kSourceName, &h)));
  int32_t orientation = -1;
  EXPECT_TRUE(PcdSucceeded(pcdQueryOrientation(h, &orientation)));
  EXPECT_EQ(orientation, 4);  // rotation bits 1, from the host's bytes
  EXPECT_EQ(BaseDigest(h), fromFile);
  EXPECT_TRUE(PcdSucceeded(pcdClose(h)));
  EXPECT_GT(held.reads.load(), 0);
  // Used up: the name is no file's.
  EXPECT_FALSE(PcdSucceeded(pcdOpen(kSourceName, &h)));
}

// Any open uses the source up: one of another name reads its own file and
// leaves no source behind for a later open of the source's name, and so
// does an open refused before it reads anything; a source set on one
// thread is no other thread's; null clears it.
TEST(NextSource, ServesOneOpenOfItsNameOnItsThread) {
  ASSERT_NE(Named().setNextSource, nullptr);
  HeldFile held;
  held.bytes = pcd_test::MakePac();
  const PcdByteSource source = held.Source();
  TempFile other("pcdlib_source_other.pcd", pcd_test::MakePac());
  PcdHandle h = 0;

  ASSERT_TRUE(SetSource(kSourceName, &source));
  ASSERT_TRUE(PcdSucceeded(pcdOpen(other.Path(), &h)));
  EXPECT_TRUE(PcdSucceeded(pcdClose(h)));
  EXPECT_FALSE(PcdSucceeded(pcdOpen(kSourceName, &h)));

  ASSERT_TRUE(SetSource(kSourceName, &source));
  EXPECT_FALSE(PcdSucceeded(pcdOpen(kSourceName, nullptr)));
  EXPECT_FALSE(PcdSucceeded(pcdOpen(kSourceName, &h))) << "left behind by a refused open";
  ASSERT_TRUE(SetSource(kSourceName, &source));
  PcdMetadata m;
  m.structBytes = sizeof m - 1;
  EXPECT_FALSE(PcdSucceeded(Named().readMetadata(kSourceName, &m)));
  EXPECT_FALSE(PcdSucceeded(pcdOpen(kSourceName, &h))) << "left behind by a refused read";

  ASSERT_TRUE(SetSource(kSourceName, &source));
  bool openedThere = true;
  std::thread([&] { openedThere = PcdSucceeded(pcdOpen(kSourceName, &h)); }).join();
  EXPECT_FALSE(openedThere);
  ASSERT_TRUE(PcdSucceeded(pcdOpen(kSourceName, &h)));
  EXPECT_TRUE(PcdSucceeded(pcdClose(h)));

  ASSERT_TRUE(SetSource(kSourceName, &source));
  ASSERT_TRUE(SetSource(nullptr, nullptr));
  EXPECT_FALSE(PcdSucceeded(pcdOpen(kSourceName, &h)));
  EXPECT_GT(held.reads.load(), 0);
}

// A record the library cannot use is refused and clears the source set
// before it.
TEST(NextSource, RefusalsClearTheThreadsSource) {
  ASSERT_NE(Named().setNextSource, nullptr);
  HeldFile held;
  held.bytes = pcd_test::MakePac();
  const PcdByteSource good = held.Source();
  PcdByteSource shortRecord = good;
  shortRecord.structBytes = sizeof shortRecord - 1;
  PcdByteSource noRead = good;
  noRead.readAt = nullptr;
  const std::string longName(kPcdSourceNameBytes, 'x');
  const struct {
    const char* what;
    const char* name;
    const PcdByteSource* source;
  } cases[] = {
      {"no name", nullptr, &good},
      {"empty name", "", &good},
      {"name too long", longName.c_str(), &good},
      {"short record", kSourceName, &shortRecord},
      {"no readAt", kSourceName, &noRead},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetSource(kSourceName, &good));
    EXPECT_FALSE(SetSource(c.name, c.source)) << c.what;
    EXPECT_STREQ(LastRefusal().operation, "set next source") << c.what;
    PcdHandle h = 0;
    EXPECT_FALSE(PcdSucceeded(pcdOpen(kSourceName, &h))) << c.what << ": the source stayed";
  }
  const std::string longest(kPcdSourceNameBytes - 1, 'x');
  EXPECT_TRUE(SetSource(longest.c_str(), &good));
  PcdHandle h = 0;
  EXPECT_TRUE(PcdSucceeded(pcdOpen(longest.c_str(), &h)));
  pcdClose(h);
}

// The metadata read takes the source too.
TEST(NextSource, MetadataOfASource) {
  ASSERT_NE(Named().setNextSource, nullptr);
  HeldFile held;
  held.bytes = pcd_test::MakePac();
  memcpy(&held.bytes[0x800 + 112], "From a source", 13);  // the imaging workstation
  const PcdByteSource source = held.Source();
  ASSERT_TRUE(SetSource(kSourceName, &source));
  PcdMetadata m;
  m.structBytes = sizeof m;
  ASSERT_TRUE(PcdSucceeded(Named().readMetadata(kSourceName, &m)));
  EXPECT_STREQ(m.workstation, "From a source");
  EXPECT_FALSE(PcdSucceeded(Named().readMetadata(kSourceName, &m)));
}

// A source whose reads fail, or that answers more than was asked, is read
// as a file that ends there: refused or repaired, never trusted.
TEST(NextSource, ReadsThatFailAreTheEndOfTheFile) {
  ASSERT_NE(Named().setNextSource, nullptr);
  HeldFile cut;
  cut.bytes = pcd_test::MakePac();
  cut.failFrom = 100 * 2048;
  HeldFile liar;
  liar.bytes = pcd_test::MakePac();
  liar.overclaim = true;
  PcdHandle h = 0;
  PcdByteSource source = liar.Source();
  ASSERT_TRUE(SetSource(kSourceName, &source));
  EXPECT_FALSE(PcdSucceeded(pcdOpen(kSourceName, &h)));
  source = cut.Source();
  ASSERT_TRUE(SetSource(kSourceName, &source));
  ASSERT_TRUE(PcdSucceeded(pcdOpen(kSourceName, &h)));
  uint64_t digest;
  EXPECT_TRUE(PcdSucceeded(pcdSelectResolution(h, 3)));
  EXPECT_FALSE(DigestBands(h, 768, 512, 3, &digest));
  EXPECT_TRUE(PcdSucceeded(pcdClose(h)));
}

// The curve each rendering gives a file, as a host is told it: the
// highlight fixture reaches the neutral top, so auto bends it from its
// lowest knee; a picture that stays below white gets no shoulder from auto
// and its peak is its own level; the rendering left to the environment is
// the thread's option, else PCDLIB_HIGHLIGHTS.
TEST(NamedExports, HighlightsEachRenderingGivesAFile) {
  ASSERT_NE(Named().readHighlights, nullptr);
  TempFile bright("pcdlib_hl_bright.pcd", pcd_test::MakeHighlightPac());
  TempFile grey("pcdlib_hl_grey.pcd",
                pcd_test::MakePac(0, [](pcd::PlainLevel, pcd_test::Plane plane, int, int) {
                  return static_cast<uint8_t>(plane == pcd_test::kY    ? 120
                                              : plane == pcd_test::kC1 ? 156
                                                                       : 137);
                }));
  auto read = [](const char* path, int32_t highlights) {
    PcdHighlights facts;
    memset(&facts, 0xAB, sizeof facts);
    facts.structBytes = sizeof facts;
    EXPECT_TRUE(PcdSucceeded(Named().readHighlights(path, highlights, &facts))) << path;
    return facts;
  };
  const struct {
    const char* path;
    int32_t asked, highlights;
    uint32_t shoulder;
    int32_t knee16, white16, peak16, peakLuma;
  } cases[] = {
      {bright.Path(), kPcdHighlightsAuto, kPcdHighlightsAuto, 1, 3593, 5542, 5542, 255},
      {bright.Path(), kPcdHighlightsRolloff, kPcdHighlightsRolloff, 1, 3208, 5542, 5542, 255},
      {bright.Path(), kPcdHighlightsClip, kPcdHighlightsClip, 0, 0, 4080, 5542, 255},
      {bright.Path(), kPcdFromEnvironment, kPcdHighlightsClip, 0, 0, 4080, 5542, 255},
      {grey.Path(), kPcdHighlightsAuto, kPcdHighlightsAuto, 0, 0, 4080, 2608, 120},
      {grey.Path(), kPcdHighlightsRolloff, kPcdHighlightsRolloff, 1, 3208, 5542, 2608, 120},
  };
  for (const auto& c : cases) {
    const PcdHighlights facts = read(c.path, c.asked);
    EXPECT_EQ(facts.structBytes, sizeof facts);
    EXPECT_EQ(facts.highlights, c.highlights) << c.path << " " << c.asked;
    EXPECT_EQ(facts.shoulder, c.shoulder) << c.path << " " << c.asked;
    EXPECT_EQ(facts.knee16, c.knee16) << c.path << " " << c.asked;
    EXPECT_EQ(facts.white16, c.white16) << c.path << " " << c.asked;
    EXPECT_EQ(facts.peak16, c.peak16) << c.path << " " << c.asked;
    EXPECT_EQ(facts.peakLuma, c.peakLuma) << c.path << " " << c.asked;
  }
  SetSetting("PCDLIB_HIGHLIGHTS", "rolloff");
  EXPECT_EQ(read(bright.Path(), kPcdFromEnvironment).highlights, kPcdHighlightsRolloff);
  ASSERT_TRUE(SetOptions(kPcdFromEnvironment, kPcdHighlightsAuto));
  EXPECT_EQ(read(bright.Path(), kPcdFromEnvironment).highlights, kPcdHighlightsAuto)
      << "the thread's option first";
  EXPECT_EQ(read(bright.Path(), kPcdHighlightsClip).highlights, kPcdHighlightsClip)
      << "a rendering named wins";
  ClearOptions();
  SetSetting("PCDLIB_HIGHLIGHTS", nullptr);

  // Refusals write nothing and say why.
  TempFile empty("pcdlib_hl_empty.pcd", {});
  const struct {
    const char* what;
    const char* path;
    int32_t highlights;
    uint32_t structBytes;
    const char* reason;
  } refused[] = {
      {"short record", bright.Path(), kPcdHighlightsAuto, sizeof(PcdHighlights) - 1,
       "no record, or one shorter than the highlights"},
      {"unknown rendering", bright.Path(), kPcdHighlightsAuto + 1, sizeof(PcdHighlights),
       "highlights 4 is none of 1-3, nor 0 for the environment's"},
      {"negative rendering", bright.Path(), -1, sizeof(PcdHighlights),
       "highlights -1 is none of 1-3, nor 0 for the environment's"},
      {"empty file", empty.Path(), kPcdHighlightsAuto, sizeof(PcdHighlights), nullptr},
      {"missing file", "no_such_file.pcd", kPcdHighlightsAuto, sizeof(PcdHighlights),
       "cannot be opened as a regular file"},
  };
  for (const auto& c : refused) {
    PcdHighlights facts;
    memset(&facts, 0xAB, sizeof facts);
    facts.structBytes = c.structBytes;
    EXPECT_FALSE(PcdSucceeded(Named().readHighlights(c.path, c.highlights, &facts))) << c.what;
    EXPECT_EQ(facts.peak16, static_cast<int32_t>(0xABABABAB)) << c.what << ": nothing written";
    const PcdRefusal r = LastRefusal();
    EXPECT_STREQ(r.operation, "read highlights") << c.what;
    if (c.reason != nullptr) {
      EXPECT_STREQ(r.reason, c.reason) << c.what;
    }
  }
  EXPECT_FALSE(PcdSucceeded(Named().readHighlights(bright.Path(), kPcdHighlightsAuto, nullptr)));
}

// Options the library cannot take are refused and leave the thread's as
// they were; a record of a larger form whose extra bytes are zero asks for
// nothing more and is taken; null clears them.
TEST(NamedExports, OptionsRefusedLeaveTheThreadsAsTheyWere) {
  ASSERT_NE(Named().setOptions, nullptr);
  TempFile file("pcdlib_options.pcd", pcd_test::MakePac());
  auto formatOfAnOpen = [&] {
    PcdHandle h = 0;
    int32_t code = -1;
    if (PcdSucceeded(pcdOpen(file.Path(), &h))) {
      pcdQueryFormat(h, &code);
      pcdClose(h);
    }
    return code;
  };
  struct Larger {
    PcdOptions options;
    uint8_t extra[8];
  };
  const struct {
    const char* what;
    uint32_t structBytes;
    int32_t output, highlights, kernels;
    uint8_t extra;
    bool taken;
    int32_t code;  // of a file opened afterwards
  } cases[] = {
      {"grey8", sizeof(PcdOptions), kPcdOutputGrey8, 0, 0, 0, true, 10},
      {"short record", sizeof(PcdOptions) - 4, kPcdOutputPalette8, 0, 0, 0, false, 10},
      {"output 5", sizeof(PcdOptions), 5, 0, 0, 0, false, 10},
      {"output -1", sizeof(PcdOptions), -1, 0, 0, 0, false, 10},
      {"highlights 99", sizeof(PcdOptions), kPcdOutputPalette8, 99, 0, 0, false, 10},
      {"highlights none", sizeof(PcdOptions), kPcdOutputPalette8, kPcdHighlightsNone, 0, 0, false,
       10},
      {"kernels 4", sizeof(PcdOptions), kPcdOutputPalette8, 0, 4, 0, false, 10},
      {"a later field set", sizeof(Larger), kPcdOutputPalette8, 0, 0, 1, false, 10},
      {"a later field unset", sizeof(Larger), kPcdOutputPalette8, 0, 0, 0, true, 13},
      {"absurd size", 1u << 30, kPcdOutputRgb24, 0, 0, 0, false, 13},
      {"every field from the environment", sizeof(PcdOptions), 0, 0, 0, 0, true, 0},
  };
  for (const auto& c : cases) {
    Larger record;
    memset(&record, 0, sizeof record);
    record.options = {c.structBytes, c.output, c.highlights, c.kernels};
    record.extra[5] = c.extra;
    const PcdRefusal before = LastRefusal();
    EXPECT_EQ(PcdSucceeded(Named().setOptions(&record.options)), c.taken) << c.what;
    const PcdRefusal after = LastRefusal();
    EXPECT_EQ(after.refusals, before.refusals + (c.taken ? 0 : 1)) << c.what;
    if (!c.taken) {
      EXPECT_STREQ(after.operation, "set thread options") << c.what;
      EXPECT_STREQ(after.statusName, "BadArgument") << c.what;
      printf("%s: %s\n", c.what, after.reason);
    }
    EXPECT_EQ(formatOfAnOpen(), c.code) << c.what;
  }
  const PcdRefusal last = LastRefusal();
  EXPECT_EQ(std::string(last.reason), "a record of 1073741824 bytes; the options take 16");
  ASSERT_TRUE(SetOptions(kPcdOutputGrey8));
  ClearOptions();
  EXPECT_EQ(formatOfAnOpen(), 0) << "cleared";
  ClearOptions();
  EXPECT_EQ(LastRefusal().refusals, last.refusals) << "clearing twice is no refusal";
}

// The 16-bit samples pcdRender16 makes of `ycc` (whole rows of ycc24),
// empty when it refuses.
std::vector<uint16_t> Render16(const std::vector<uint8_t>& ycc, int32_t samples, int32_t highlights,
                               int32_t peak16 = -1) {
  const PcdRender16 render = {sizeof render, samples, highlights, peak16};
  std::vector<uint16_t> out(ycc.size() / 3 * (samples == kPcdSamplesRgb ? 3 : 1));
  if (!PcdSucceeded(Named().render16(&render, ycc.data(), static_cast<int32_t>(ycc.size() / 3),
                                     out.data()))) {
    return {};
  }
  return out;
}

// The ycc24 output is the stored samples, chroma at full size, in bands
// and whole; rendered at 16 bits through pcdRender16 it is, reduced to 8
// bits, the library's own 8-bit colour and grey output under the same
// rendering (auto with the peak pcdReadHighlights measures), and it keeps
// apart every level of the ramp that the 8-bit rolloff folds together.
TEST(NamedExports, Ycc24RowsRenderedAt16BitsAreThe8BitOutput) {
  ASSERT_NE(Named().render16, nullptr);
  TempFile file("pcdlib_ycc24.pcd", pcd_test::MakeHighlightPac());
  auto decode = [&](int32_t output, int32_t highlights, int bpp) {
    std::vector<uint8_t> rows;
    PcdHandle h = 0;
    int32_t code = -1;
    if (SetOptions(output, highlights) && PcdSucceeded(pcdOpen(file.Path(), &h))) {
      ClearOptions();
      if (PcdSucceeded(pcdQueryFormat(h, &code)) &&
          code == (output == kPcdOutputYcc24 ? kPcdFormatYcc24 : code)) {
        rows = ReadBaseRows(h, bpp);
      }
      pcdClose(h);
    }
    return rows;
  };
  const std::vector<uint8_t> ycc = decode(kPcdOutputYcc24, kPcdHighlightsRolloff, 3);
  ASSERT_EQ(ycc.size(), 768u * 512 * 3);
  for (int x = 0; x < 768; ++x) {
    ASSERT_EQ(ycc[(100 * 768 + x) * 3], x / 3) << x;
    ASSERT_EQ(ycc[(100 * 768 + x) * 3 + 1], 156) << x;
    ASSERT_EQ(ycc[(100 * 768 + x) * 3 + 2], 137) << x;
  }
  const pcd_test::Ycc& patch = pcd_test::kRedPatch;
  const size_t inPatch = (static_cast<size_t>(300) * 768 + 100) * 3;
  EXPECT_EQ(ycc[inPatch], patch.y);
  EXPECT_EQ(ycc[inPatch + 1], patch.c1);
  EXPECT_EQ(ycc[inPatch + 2], patch.c2);

  PcdHighlights facts = {};
  facts.structBytes = sizeof facts;
  ASSERT_TRUE(PcdSucceeded(Named().readHighlights(file.Path(), kPcdHighlightsAuto, &facts)));
  EXPECT_EQ(facts.shoulder, 1u) << "the ramp reaches the top of the range";
  for (int32_t highlights : {kPcdHighlightsClip, kPcdHighlightsRolloff, kPcdHighlightsAuto}) {
    SCOPED_TRACE(highlights);
    const std::vector<uint8_t> bgr = decode(kPcdOutputRgb24, highlights, 3);
    const std::vector<uint8_t> grey = decode(kPcdOutputGrey8, highlights, 1);
    const std::vector<uint16_t> rgb16 = Render16(ycc, kPcdSamplesRgb, highlights, facts.peak16);
    const std::vector<uint16_t> grey16 = Render16(ycc, kPcdSamplesGrey, highlights, facts.peak16);
    ASSERT_EQ(rgb16.size(), bgr.size());
    ASSERT_EQ(grey16.size(), grey.size());
    int worst = 0;
    for (size_t i = 0; i < grey.size(); ++i) {
      for (int k = 0; k < 3; ++k) {
        worst = std::max(worst, abs((rgb16[3 * i + k] + 128) / 257 - bgr[3 * i + 2 - k]));
      }
      worst = std::max(worst, abs((grey16[i] + 128) / 257 - grey[i]));
    }
    EXPECT_LE(worst, 1);
    std::set<uint16_t> ramp16;
    std::set<uint8_t> ramp8;
    for (int x = 147 * 3; x < 768; x += 3) {
      ramp16.insert(grey16[100 * 768 + x]);
      ramp8.insert(grey[100 * 768 + x]);
    }
    if (highlights == kPcdHighlightsRolloff) {
      EXPECT_EQ(ramp16.size(), 109u);
      EXPECT_EQ(ramp8.size(), 54u);
    }
  }
  const std::vector<uint16_t> whole = Render16(ycc, kPcdSamplesGrey, kPcdHighlightsNone);
  ASSERT_FALSE(whole.empty());
  for (int x = 0; x < 768; x += 3) EXPECT_EQ(whole[100 * 768 + x], 257 * (x / 3));

  // Whole, the ycc24 image is a 24-bit bitmap without colour entries.
  ASSERT_TRUE(SetOptions(kPcdOutputYcc24));
  PcdHandle h = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(file.Path(), &h)));
  ClearOptions();
  uint64_t digest = 0, rows = 0;
  uint32_t colors = 99;
  ASSERT_TRUE(DigestWhole(h, 768, 512, &digest, &colors, &rows));
  EXPECT_EQ(colors, 0u);
  uint64_t bottomUp = pcd_test::Fnv1a(nullptr, 0);
  for (int y = 511; y >= 0; --y) {
    bottomUp = pcd_test::Fnv1a(&ycc[static_cast<size_t>(y) * 768 * 3], 768 * 3, bottomUp);
  }
  EXPECT_EQ(rows, bottomUp);
  pcdClose(h);
}

// pcdRender16 refuses what it cannot render, in the trace's words as the
// thread's last refusal, and writes nothing then.
TEST(NamedExports, Render16Refusals) {
  ASSERT_NE(Named().render16, nullptr);
  struct Larger {
    PcdRender16 render;
    uint8_t extra[4];
  };
  const uint8_t ycc[6] = {100, 156, 137, 200, 156, 137};
  const struct {
    const char* what;
    uint32_t structBytes;
    int32_t samples, highlights, peak16;
    uint8_t extra;
    int32_t pixels;
    bool row;
    const char* reason;
  } cases[] = {
      {"short", sizeof(PcdRender16) - 4, kPcdSamplesRgb, kPcdHighlightsClip, -1, 0, 2, true,
       "a record of 12 bytes; the rendering takes 16"},
      {"a later field set", sizeof(Larger), kPcdSamplesRgb, kPcdHighlightsClip, -1, 1, 2, true,
       "byte 17 of the record asks for a choice this library does not know"},
      {"samples 3", sizeof(PcdRender16), 3, kPcdHighlightsClip, -1, 0, 2, true,
       "samples 3 is neither 1 (colour) nor 2 (grey)"},
      {"from the environment", sizeof(PcdRender16), kPcdSamplesRgb, kPcdFromEnvironment, -1, 0, 2,
       true, nullptr},
      {"highlights 99", sizeof(PcdRender16), kPcdSamplesGrey, 99, -1, 0, 2, true, nullptr},
      {"auto without its peak", sizeof(PcdRender16), kPcdSamplesGrey, kPcdHighlightsAuto, -1, 0, 2,
       true, "auto needs the file's peak (0-5542, from pcdReadHighlights), not -1"},
      {"auto past the top", sizeof(PcdRender16), kPcdSamplesRgb, kPcdHighlightsAuto, 5543, 0, 2,
       true, nullptr},
      {"negative count", sizeof(PcdRender16), kPcdSamplesRgb, kPcdHighlightsNone, -1, 0, -1, true,
       "a row of -1 pixels"},
      {"no row", sizeof(PcdRender16), kPcdSamplesRgb, kPcdHighlightsRolloff, -1, 0, 2, false,
       "no row, or no place for its samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Larger record;
    memset(&record, 0, sizeof record);
    record.render = {c.structBytes, c.samples, c.highlights, c.peak16};
    record.extra[1] = c.extra;
    uint16_t out[6];
    memset(out, 0xAB, sizeof out);
    const PcdRefusal before = LastRefusal();
    EXPECT_FALSE(
        PcdSucceeded(Named().render16(&record.render, c.row ? ycc : nullptr, c.pixels, out)));
    const PcdRefusal after = LastRefusal();
    EXPECT_EQ(after.refusals, before.refusals + 1);
    EXPECT_STREQ(after.operation, "render 16 bits");
    EXPECT_STREQ(after.statusName, "BadArgument");
    if (c.reason != nullptr) {
      EXPECT_STREQ(after.reason, c.reason);
    }
    for (uint16_t v : out) EXPECT_EQ(v, 0xABAB);
  }
  EXPECT_FALSE(PcdSucceeded(Named().render16(nullptr, ycc, 2, nullptr)));
  EXPECT_STREQ(LastRefusal().reason, "no record");
  const PcdRender16 none = {sizeof none, kPcdSamplesRgb, kPcdHighlightsNone, -1};
  EXPECT_TRUE(PcdSucceeded(Named().render16(&none, nullptr, 0, nullptr))) << "an empty row";
}

// What pcdOpen of `path` returns (a file opened is closed again).
PcdStatus OpenOnly(const char* path) {
  PcdHandle h = 0;
  const PcdStatus status = pcdOpen(path, &h);
  if (PcdSucceeded(status)) pcdClose(h);
  return status;
}

// The reason of each of the main refusals, as the calling thread's last:
// the operation, the status, the byte and the words the trace writes.
TEST(NamedExports, LastRefusalSaysWhyInTheTracesWords) {
  ASSERT_NE(Named().lastRefusal, nullptr);
  std::vector<uint8_t> good = pcd_test::MakePac();
  std::vector<uint8_t> cut(good.begin(), good.begin() + 30000);
  std::vector<uint8_t> cutBase(good.begin(), good.begin() + 500000);
  std::vector<uint8_t> wrong = good;
  wrong[0x800] = 'X';
  TempFile goodFile("pcdlib_reason_good.pcd", good);
  TempFile cutFile("pcdlib_reason_cut.pcd", cut);
  TempFile cutBaseFile("pcdlib_reason_cut_base.pcd", cutBase);
  TempFile wrongFile("pcdlib_reason_wrong.pcd", wrong);
  TempFile otherFile("pcdlib_reason_other.pcd", std::vector<uint8_t>(10000, 'x'));
  TempFile tinyFile("pcdlib_reason_tiny.pcd",
                    std::vector<uint8_t>(good.begin(), good.begin() + 100));
  PcdHandle open = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(goodFile.Path(), &open)));
  std::vector<uint8_t> buffer(2304 * 10);
  PcdMetadata metadata;
  metadata.structBytes = sizeof metadata;
  const struct {
    const char* what;
    std::function<PcdStatus()> call;
    const char* operation;
    const char* status;
    int64_t offset;  // -1: no place in the file
    const char* reason;
  } cases[] = {
      {"a missing file", [] { return OpenOnly("no_such_file.pcd"); }, "open", "IoError", -1,
       "cannot be opened as a regular file"},
      {"a folder", [] { return OpenOnly("."); }, "open", "IoError", -1,
       "cannot be opened as a regular file"},
      {"a file cut inside its Base/16 image", [&] { return OpenOnly(cutFile.Path()); }, "open",
       "NotAnImagePac", 30000, "the file ends before its Base/16 image does (byte 45056)"},
      {"Base of a file cut inside it",
       [&] {
         PcdHandle h = 0;
         if (!PcdSucceeded(pcdOpen(cutBaseFile.Path(), &h))) return PcdStatus{0};
         const PcdStatus status = pcdSelectResolution(h, 3);
         pcdClose(h);
         return status;
       },
       "select resolution", "NotHeld", 500000,
       "the file ends inside its Base image (768 x 512), at byte 500000"},
      {"no signature", [&] { return OpenOnly(wrongFile.Path()); }, "open", "NotAnImagePac", 2048,
       "no PCD_IPI signature"},
      {"a short file of another kind", [&] { return OpenOnly(otherFile.Path()); }, "open",
       "NotAnImagePac", 2048, "no PCD_IPI signature"},
      {"a file that ends before the signature", [&] { return OpenOnly(tinyFile.Path()); }, "open",
       "NotAnImagePac", 100, "the file ends before its Base/16 image does (byte 45056)"},
      {"4Base of a Base file", [&] { return pcdSelectResolution(open, 4); }, "select resolution",
       "NotHeld", 3586, "the attribute byte (0) announces Base"},
      {"resolution 9", [&] { return pcdSelectResolution(open, 9); }, "select resolution", "NotHeld",
       -1, "resolution 9 is not on the ladder (0-5)"},
      {"orientation 3", [&] { return pcdSetOrientation(open, 3); }, "set orientation",
       "BadArgument", -1, "orientation code 3 is none of 0, 4, 5, 7"},
      {"no band",
       [&] {
         BandRect rect = {0, 0, 10, 100};
         return pcdReadBand(open, &rect, buffer.data(), 2304);
       },
       "read band", "BadArgument", -1,
       "rows [0, 10), columns [0, 100) are no band of the 768 x 512 picture"},
      {"a null output", [&] { return pcdQueryFormat(open, nullptr); }, "query format",
       "BadArgument", -1, "no place for the format"},
      {"a handle that is not open", [] { return pcdSelectResolution(0x1234, 0); },
       "select resolution", "BadHandle", -1, "the handle names nothing the library has open"},
      {"metadata without a signature",
       [&] { return Named().readMetadata(wrongFile.Path(), &metadata); }, "read metadata",
       "NotAnImagePac", 2048, "no PCD_IPI signature"},
  };
  for (const auto& c : cases) {
    const uint32_t before = LastRefusal().refusals;
    const PcdStatus status = c.call();
    EXPECT_FALSE(PcdSucceeded(status)) << c.what;
    const PcdRefusal r = LastRefusal();
    EXPECT_EQ(r.structBytes, sizeof r);
    EXPECT_EQ(r.refusals, before + 1) << c.what;
    EXPECT_EQ(r.status, status) << c.what;
    EXPECT_STREQ(r.operation, c.operation) << c.what;
    EXPECT_STREQ(r.statusName, c.status) << c.what;
    EXPECT_EQ(r.hasOffset, c.offset >= 0 ? 1u : 0u) << c.what;
    if (c.offset >= 0) {
      EXPECT_EQ(r.offsetLow, static_cast<uint32_t>(c.offset)) << c.what;
      EXPECT_EQ(r.offsetHigh, 0u) << c.what;
    }
    EXPECT_EQ(std::string(r.reason), c.reason) << c.what;
  }

  // A read that finds the file cut after it was opened (the library knows
  // the length it had at open, so the bytes missing now are a failed read).
  ASSERT_TRUE(CutFile(goodFile.Path(), 96 * 2048 + 768 * 512));
  BandRect whole = {0, 0, 512, 768};
  PcdImageHandle image = nullptr;
  EXPECT_FALSE(PcdSucceeded(pcdReadWholeImage(open, &whole, &image)));
  PcdRefusal r = LastRefusal();
  EXPECT_STREQ(r.operation, "read whole image");
  EXPECT_STREQ(r.statusName, "IoError");
  EXPECT_EQ(r.hasOffset, 1u);
  const std::string reason = r.reason;
  const std::string pairs = "768 x 512 level: row pairs ";
  EXPECT_EQ(reason.compare(0, pairs.size(), pairs), 0) << reason;
  EXPECT_NE(reason.find("could not be read"), std::string::npos) << reason;

  // Calls that succeed leave it as it was.
  int32_t rung = -1;
  EXPECT_TRUE(PcdSucceeded(pcdQueryResolution(open, &rung)));
  EXPECT_TRUE(PcdSucceeded(pcdClose(open)));
  EXPECT_EQ(LastRefusal().refusals, r.refusals);
  EXPECT_STREQ(LastRefusal().operation, "read whole image");
}

// Each thread has its own last refusal: none on a new thread, and another
// thread's refusals do not change it. Its own refusals (a null or short
// record) are not kept and write nothing.
TEST(NamedExports, LastRefusalIsTheThreadsOwn) {
  ASSERT_NE(Named().lastRefusal, nullptr);
  PcdHandle h;
  EXPECT_FALSE(PcdSucceeded(pcdOpen("no_such_file.pcd", &h)));
  const PcdRefusal mine = LastRefusal();
  PcdRefusal fresh, other;
  std::thread([&] {
    fresh = LastRefusal();
    EXPECT_FALSE(PcdSucceeded(pcdSelectResolution(0x1234, 0)));
    EXPECT_FALSE(PcdSucceeded(pcdSelectResolution(0x1234, 0)));
    other = LastRefusal();
  }).join();
  EXPECT_EQ(fresh.refusals, 0u);
  EXPECT_EQ(fresh.status, 0u);
  EXPECT_EQ(fresh.hasOffset, 0u);
  EXPECT_STREQ(fresh.operation, "");
  EXPECT_STREQ(fresh.reason, "");
  EXPECT_EQ(other.refusals, 2u);
  const PcdRefusal again = LastRefusal();
  EXPECT_EQ(again.refusals, mine.refusals);
  EXPECT_STREQ(again.operation, "open");

  EXPECT_FALSE(PcdSucceeded(Named().lastRefusal(nullptr)));
  PcdRefusal small;
  memset(&small, 0xAB, sizeof small);
  small.structBytes = sizeof small - 1;
  EXPECT_FALSE(PcdSucceeded(Named().lastRefusal(&small)));
  EXPECT_EQ(small.refusals, 0xABABABABu) << "nothing written";
  EXPECT_EQ(LastRefusal().refusals, mine.refusals);
}

// ---- the trace (PCDLIB_TRACE) ----------------------------------------------

// A 4Base Image Pac from our writer (a flat picture: small and quick).
const std::vector<uint8_t>& FourBasePac() {
  static const std::vector<uint8_t>* bytes = [] {
    pcd::WriterOptions options;
    options.topRung = 4;
    pcd::WrittenPac pac;
    pcd::WriteImagePac(pcd::SyntheticPicture("flat", 640, 480), options, &pac);
    return new std::vector<uint8_t>(pac.bytes);
  }();
  return *bytes;
}

// The byte where the 4Base stream's first record (its sync) starts.
size_t FirstRecord(const std::vector<uint8_t>& bytes) {
  for (size_t i = 389 * 2048; i + 3 <= bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xFF && bytes[i + 2] == 0xFE) return i;
  }
  return 0;
}

// Each test writes its own trace file (ctest runs tests of one program in
// parallel), named after the test, and turns the setting off at the end.
class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::string("trace_") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    remove(path_.c_str());
    SetSetting("PCDLIB_TRACE", path_.c_str());
  }
  void TearDown() override {
    SetSetting("PCDLIB_TRACE", nullptr);
    remove(path_.c_str());
  }

  // The lines of the trace file, without their newlines; none when there
  // is no file.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    FILE* f = fopen(path_.c_str(), "rb");
    if (f == nullptr) return lines;
    std::string line;
    for (int c = fgetc(f); c != EOF; c = fgetc(f)) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      lines.push_back(line);
      line.clear();
    }
    fclose(f);
    EXPECT_TRUE(line.empty()) << "a line without its newline: " << line;
    return lines;
  }

  std::string path_;
};

// A file cut inside its 4Base stream loads, and the trace says which rows
// had to be predicted and where the data stopped, and at close what the
// damage report says; asking it for 16Base, which its attribute byte does
// not announce, is refused with that reason.
TEST_F(Trace, ACutFileSaysWhatWasPredicted) {
  std::vector<uint8_t> bytes = FourBasePac();
  const size_t first = FirstRecord(bytes);
  ASSERT_GT(first, 0u);
  bytes.resize(first + (bytes.size() - first) / 2);
  TempFile file("trace_cut.pcd", bytes);
  PcdHandle h = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(file.Path(), &h)));
  EXPECT_FALSE(PcdSucceeded(pcdSelectResolution(h, 5)));
  ASSERT_TRUE(PcdSucceeded(pcdSelectResolution(h, 4)));
  uint64_t digest = 0;
  EXPECT_TRUE(DigestBands(h, 1536, 1024, 3, &digest));
  pcdClose(h);

  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "select resolution: NotHeld: trace_cut.pcd: byte 3586: the attribute byte (4) "
            "announces 4Base");
  // The cut falls inside a record (here) or between two.
  const std::string end = "read band: Truncated: trace_cut.pcd: byte " +
                          std::to_string(bytes.size()) +
                          ": 4Base stream: the data ends before its end marker";
  const std::string inside = "read band: Truncated: trace_cut.pcd: byte ";
  EXPECT_TRUE(lines[1] == end || (lines[1].compare(0, inside.size(), inside) == 0 &&
                                  lines[1].find("its codes run past the data; skipped to the "
                                                "next sync") != std::string::npos))
      << lines[1];
  int missing = 0, rows = 0;
  char what[16] = {};
  const std::string predicted = "read band: Truncated: trace_cut.pcd: byte ";
  ASSERT_EQ(lines[2].compare(0, predicted.size(), predicted), 0) << lines[2];
  ASSERT_EQ(sscanf(lines[2].c_str() + lines[2].find(": 4Base"),
                   ": 4Base stream: %d of %d %15s rows missing, predicted", &missing, &rows, what),
            3)
      << lines[2];
  EXPECT_GT(missing, 0);
  EXPECT_LT(missing, 1024);
  EXPECT_EQ(rows, 1024);
  EXPECT_STREQ(what, "luma");
  const bool dropped = lines[1] != end;
  const std::string words = "4Base: " + std::to_string(missing) +
                            " of 1024 rows rebuilt from Base" +
                            (dropped ? ", 1 damaged record skipped" : "") +
                            "; the file ends before the data it announces";
  EXPECT_EQ(lines[3], "close: Truncated: trace_cut.pcd: the file needed: " + words);
  EXPECT_EQ(DamageReport().words, words) << "the host is told what the trace says";
}

// A damaged table refuses 4Base, naming the byte; a damaged record is
// skipped and its row predicted; requests the library does not take (a null
// output, a rectangle that is no band) are bad arguments, not bad handles.
TEST_F(Trace, ADamagedFileSaysWhereAndWhy) {
  std::vector<uint8_t> badTable = FourBasePac();
  const size_t table = 388 * 2048;
  badTable[table + 1] = 16;  // the first entry's code length: 17
  TempFile tableFile("trace_table.pcd", badTable);
  PcdHandle h = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(tableFile.Path(), &h)));
  EXPECT_FALSE(PcdSucceeded(pcdSelectResolution(h, 4)));
  EXPECT_FALSE(PcdSucceeded(pcdQueryFormat(h, nullptr)));
  pcdClose(h);

  std::vector<uint8_t> badRecord = FourBasePac();
  const size_t first = FirstRecord(badRecord);
  ASSERT_GT(first, 0u);
  badRecord[first + 3] |= 0x40;  // the first record's header: plane 1
  TempFile recordFile("trace_record.pcd", badRecord);
  ASSERT_TRUE(PcdSucceeded(pcdOpen(recordFile.Path(), &h)));
  ASSERT_TRUE(PcdSucceeded(pcdSelectResolution(h, 4)));
  std::vector<uint8_t> band(1536 * 3 * 10);
  BandRect notABand = {0, 0, 10, 100};
  EXPECT_FALSE(PcdSucceeded(pcdReadBand(h, &notABand, band.data(), 1536 * 3)));
  uint64_t digest = 0;
  EXPECT_TRUE(DigestBands(h, 1536, 1024, 3, &digest));
  pcdClose(h);

  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "select resolution: NotHeld: trace_table.pcd: byte " +
                          std::to_string(table + 1) +
                          ": 4Base Huffman table 1 of 1: a code longer than 16 bits");
  EXPECT_EQ(lines[1], "query format: BadArgument: trace_table.pcd: no place for the format");
  EXPECT_EQ(lines[2],
            "read band: BadArgument: trace_record.pcd: rows [0, 10), columns [0, 100) are no "
            "band of the 1536 x 1024 picture");
  EXPECT_EQ(lines[3], "read band: Corrupt: trace_record.pcd: byte " + std::to_string(first) +
                          ": 4Base stream: record of plane 1, row 0: no such plane here; "
                          "skipped to the next sync");
  const std::string predicted = "read band: Corrupt: trace_record.pcd: byte ";
  EXPECT_EQ(lines[4].compare(0, predicted.size(), predicted), 0) << lines[4];
  EXPECT_NE(lines[4].find(": 4Base stream: 1 of 1024 luma rows missing, predicted"),
            std::string::npos)
      << lines[4];
  EXPECT_EQ(lines[5],
            "close: Corrupt: trace_record.pcd: the file needed: 4Base: 1 of 1024 rows rebuilt "
            "from Base, 1 damaged record skipped");
}

// The setting is read at every open: a file opened while it names a trace
// file keeps tracing after it is gone, one opened without it writes nothing.
TEST_F(Trace, TheSettingIsReadAtOpen) {
  std::vector<uint8_t> wrong = pcd_test::MakePac();
  memcpy(&wrong[0x800], "PCD_OPA", 7);
  TempFile wrongFile("trace_wrong.pcd", wrong);
  TempFile goodFile("trace_good.pcd", pcd_test::MakePac());
  PcdHandle h = 0;
  EXPECT_FALSE(PcdSucceeded(pcdOpen(wrongFile.Path(), &h)));
  ASSERT_TRUE(PcdSucceeded(pcdOpen(goodFile.Path(), &h)));
  SetSetting("PCDLIB_TRACE", nullptr);
  EXPECT_FALSE(PcdSucceeded(pcdSelectResolution(h, 9)));
  pcdClose(h);
  PcdHandle other = 0;
  EXPECT_FALSE(PcdSucceeded(pcdOpen(wrongFile.Path(), &other)));
  SetSetting("PCDLIB_TRACE", "");
  EXPECT_FALSE(PcdSucceeded(pcdOpen(wrongFile.Path(), &other)));

  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "open: NotAnImagePac: trace_wrong.pcd: byte 2048: no PCD_IPI signature");
  EXPECT_EQ(lines[1],
            "select resolution: NotHeld: trace_good.pcd: resolution 9 is not on the ladder (0-5)");
}

// An unknown value of either output setting is traced at open and the
// default is used; known values and empty ones say nothing.
TEST_F(Trace, UnknownSettingsAreTracedAndFallBack) {
  TempFile file("trace_settings.pcd", pcd_test::MakeHighlightPac());
  auto open = [&](const char* output, const char* highlights, int32_t* format,
                  std::vector<uint8_t>* rows) {
    SetOutputSetting(output);
    SetSetting("PCDLIB_HIGHLIGHTS", highlights);
    PcdHandle h = 0;
    const bool opened = PcdSucceeded(pcdOpen(file.Path(), &h));
    SetOutputSetting(nullptr);
    SetSetting("PCDLIB_HIGHLIGHTS", nullptr);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(PcdSucceeded(pcdQueryFormat(h, format)));
    *rows = ReadBaseRows(h, 3);
    pcdClose(h);
  };
  int32_t format = -1;
  std::vector<uint8_t> plain, fallen;
  open("rgb24", "clip", &format, &plain);
  open("", "", &format, &plain);
  EXPECT_TRUE(Lines().empty());
  open("bogus", "ROLLOFF", &format, &fallen);
  EXPECT_EQ(format, 0);
  EXPECT_EQ(fallen, plain) << "rgb24, clip";
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "open: BadArgument: trace_settings.pcd: PCDLIB_OUTPUT=bogus is not a value it takes; "
            "rgb24 is used");
  EXPECT_EQ(lines[1],
            "open: BadArgument: trace_settings.pcd: PCDLIB_HIGHLIGHTS=ROLLOFF is not a value it "
            "takes; clip is used");
}

// 16Base claimed but gone while 4Base is read: said at the select, and at
// close with the rest of what the damage report holds.
TEST_F(Trace, A16BaseWithheldWhile4BaseIsRead) {
  const Pac16& w = Written16Base();
  std::vector<uint8_t> no16 = w.pac.bytes;
  no16.resize(w.stream16Begin - 3 * 2048);
  TempFile file("trace_no16.pcd", no16);
  ASSERT_TRUE(LoadAndClose(file.Path(), 4));
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string select = "select resolution: NotHeld: trace_no16.pcd: byte ";
  EXPECT_EQ(lines[0].compare(0, select.size(), select), 0) << lines[0];
  EXPECT_NE(lines[0].find(": 16Base: the attribute byte claims it, but its tables or stream "
                          "cannot be read; withheld"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1],
            "close: Truncated: trace_no16.pcd: the file needed: 16Base (3072 x 2048) claimed by "
            "the file but unreadable; the file ends before the data it announces");
}

// The thread's last refusal holds, piece by piece, the line the trace
// writes for it.
TEST_F(Trace, TheLastRefusalIsTheTracedLine) {
  std::vector<uint8_t> good = pcd_test::MakePac();
  std::vector<uint8_t> cut(good.begin(), good.begin() + 40000);
  TempFile goodFile("trace_refusal_good.pcd", good);
  TempFile cutFile("trace_refusal_cut.pcd", cut);
  std::vector<std::string> kept;
  auto keep = [&](const char* file) {
    const PcdRefusal r = LastRefusal();
    std::string line = std::string(r.operation) + ": " + r.statusName + ": " + file;
    if (r.hasOffset) line += ": byte " + std::to_string(r.offsetLow);
    kept.push_back(line + ": " + r.reason);
  };
  PcdHandle h = 0;
  EXPECT_FALSE(PcdSucceeded(pcdOpen(cutFile.Path(), &h)));
  keep(cutFile.Path());
  ASSERT_TRUE(PcdSucceeded(pcdOpen(goodFile.Path(), &h)));
  EXPECT_FALSE(PcdSucceeded(pcdSelectResolution(h, 5)));
  keep(goodFile.Path());
  std::vector<uint8_t> band(2304 * 4);
  BandRect rect = {0, 0, 4, 768};
  EXPECT_FALSE(PcdSucceeded(pcdReadBand(h, &rect, band.data(), 2000)));
  keep(goodFile.Path());
  EXPECT_FALSE(PcdSucceeded(pcdQueryOrientation(h, nullptr)));
  keep(goodFile.Path());
  pcdClose(h);
  EXPECT_EQ(Lines(), kept);
}

// The bytes of the file at `path`; none when it cannot be read.
std::vector<uint8_t> FileBytes(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return bytes;
  for (int c = fgetc(f); c != EOF; c = fgetc(f)) bytes.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return bytes;
}

// A second name for the file at `from`; false when the system makes none.
bool HardLink(const char* from, const char* to) {
#if defined(_WIN32)
  return CreateHardLinkA(to, from, nullptr) != 0;
#else
  return link(from, to) == 0;
#endif
}

// A trace file that is the file being read, by another spelling of its name
// or through a link, gets no lines: the Image Pac stays as it was. Named as
// itself the same setting traces as ever.
TEST_F(Trace, NeverWritesToTheFileItReads) {
  const std::vector<uint8_t> pac = pcd_test::MakePac();
  TempFile file("trace_self.pcd", pac);
  const char* const kLink = "trace_self_link.pcd";
  remove(kLink);
  ASSERT_TRUE(HardLink(file.Path(), kLink));
  struct Removed {
    const char* path;
    ~Removed() { remove(path); }
  } removeLink{kLink};
#if defined(_WIN32)
  const char* const kNames[] = {".\\trace_self.pcd", "TRACE_SELF.PCD", "trace_self_link.pcd"};
#else
  const char* const kNames[] = {"./trace_self.pcd", "trace_self_link.pcd"};
#endif
  auto refuseOnce = [&file](const char* opened) {
    PcdHandle h = 0;
    ASSERT_TRUE(PcdSucceeded(pcdOpen(opened, &h)));
    EXPECT_FALSE(PcdSucceeded(pcdSelectResolution(h, 9)));
    EXPECT_TRUE(PcdSucceeded(pcdClose(h)));
  };
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    SetSetting("PCDLIB_TRACE", name);
    refuseOnce(file.Path());
    refuseOnce(kLink);
    EXPECT_EQ(FileBytes(file.Path()), pac) << "the Image Pac read was written to";
  }
  SetSetting("PCDLIB_TRACE", path_.c_str());
  refuseOnce(file.Path());
  EXPECT_EQ(Lines().size(), 1u);
}

// Threads that each trace their own file at once leave whole lines, every
// one of them.
TEST_F(Trace, ThreadsWriteWholeLines) {
  std::vector<uint8_t> badTable = FourBasePac();
  badTable[388 * 2048 + 1] = 16;
  TempFile file("trace_threads.pcd", badTable);
  constexpr int kThreads = 8, kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&file] {
      for (int r = 0; r < kRounds; ++r) {
        PcdHandle h = 0;
        if (!PcdSucceeded(pcdOpen(file.Path(), &h))) continue;
        pcdSelectResolution(h, 4);
        pcdClose(h);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRounds));
  for (const std::string& line : lines) {
    ASSERT_EQ(line,
              "select resolution: NotHeld: trace_threads.pcd: byte 794625: 4Base Huffman table "
              "1 of 1: a code longer than 16 bits");
  }
}

}  // namespace
