// Tests of the disc reader (discread/): one small Photo CD tree, made here
// and packed by genisoimage into one- and two-session ISO images, which the
// tests wrap into every container kind (raw sectors by our own wrapper,
// raw_image.h, checked against bchunk), then list and read back; and the
// refusals, as byte surgery on those images and cue sheets.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discread/disc.h"
#include "gtest/gtest.h"
#include "pcdlib/pac_fixture.h"
#include "raw_image.h"

namespace {

using disc_fixture::RawLayout;
using disc_fixture::RawOptions;
using disc_fixture::WrapSectors;
using Tree = std::map<std::string, std::vector<uint8_t>>;

constexpr uint32_t kFirstGap = 11250 + 150;

// An overview pack of `count` thumbnails (each a Base/16 picture of one
// grey, rotation n % 4).
std::vector<uint8_t> MakeOverview(int count) {
  std::vector<uint8_t> file(10240 + 36864 * count, 0);
  memcpy(&file[0], "PCD_OPA", 7);
  file[10] = static_cast<uint8_t>(count >> 8);
  file[11] = static_cast<uint8_t>(count);
  for (int n = 0; n < count; ++n) {
    file[12 + n] = static_cast<uint8_t>(n % 4);
    memset(&file[10240 + 36864 * n], 60 + 40 * n, 36864);
  }
  return file;
}

std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

bool Shell(const std::string& command) {
  return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool WriteTree(const std::string& root, const Tree& tree) {
  for (const auto& file : tree) {
    const std::string path = root + "/" + file.first;
    if (!Shell("mkdir -p '" + discread::FolderOf(path) + "'")) return false;
    if (!disc_fixture::WriteFile(path, file.second)) return false;
  }
  return true;
}

void Put32(std::vector<uint8_t>* bytes, size_t at, uint32_t value, bool little, bool big) {
  for (int i = 0; i < 4; ++i) {
    if (little) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
    if (big) (*bytes)[at + 4 + i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
  }
}
uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

// The byte at which the directory record of `recorded` (as the disc writes
// the name: "IMG0001.PCD;1", "IMAGES") starts.
size_t RecordOf(const std::vector<uint8_t>& iso, const std::string& recorded) {
  for (size_t at = 17 * 2048; at < iso.size(); ++at) {
    const size_t name = at + 33;
    if (name + recorded.size() > iso.size()) break;
    if (iso[at] >= 33 + recorded.size() && iso[at + 32] == recorded.size() &&
        memcmp(&iso[name], recorded.data(), recorded.size()) == 0 &&
        Get32(iso, at + 2) ==
            (uint32_t{iso[at + 6]} << 24 | iso[at + 7] << 16 | iso[at + 8] << 8 | iso[at + 9])) {
      return at;
    }
  }
  ADD_FAILURE() << "no directory record of " << recorded;
  return 0;
}

// The made images, shared by every test.
struct Fixtures {
  std::string dir;
  Tree session1, session2, whole;  // what each session adds, and the disc after both
  std::vector<uint8_t> iso1, iso2, iso2Gap;
  uint32_t start2 = 0, start2Gap = 0;
  std::string skip;
};

Fixtures* fixtures = nullptr;

class DiscTest : public testing::Test {
 public:
  static void SetUpTestSuite() {
    fixtures = new Fixtures();
    Fixtures& f = *fixtures;
    if (!Shell("command -v genisoimage")) {
      f.skip = "genisoimage is not installed (scripts/setup.sh installs it)";
      return;
    }
    char dir[] = "/tmp/discread_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    f.dir = dir;
    f.session1 = {{"PHOTO_CD/INFO.PCD", Text("PHOTO_CD one session")},
                  {"PHOTO_CD/OVERVIEW.PCD", MakeOverview(1)},
                  {"PHOTO_CD/IMAGES/IMG0001.PCD", pcd_test::MakePac(0)}};
    f.session2 = {{"PHOTO_CD/INFO.PCD", Text("PHOTO_CD two sessions")},
                  {"PHOTO_CD/OVERVIEW.PCD", MakeOverview(2)},
                  {"PHOTO_CD/IMAGES/IMG0002.PCD", pcd_test::MakePac(1)}};
    f.whole = f.session1;
    for (const auto& file : f.session2) f.whole[file.first] = file.second;
    ASSERT_TRUE(WriteTree(f.dir + "/tree1", f.session1));
    ASSERT_TRUE(WriteTree(f.dir + "/tree2", f.session2));
    const std::string iso1 = f.dir + "/s1.iso";
    ASSERT_TRUE(Shell("genisoimage -quiet -V PHOTOCD -o " + iso1 + " " + f.dir + "/tree1"));
    ASSERT_TRUE(disc_fixture::ReadFile(iso1, &f.iso1));
    f.start2 = static_cast<uint32_t>(f.iso1.size() / 2048);
    f.start2Gap = f.start2 + kFirstGap;
    for (const auto& made :
         {std::make_pair(f.start2, &f.iso2), std::make_pair(f.start2Gap, &f.iso2Gap)}) {
      const std::string out = f.dir + "/s2_" + std::to_string(made.first) + ".iso";
      ASSERT_TRUE(Shell("genisoimage -quiet -V PHOTOCD -M " + iso1 + " -C 0," +
                        std::to_string(made.first) + " -o " + out + " " + f.dir + "/tree2"));
      ASSERT_TRUE(disc_fixture::ReadFile(out, made.second));
    }
  }

  static void TearDownTestSuite() {
    if (!fixtures->dir.empty()) Shell("rm -rf '" + fixtures->dir + "'");
    delete fixtures;
    fixtures = nullptr;
  }

 protected:
  void SetUp() override {
    if (!fixtures->skip.empty()) GTEST_SKIP() << fixtures->skip;
    ASSERT_FALSE(fixtures->iso1.empty());
  }

  // A file of the test's own, removed after it.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = fixtures->dir + "/" + name;
    EXPECT_TRUE(disc_fixture::WriteFile(path, bytes)) << path;
    return path;
  }
};

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> Zeros(size_t sectors) { return std::vector<uint8_t>(sectors * 2048, 0); }

std::vector<uint8_t> Wrap(const std::vector<uint8_t>& iso, RawLayout layout, uint32_t lba = 0,
                          uint32_t pregap = 0) {
  RawOptions options;
  options.layout = layout;
  options.firstLba = lba;
  options.pregap = pregap;
  return WrapSectors(iso, options);
}

// Reads every file of `disc` whole; each must be what `expected` holds, and
// nothing else may be listed.
void ExpectTree(const discread::Disc& disc, const Tree& expected) {
  std::map<std::string, std::vector<uint8_t>> got;
  for (const discread::DiscFile& file : disc.Files()) {
    std::string error;
    std::unique_ptr<discread::ByteSource> source = disc.Open(file, &error);
    ASSERT_TRUE(source) << file.path << ": " << error;
    std::vector<uint8_t> bytes(static_cast<size_t>(file.size));
    ASSERT_EQ(source->ReadAt(0, bytes.data(), bytes.size()), bytes.size())
        << file.path << ": " << source->Problem();
    got[file.path] = bytes;
  }
  for (const auto& file : expected) {
    const auto found = got.find(file.first);
    if (found == got.end()) {
      ADD_FAILURE() << file.first << " is not listed";
      continue;
    }
    EXPECT_TRUE(found->second == file.second) << file.first << " differs";
  }
  for (const auto& file : got) EXPECT_EQ(expected.count(file.first), 1u) << file.first;
}

std::string Refusals(const discread::Disc& disc) {
  std::string text;
  for (const discread::Refusal& refusal : disc.Refused()) text += refusal.Text() + "\n";
  return text;
}

// ---------------------------------------------------------------------------
// Every container kind holds the tree, byte for byte.

struct ContainerCase {
  const char* name;
  // Writes the image (with the test's Write) and returns the path to open.
  std::function<std::string(DiscTest*)> make;
  bool twoSessions;
  discread::DiscKind kind;
};

std::string Cue(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

class ContainerTest : public DiscTest, public testing::WithParamInterface<ContainerCase> {
 public:
  std::string Make() { return GetParam().make(this); }
  std::string WriteFor(const std::string& name, const std::vector<uint8_t>& bytes) {
    return Write(name, bytes);
  }
};

std::string Msf(uint32_t sectors) {
  char text[16];
  snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
  return text;
}

const ContainerCase kContainers[] = {
    {"folder", [](DiscTest*) { return fixtures->dir + "/tree1"; }, false,
     discread::DiscKind::kFolder},
    {"iso", [](DiscTest*) { return fixtures->dir + "/s1.iso"; }, false, discread::DiscKind::kIso},
    {"mode1_2352_bare",
     [](DiscTest* t) {
       return static_cast<ContainerTest*>(t)->WriteFor("m1.bin",
                                                       Wrap(fixtures->iso1, RawLayout::kMode1));
     },
     false, discread::DiscKind::kRawImage},
    {"mode2_2352_cue",
     [](DiscTest* t) {
       auto* c = static_cast<ContainerTest*>(t);
       c->WriteFor("m2.bin", Wrap(fixtures->iso1, RawLayout::kMode2));
       return c->WriteFor(
           "m2.cue",
           Text(Cue({"FILE \"m2.bin\" BINARY", "  TRACK 01 MODE2/2352", "    INDEX 01 00:00:00"})));
     },
     false, discread::DiscKind::kCueSheet},
    {"mode2_2352_cue_pregap",
     [](DiscTest* t) {
       auto* c = static_cast<ContainerTest*>(t);
       c->WriteFor("gap.bin", Wrap(fixtures->iso1, RawLayout::kMode2, 0, 150));
       return c->WriteFor("gap.cue", Text(Cue({"FILE gap.bin BINARY", "TRACK 01 MODE2/2352",
                                               "INDEX 00 00:00:00", "INDEX 01 00:02:00"})));
     },
     false, discread::DiscKind::kCueSheet},
    {"mode2_2336_cue",
     [](DiscTest* t) {
       auto* c = static_cast<ContainerTest*>(t);
       c->WriteFor("m2336.bin", Wrap(fixtures->iso1, RawLayout::k2336));
       return c->WriteFor(
           "m2336.cue",
           Text(Cue({"FILE \"m2336.bin\" BINARY", "TRACK 01 MODE2/2336", "INDEX 01 00:00:00"})));
     },
     false, discread::DiscKind::kCueSheet},
    {"mode2_2336_bare",
     [](DiscTest* t) {
       return static_cast<ContainerTest*>(t)->WriteFor("b2336.bin",
                                                       Wrap(fixtures->iso1, RawLayout::k2336));
     },
     false, discread::DiscKind::kRawImage},
    {"raw_2448_bare",
     [](DiscTest* t) {
       return static_cast<ContainerTest*>(t)->WriteFor("s2448.img",
                                                       Wrap(fixtures->iso1, RawLayout::k2448));
     },
     false, discread::DiscKind::kRawImage},
    {"clonecd",
     [](DiscTest* t) {
       auto* c = static_cast<ContainerTest*>(t);
       c->WriteFor("clone.img", Wrap(fixtures->iso1, RawLayout::kMode2));
       return c->WriteFor("clone.ccd", Text("[CloneCD]\nVersion=3\n[Disc]\nTocEntries=4\n"
                                            "Sessions=1\n[TRACK 1]\nMODE=2\nINDEX 1=0\n"));
     },
     false, discread::DiscKind::kCloneCd},
    {"two_sessions_iso",
     [](DiscTest* t) {
       return static_cast<ContainerTest*>(t)->WriteFor("two.iso",
                                                       Cat(fixtures->iso1, fixtures->iso2));
     },
     true, discread::DiscKind::kIso},
    {"two_sessions_iso_gap",
     [](DiscTest* t) {
       return static_cast<ContainerTest*>(t)->WriteFor(
           "twogap.iso", Cat(Cat(fixtures->iso1, Zeros(kFirstGap)), fixtures->iso2Gap));
     },
     true, discread::DiscKind::kIso},
    {"two_sessions_bin_cue",
     [](DiscTest* t) {
       auto* c = static_cast<ContainerTest*>(t);
       c->WriteFor("two.bin", Cat(Wrap(fixtures->iso1, RawLayout::kMode2),
                                  Wrap(fixtures->iso2, RawLayout::kMode2, fixtures->start2)));
       return c->WriteFor("two.cue", Text(Cue({"REM SESSION 01", "FILE \"two.bin\" BINARY",
                                               "  TRACK 01 MODE2/2352", "    INDEX 01 00:00:00",
                                               "REM SESSION 02", "  TRACK 02 MODE2/2352",
                                               "    INDEX 01 " + Msf(fixtures->start2)})));
     },
     true, discread::DiscKind::kCueSheet},
    {"two_sessions_gap_bare_bin",
     [](DiscTest* t) {
       return static_cast<ContainerTest*>(t)->WriteFor(
           "twogap.bin", Cat(Wrap(fixtures->iso1, RawLayout::kMode2),
                             Wrap(fixtures->iso2Gap, RawLayout::kMode2, fixtures->start2Gap, 150)));
     },
     true, discread::DiscKind::kRawImage},
    {"two_sessions_multi_file_cue",
     [](DiscTest* t) {
       auto* c = static_cast<ContainerTest*>(t);
       c->WriteFor("multi (1).bin", Wrap(fixtures->iso1, RawLayout::kMode2));
       c->WriteFor("multi (2).bin",
                   Wrap(fixtures->iso2Gap, RawLayout::kMode2, fixtures->start2Gap, 150));
       return c->WriteFor(
           "multi.cue",
           Text(Cue({"REM SESSION 01", "FILE \"multi (1).bin\" BINARY", "  TRACK 01 MODE2/2352",
                     "    INDEX 01 00:00:00", "REM SESSION 02", "FILE \"MULTI (2).BIN\" BINARY",
                     "  TRACK 02 MODE2/2352", "    INDEX 00 00:00:00", "    INDEX 01 00:02:00"})));
     },
     true, discread::DiscKind::kCueSheet},
    {"two_sessions_multi_file_cue_2048",
     [](DiscTest* t) {
       // No headers and no gap: the second track is placed by its
       // directories, not by the gap the sheet's sessions suggest.
       auto* c = static_cast<ContainerTest*>(t);
       c->WriteFor("cooked1.iso", fixtures->iso1);
       c->WriteFor("cooked2.iso", fixtures->iso2);
       return c->WriteFor("cooked.cue", Text(Cue({"REM SESSION 01", "FILE cooked1.iso BINARY",
                                                  "TRACK 01 MODE1/2048", "INDEX 01 00:00:00",
                                                  "REM SESSION 02", "FILE cooked2.iso BINARY",
                                                  "TRACK 02 MODE1/2048", "INDEX 01 00:00:00"})));
     },
     true, discread::DiscKind::kCueSheet},
};

TEST_P(ContainerTest, ListsAndReadsTheTree) {
  discread::Refusal refusal;
  const std::string path = Make();
  std::unique_ptr<discread::Disc> disc =
      discread::OpenDisc(&discread::StdioFileSystem(), path, &refusal);
  ASSERT_TRUE(disc) << refusal.Text();
  EXPECT_EQ(disc->Kind(), GetParam().kind);
  EXPECT_EQ(Refusals(*disc), "");
  const bool two = GetParam().twoSessions;
  ExpectTree(*disc, two ? fixtures->whole : fixtures->session1);
  if (GetParam().kind == discread::DiscKind::kFolder) return;
  EXPECT_EQ(disc->Name(), "PHOTOCD");
  ASSERT_EQ(disc->Sessions().size(), two ? 2u : 1u);
  EXPECT_EQ(disc->Sessions()[0].start, 0u);
  if (two) {
    const uint32_t start = disc->Sessions()[1].start;
    EXPECT_TRUE(start == fixtures->start2 || start == fixtures->start2Gap) << start;
    EXPECT_EQ(disc->Find("photo_cd/images/img0002.pcd;1")->session, 2);
    EXPECT_EQ(disc->Find("PHOTO_CD\\OVERVIEW.PCD")->session, 2);
  }
  EXPECT_EQ(disc->Find("PHOTO_CD/IMAGES/IMG0001.PCD")->session, 1);
  EXPECT_EQ(disc->Find("PHOTO_CD/IMAGES/IMG0003.PCD"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContainerTest, testing::ValuesIn(kContainers),
                         [](const testing::TestParamInfo<ContainerCase>& info) {
                           return std::string(info.param.name);
                         });

// An image of the last session alone lists what that session added and
// says why the rest is missing.
TEST_F(DiscTest, LastSessionAloneSaysTheRestIsMissing) {
  discread::Refusal refusal;
  std::unique_ptr<discread::Disc> disc =
      discread::OpenDisc(&discread::StdioFileSystem(), Write("last.iso", fixtures->iso2), &refusal);
  ASSERT_TRUE(disc) << refusal.Text();
  ASSERT_EQ(disc->Sessions().size(), 1u);
  EXPECT_EQ(disc->Sessions()[0].start, fixtures->start2);
  ExpectTree(*disc, fixtures->session2);
  const std::string refused = Refusals(*disc);
  EXPECT_NE(refused.find("PHOTO_CD/IMAGES/IMG0001.PCD: its data, sectors "), std::string::npos)
      << refused;
  EXPECT_NE(refused.find("holds only some of the disc's sessions"), std::string::npos) << refused;
}

// Our raw sectors are what bchunk, an independent reader of .bin/.cue,
// turns back into the ISO images they were made from.
TEST_F(DiscTest, BchunkGivesBackTheIsoOfEachTrack) {
  if (!Shell("command -v bchunk")) GTEST_SKIP() << "bchunk is not installed";
  for (RawLayout layout : {RawLayout::kMode1, RawLayout::kMode2}) {
    SCOPED_TRACE(disc_fixture::CueMode(layout));
    const std::string mode = disc_fixture::CueMode(layout);
    Write("bc.bin",
          Cat(Wrap(fixtures->iso1, layout), Wrap(fixtures->iso2, layout, fixtures->start2)));
    const std::string cue =
        Write("bc.cue", Text(Cue({"FILE \"bc.bin\" BINARY", "TRACK 01 " + mode, "INDEX 01 00:00:00",
                                  "TRACK 02 " + mode, "INDEX 01 " + Msf(fixtures->start2)})));
    ASSERT_TRUE(Shell("cd " + fixtures->dir + " && bchunk bc.bin bc.cue bc"));
    std::vector<uint8_t> track1, track2;
    ASSERT_TRUE(disc_fixture::ReadFile(fixtures->dir + "/bc01.iso", &track1));
    ASSERT_TRUE(disc_fixture::ReadFile(fixtures->dir + "/bc02.iso", &track2));
    EXPECT_TRUE(track1 == fixtures->iso1);
    EXPECT_TRUE(track2 == fixtures->iso2);
  }
}

// ---------------------------------------------------------------------------
// Refusals: what, and where.

struct RefusalCase {
  const char* name;
  // The image (as a path to open) made from the fixtures.
  std::function<std::string(DiscTest*)> make;
  // Empty: the disc opens and one of its refusals holds each piece of
  // `refused` (pieces separated by '|'; with `file`, reading that file
  // fails with that problem). Else the disc is refused with this text.
  const char* discRefused;
  const char* refused;
  const char* file;  // a file that is to read wrong, with `refused` as the problem
};

class RefusalTest : public DiscTest, public testing::WithParamInterface<RefusalCase> {
 public:
  std::string WriteFor(const std::string& name, const std::vector<uint8_t>& bytes) {
    return Write(name, bytes);
  }
};

RefusalTest* AsRefusal(DiscTest* t) { return static_cast<RefusalTest*>(t); }

// s1.iso with `patch` applied, written as `name`.
std::function<std::string(DiscTest*)> Patched(const char* name,
                                              std::function<void(std::vector<uint8_t>*)> patch) {
  return [name, patch](DiscTest* t) {
    std::vector<uint8_t> iso = fixtures->iso1;
    patch(&iso);
    return AsRefusal(t)->WriteFor(name, iso);
  };
}

// The sectors of a file of s1.iso.
std::pair<uint32_t, uint32_t> ExtentOf(const std::vector<uint8_t>& iso, const std::string& name) {
  const size_t record = RecordOf(iso, name);
  return {Get32(iso, record + 2), (Get32(iso, record + 10) + 2047) / 2048};
}

std::function<std::string(DiscTest*)> Raw(const char* name,
                                          std::function<void(RawOptions*)> options) {
  return [name, options](DiscTest* t) {
    RawOptions o;
    options(&o);
    return AsRefusal(t)->WriteFor(name, WrapSectors(fixtures->iso1, o));
  };
}

std::function<std::string(DiscTest*)> CueOnly(const char* name, std::vector<std::string> lines) {
  return [name, lines](DiscTest* t) {
    AsRefusal(t)->WriteFor("cue.bin", Wrap(fixtures->iso1, RawLayout::kMode2));
    return AsRefusal(t)->WriteFor(name, Text(Cue(lines)));
  };
}

const char kImg1[] = "IMG0001.PCD;1";

const RefusalCase kRefusals[] = {
    {"extent_past_the_end",
     Patched("past.iso",
             [](std::vector<uint8_t>* iso) {
               Put32(iso, RecordOf(*iso, kImg1) + 2, static_cast<uint32_t>(iso->size() / 2048 - 10),
                     true, true);
             }),
     "", "PHOTO_CD/IMAGES/IMG0001.PCD: its data, sectors |, runs past the image's end (sector ",
     nullptr},
    {"image_cut_inside_a_file",
     [](DiscTest* t) {
       std::vector<uint8_t> iso = fixtures->iso1;
       const auto extent = ExtentOf(iso, kImg1);
       iso.resize((extent.first + 5) * size_t{2048} + 1000);
       return AsRefusal(t)->WriteFor("cut.iso", iso);
     },
     "", "cut.iso: it ends 1000 bytes into its sector |: the image is cut short", nullptr},
    {"image_cut_refuses_the_file",
     [](DiscTest* t) {
       std::vector<uint8_t> iso = fixtures->iso1;
       const auto extent = ExtentOf(iso, kImg1);
       iso.resize((extent.first + 5) * size_t{2048} + 1000);
       return AsRefusal(t)->WriteFor("cut2.iso", iso);
     },
     "", "IMG0001.PCD: its data, sectors |, runs past the image's end (sector ", nullptr},
    {"form2_file",
     Raw("form2.bin",
         [](RawOptions* o) {
           const auto extent = ExtentOf(fixtures->iso1, kImg1);
           for (uint32_t s = 0; s < extent.second; ++s) o->form2.insert(extent.first + s);
         }),
     "", "IMG0001.PCD: it is a Mode 2 Form 2 file (sector ", nullptr},
    {"form2_sector_inside_a_file",
     Raw("form2mid.bin",
         [](RawOptions* o) {
           const auto extent = ExtentOf(fixtures->iso1, kImg1);
           o->form2.insert(extent.first + 100);
         }),
     "", " is a Mode 2 Form 2 sector", "PHOTO_CD/IMAGES/IMG0001.PCD"},
    {"xa_form2_attribute",
     Patched("xa.iso",
             [](std::vector<uint8_t>* iso) {
               // Room for an XA record: the record grows by 14 bytes into the
               // unused end of its directory sector.
               const size_t record = RecordOf(*iso, kImg1);
               const size_t sectorEnd = (record / 2048 + 1) * 2048;
               const size_t length = (*iso)[record];
               memmove(&(*iso)[record + length + 14], &(*iso)[record + length],
                       sectorEnd - record - length - 14);
               const uint8_t xa[14] = {0, 0, 0, 0, 0x15, 0x55, 'X', 'A', 1, 0, 0, 0, 0, 0};
               memcpy(&(*iso)[record + length], xa, sizeof xa);
               (*iso)[record] = static_cast<uint8_t>(length + 14);
             }),
     "", "IMG0001.PCD: its CD-ROM XA attributes make it a Mode 2 Form 2 file", nullptr},
    {"interleaved_file",
     Patched("interleaved.iso",
             [](std::vector<uint8_t>* iso) { (*iso)[RecordOf(*iso, kImg1) + 26] = 1; }),
     "", "IMG0001.PCD: it is recorded interleaved (unit 1, gap 0)", nullptr},
    {"multi_extent_without_its_end",
     Patched("multi.iso",
             [](std::vector<uint8_t>* iso) { (*iso)[RecordOf(*iso, kImg1) + 25] |= 0x80; }),
     "", "IMG0001.PCD: the last of its extents is missing", nullptr},
    {"directory_loop",
     Patched("loop.iso",
             [](std::vector<uint8_t>* iso) {
               const uint32_t root = Get32(*iso, 16 * 2048 + 156 + 2);
               Put32(iso, RecordOf(*iso, "IMAGES") + 2, root, true, true);
             }),
     "", "PHOTO_CD/IMAGES: its directory, at sector |, is that of the root folder (a loop)",
     nullptr},
    {"absurd_directory_size",
     Patched("absurd.iso",
             [](std::vector<uint8_t>* iso) {
               Put32(iso, RecordOf(*iso, "IMAGES") + 10, 0x7FFFF800u, true, true);
             }),
     "", "PHOTO_CD/IMAGES: its directory claims 2147481600 bytes", nullptr},
    {"both_endian_extent",
     Patched("endian.iso",
             [](std::vector<uint8_t>* iso) {
               Put32(iso, RecordOf(*iso, kImg1) + 2, 12345, false, true);
             }),
     "",
     "PHOTO_CD/IMAGES: the rest of the folder: a directory record's extent's two byte orders "
     "disagree",
     nullptr},
    {"both_endian_volume",
     Patched("volume.iso",
             [](std::vector<uint8_t>* iso) { Put32(iso, 16 * 2048 + 80, 7, false, true); }),
     "the volume space size's two byte orders disagree", "", nullptr},
    {"wrong_block_size",
     Patched("block.iso",
             [](std::vector<uint8_t>* iso) {
               (*iso)[16 * 2048 + 128] = 0;
               (*iso)[16 * 2048 + 129] = 2;
               (*iso)[16 * 2048 + 130] = 2;
               (*iso)[16 * 2048 + 131] = 0;
             }),
     "its logical block size is 512, not 2048", "", nullptr},
    {"not_a_disc",
     [](DiscTest* t) {
       return AsRefusal(t)->WriteFor("noise.iso", std::vector<uint8_t>(90000, 7));
     },
     "no ISO 9660 volume descriptor at sector 16", "", nullptr},
    {"sector_without_sync",
     [](DiscTest* t) {
       std::vector<uint8_t> raw = Wrap(fixtures->iso1, RawLayout::kMode2);
       const auto extent = ExtentOf(fixtures->iso1, kImg1);
       raw[(extent.first + 7) * size_t{2352} + 3] = 0x12;
       return AsRefusal(t)->WriteFor("nosync.bin", raw);
     },
     "", " has no sync pattern", "PHOTO_CD/IMAGES/IMG0001.PCD"},
    {"cue_without_index_01",
     CueOnly("noindex.cue",
             {"FILE \"cue.bin\" BINARY", "TRACK 01 MODE2/2352", "INDEX 00 00:00:00"}),
     "noindex.cue line 2: track 1 has no INDEX 01: the sheet is cut short", "", nullptr},
    {"cue_names_a_missing_file",
     CueOnly("missing.cue",
             {"FILE \"gone.bin\" BINARY", "TRACK 01 MODE2/2352", "INDEX 01 00:00:00"}),
     "missing.cue line 1: the file \"gone.bin\" is not beside the sheet", "", nullptr},
    {"cue_track_past_the_file",
     CueOnly("past.cue", {"FILE \"cue.bin\" BINARY", "TRACK 01 MODE2/2352", "INDEX 01 00:00:00",
                          "TRACK 02 MODE2/2352", "INDEX 01 60:00:00"}),
     "past.cue line 4: track 2 starts at byte 635040000 of cue.bin, which holds only ", "",
     nullptr},
    {"cue_of_sound_only",
     CueOnly("audio.cue", {"FILE \"cue.bin\" BINARY", "TRACK 01 AUDIO", "INDEX 01 00:00:00"}),
     "audio.cue: it names no data track", "", nullptr},
    {"second_session_damaged",
     [](DiscTest* t) {
       std::vector<uint8_t> second = fixtures->iso2;
       Put32(&second, 16 * 2048 + 80, 7, false, true);
       return AsRefusal(t)->WriteFor("broken2.iso", Cat(fixtures->iso1, second));
     },
     "", "the session at sector ", nullptr},
};

// Whether `text` holds each '|'-separated piece of `pieces`, in order.
bool HasPieces(const std::string& text, const std::string& pieces) {
  size_t at = 0, start = 0;
  while (start <= pieces.size()) {
    size_t end = pieces.find('|', start);
    if (end == std::string::npos) end = pieces.size();
    at = text.find(pieces.substr(start, end - start), at);
    if (at == std::string::npos) return false;
    start = end + 1;
  }
  return true;
}

TEST_P(RefusalTest, SaysWhatAndWhere) {
  const RefusalCase& c = GetParam();
  discread::Refusal refusal;
  const std::string path = c.make(this);
  std::unique_ptr<discread::Disc> disc =
      discread::OpenDisc(&discread::StdioFileSystem(), path, &refusal);
  if (c.discRefused[0] != '\0') {
    ASSERT_FALSE(disc);
    EXPECT_NE(refusal.Text().find(c.discRefused), std::string::npos) << refusal.Text();
    return;
  }
  ASSERT_TRUE(disc) << refusal.Text();
  if (c.file == nullptr) {
    bool found = false;
    for (const discread::Refusal& refused : disc->Refused()) {
      found = found || HasPieces(refused.Text(), c.refused);
    }
    EXPECT_TRUE(found) << "no refusal holds " << c.refused << " among:\n" << Refusals(*disc);
    return;
  }
  const discread::DiscFile* file = disc->Find(c.file);
  ASSERT_NE(file, nullptr) << Refusals(*disc);
  std::string error;
  std::unique_ptr<discread::ByteSource> source = disc->Open(*file, &error);
  ASSERT_TRUE(source) << error;
  std::vector<uint8_t> bytes(static_cast<size_t>(file->size));
  EXPECT_LT(source->ReadAt(0, bytes.data(), bytes.size()), bytes.size());
  EXPECT_NE(source->Problem().find(c.refused), std::string::npos) << source->Problem();
  EXPECT_NE(source->Problem().find(std::string(c.file) + " byte "), std::string::npos)
      << source->Problem();
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

// A multi-extent file is read as one: its extents joined in order.
TEST_F(DiscTest, JoinsAMultiExtentFile) {
  std::vector<uint8_t> iso = fixtures->iso1;
  const size_t record = RecordOf(iso, kImg1);
  const size_t length = iso[record];
  const size_t sectorEnd = (record / 2048 + 1) * 2048;
  ASSERT_LT(record + 2 * length, sectorEnd);
  // The record twice: the first holds 100 sectors and says more follow.
  memmove(&iso[record + length], &iso[record], sectorEnd - record - length);
  const uint32_t first = Get32(iso, record + 2), bytes = Get32(iso, record + 10);
  Put32(&iso, record + 10, 100 * 2048, true, true);
  iso[record + 25] |= 0x80;
  Put32(&iso, record + length + 2, first + 100, true, true);
  Put32(&iso, record + length + 10, bytes - 100 * 2048, true, true);
  discread::Refusal refusal;
  std::unique_ptr<discread::Disc> disc =
      discread::OpenDisc(&discread::StdioFileSystem(), Write("joined.iso", iso), &refusal);
  ASSERT_TRUE(disc) << refusal.Text();
  EXPECT_EQ(Refusals(*disc), "");
  ASSERT_EQ(disc->Find("PHOTO_CD/IMAGES/IMG0001.PCD")->extents.size(), 2u);
  ExpectTree(*disc, fixtures->session1);
}

// A rescued copy's unreadable sectors (all zeros in the raw image) read as
// zeros: finding them is the Image Pac reader's business.
TEST_F(DiscTest, ZeroedRawSectorsReadAsZeros) {
  RawOptions options;
  const auto extent = ExtentOf(fixtures->iso1, kImg1);
  for (uint32_t s = 150; s < 153; ++s) options.zeroed.insert(extent.first + s);
  const std::string path = Write("rescued.bin", WrapSectors(fixtures->iso1, options));
  discread::Refusal refusal;
  std::unique_ptr<discread::Disc> disc =
      discread::OpenDisc(&discread::StdioFileSystem(), path, &refusal);
  ASSERT_TRUE(disc) << refusal.Text();
  Tree expected = fixtures->session1;
  std::vector<uint8_t>& pac = expected["PHOTO_CD/IMAGES/IMG0001.PCD"];
  memset(&pac[150 * 2048], 0, 3 * 2048);
  ExpectTree(*disc, expected);
}

// Reads that start and end inside sectors, across the join of two extents.
TEST_F(DiscTest, ReadsAtAnyOffset) {
  discread::Refusal refusal;
  const std::string path = Write("any.bin", Wrap(fixtures->iso1, RawLayout::kMode1));
  std::unique_ptr<discread::Disc> disc =
      discread::OpenDisc(&discread::StdioFileSystem(), path, &refusal);
  ASSERT_TRUE(disc) << refusal.Text();
  const discread::DiscFile* file = disc->Find("PHOTO_CD/IMAGES/IMG0001.PCD");
  ASSERT_NE(file, nullptr);
  std::string error;
  std::unique_ptr<discread::ByteSource> source = disc->Open(*file, &error);
  const std::vector<uint8_t>& pac = fixtures->session1.at("PHOTO_CD/IMAGES/IMG0001.PCD");
  for (const auto& read : std::vector<std::pair<uint64_t, size_t>>{
           {0, 1}, {2047, 2}, {1000, 5000}, {pac.size() - 3, 3}, {pac.size() - 3, 10}, {3, 0}}) {
    std::vector<uint8_t> got(read.second);
    const size_t expected = std::min<size_t>(read.second, pac.size() - read.first);
    ASSERT_EQ(source->ReadAt(read.first, got.data(), got.size()), expected);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + expected, pac.begin() + read.first));
  }
  EXPECT_EQ(source->ReadAt(pac.size(), nullptr, 0), 0u);
  EXPECT_EQ(source->Problem(), "");
}

}  // namespace
