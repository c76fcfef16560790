// The library's 64Base exports, built twice like shim_test.cpp: natively
// against pcdlib32_native, and for win32 against the real PCDLIB32.dll
// under wine, its exports looked up by name as a host finds them. The
// extension is written as a disc lays it out, in the working directory.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <direct.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/output_stage.h"
#include "core/upsample.h"
#include "gtest/gtest.h"
#include "pcdlib.h"
#include "platform/pcd_library.h"
#include "platform/win32_api.h"
#include "writer/extension_writer.h"
#include "writer/pac_writer.h"

namespace {

constexpr int kW = kPcd64BaseWidth, kH = kPcd64BaseHeight;

struct Exports64 {
  PcdDescribe64BaseFn describe;
  PcdOpen64BaseFn open;
  PcdRead64BaseFn read;
  PcdClose64BaseFn close;
  PcdGetDamageReportFn damageReport;
  PcdSetNextSourceFn setNextSource;
  PcdSetNextExtensionFn setNextExtension;
};

// Natively the functions themselves; from the DLL looked up by name.
Exports64 Named64() {
#if defined(_WIN32)
  HMODULE library = GetModuleHandleA("PCDLIB32.dll");
  if (library == nullptr) return {};
  auto find = [library](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
  };
  return {reinterpret_cast<PcdDescribe64BaseFn>(find(kPcdDescribe64BaseName)),
          reinterpret_cast<PcdOpen64BaseFn>(find(kPcdOpen64BaseName)),
          reinterpret_cast<PcdRead64BaseFn>(find(kPcdRead64BaseName)),
          reinterpret_cast<PcdClose64BaseFn>(find(kPcdClose64BaseName)),
          reinterpret_cast<PcdGetDamageReportFn>(find(kPcdGetDamageReportName)),
          reinterpret_cast<PcdSetNextSourceFn>(find(kPcdSetNextSourceName)),
          reinterpret_cast<PcdSetNextExtensionFn>(find(kPcdSetNextExtensionName))};
#else
  return {pcdDescribe64Base,  pcdOpen64Base,    pcdRead64Base,      pcdClose64Base,
          pcdGetDamageReport, pcdSetNextSource, pcdSetNextExtension};
#endif
}

void MakeFolder(const std::string& path) {
#if defined(_WIN32)
  _mkdir(path.c_str());
#else
  mkdir(path.c_str(), 0755);
#endif
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
}

// A 16Base Image Pac of a flat picture turned by `rotation`, and an
// extension over it whose 64Base planes carry a pattern: written under a
// disc root of its own in the working directory.
struct Disc {
  pcd::WrittenPac pac;
  std::vector<uint8_t> y, c1, c2;  // the 64Base planes
  std::string root, pcd, folder;
};

std::unique_ptr<Disc> MakeDisc(int rotation, const char* name) {
  std::unique_ptr<Disc> d(new Disc);
  pcd::WriterOptions o;
  o.rotation = rotation;
  EXPECT_TRUE(pcd::WriteImagePac(pcd::SyntheticPicture("flat", 3072, 2048), o, &d->pac));
  std::vector<uint8_t> y(static_cast<size_t>(kW) * kH), c1(y.size() / 4), c2(y.size() / 4);
  pcd::UpsamplePlane(d->pac.y[5].data(), 3072, 2048, y.data());
  pcd::UpsamplePlane(d->pac.c1[5].data(), 1536, 1024, c1.data());
  pcd::UpsamplePlane(d->pac.c2[5].data(), 1536, 1024, c2.data());
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(y[i] + (i * 7 % 61) - 30);
  for (size_t i = 0; i < c1.size(); ++i) c1[i] = static_cast<uint8_t>(c1[i] + (i % 23) - 11);
  pcd::WriteExtension(d->pac.y[5], d->pac.c1[5], d->pac.c2[5], y, c1, c2, &d->pac.extension, &d->y,
                      &d->c1, &d->c2);
#if defined(_WIN32)
  const int pid = _getpid();
#else
  const int pid = getpid();
#endif
  d->root = std::string("pcdlib_ext64_") + name + "_" + std::to_string(pid);
  for (const char* sub : {"", "/PHOTO_CD", "/PHOTO_CD/IMAGES", "/PHOTO_CD/IPE",
                          "/PHOTO_CD/IPE/IMG0001", "/PHOTO_CD/IPE/IMG0001/64BASE"}) {
    MakeFolder(d->root + sub);
  }
  d->pcd = d->root + "/PHOTO_CD/IMAGES/IMG0001.PCD";
  d->folder = d->root + "/PHOTO_CD/IPE/IMG0001/64BASE/";
  WriteFile(d->pcd, d->pac.bytes);
  WriteFile(d->folder + "INFO.IC", d->pac.extension.info);
  for (const pcd::WrittenExtension::File& f : d->pac.extension.files) {
    WriteFile(d->folder + f.name, f.bytes);
  }
  return d;
}

const Disc& Upright() {
  static const std::unique_ptr<Disc> d = MakeDisc(0, "upright");
  return *d;
}

// Row y of the 64Base picture as the output stage renders it (24 bits).
std::vector<uint8_t> ExpectedRow(const Disc& d, int y) {
  const int cw = kW / 2;
  const int p = y / 2, below = p + 1 < kH / 2 ? p + 1 : p;
  std::vector<uint8_t> even1(kW), odd1(kW), even2(kW), odd2(kW), row(3 * kW);
  pcd::UpsampleRows(&d.c1[static_cast<size_t>(p) * cw], &d.c1[static_cast<size_t>(below) * cw], cw,
                    even1.data(), odd1.data());
  pcd::UpsampleRows(&d.c2[static_cast<size_t>(p) * cw], &d.c2[static_cast<size_t>(below) * cw], cw,
                    even2.data(), odd2.data());
  const uint8_t* c1 = (y & 1) ? odd1.data() : even1.data();
  const uint8_t* c2 = (y & 1) ? odd2.data() : even2.data();
  for (int x = 0; x < kW; ++x) {
    pcd::YccToBgr(d.y[static_cast<size_t>(y) * kW + x], c1[x], c2[x], &row[3 * x]);
  }
  return row;
}

PcdDamageReport Report() {
  PcdDamageReport r;
  memset(&r, 0xAB, sizeof r);
  r.structBytes = sizeof r;
  EXPECT_TRUE(PcdSucceeded(Named64().damageReport(&r)));
  return r;
}

TEST(Exports64, AreExportedByName) {
  const Exports64 e = Named64();
  EXPECT_NE(e.describe, nullptr);
  EXPECT_NE(e.open, nullptr);
  EXPECT_NE(e.read, nullptr);
  EXPECT_NE(e.close, nullptr);
}

// Described, opened, read in bands top to bottom and closed: the rows are
// the output stage's rendering of the written planes, and the report is
// clean; with a file of the extension missing it says so, and without an
// extension there is plainly no 64Base.
TEST(Exports64, DescribeOpenReadClose) {
  const Exports64 e = Named64();
  ASSERT_NE(e.describe, nullptr);
  const Disc& d = Upright();
  Pcd64BaseInfo info;
  memset(&info, 0xAB, sizeof info);
  info.structBytes = sizeof info;
  ASSERT_TRUE(PcdSucceeded(e.describe(d.pcd.c_str(), &info)));
  EXPECT_EQ(info.held, 1u);
  EXPECT_STREQ(info.problem, "");
  EXPECT_EQ(info.width, kW);
  EXPECT_EQ(info.height, kH);
  EXPECT_EQ(info.orientation, PCD_ORIENTATION_NONE);
  EXPECT_EQ(info.layers, 3);
  EXPECT_EQ(info.fileCount, 4);
  EXPECT_EQ(std::string(info.descriptor), d.folder + "INFO.IC");
  EXPECT_EQ(info.descriptorBytes, d.pac.extension.info.size());
  EXPECT_EQ(info.layer[0].width, kW);
  EXPECT_EQ(info.layer[0].records, 16384);
  EXPECT_EQ(info.layer[2].sequenceLength, 768);
  EXPECT_STREQ(info.file[1].name, "Y0002.ICR");
  EXPECT_EQ(info.file[1].present, 1u);
  EXPECT_EQ(info.file[1].records, 8192u);
  EXPECT_EQ(info.file[3].bytes, d.pac.extension.files[3].bytes.size());
  EXPECT_EQ(info.filesMissing | info.filesCut, 0u);
  EXPECT_EQ(info.pointersPastFile, 0);

  PcdHandle h = 0;
  Pcd64BasePicture picture = {};
  picture.structBytes = sizeof picture;
  ASSERT_TRUE(PcdSucceeded(e.open(d.pcd.c_str(), &h, &picture)));
  EXPECT_EQ(picture.width, kW);
  EXPECT_EQ(picture.height, kH);
  EXPECT_EQ(picture.format, PCD_FORMAT_RGB24);
  EXPECT_EQ(picture.bytesPerPixel, 3);
  const int rowBytes = 3 * kW;
  std::vector<uint8_t> band(16 * rowBytes);
  int wrong = 0;
  for (int top = 0; top < kH; top += 16) {
    ASSERT_TRUE(PcdSucceeded(e.read(h, 0, top, top + 16, band.data(), rowBytes)));
    for (int y : {top, top + 15}) {
      if (y % 1024 != 0 && y % 1024 != 1023) continue;
      wrong += ExpectedRow(d, y) !=
               std::vector<uint8_t>(&band[(y - top) * rowBytes], &band[(y - top + 1) * rowBytes]);
    }
  }
  EXPECT_EQ(wrong, 0);
  // The ten operations know nothing of this handle, and these calls refuse
  // theirs.
  int32_t rung = -1;
  EXPECT_FALSE(PcdSucceeded(pcdQueryResolution(h, &rung)));
  EXPECT_FALSE(PcdSucceeded(pcdClose(h)));
  PcdHandle plain = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(d.pcd.c_str(), &plain)));
  EXPECT_FALSE(PcdSucceeded(e.read(plain, 0, 0, 1, band.data(), rowBytes)));
  EXPECT_FALSE(PcdSucceeded(e.close(plain)));
  EXPECT_TRUE(PcdSucceeded(pcdClose(plain)));
  // Rows outside the picture, short strides and parts of a turned picture.
  EXPECT_FALSE(PcdSucceeded(e.read(h, 0, kH - 1, kH + 1, band.data(), rowBytes)));
  EXPECT_FALSE(PcdSucceeded(e.read(h, 0, 0, 1, band.data(), rowBytes - 1)));
  EXPECT_FALSE(PcdSucceeded(e.read(h, 4, 0, 16, band.data(), 3 * kH)));
  EXPECT_FALSE(PcdSucceeded(e.read(h, 3, 0, 16, band.data(), rowBytes)));
  EXPECT_FALSE(PcdSucceeded(e.read(h, 0, 0, 1, nullptr, rowBytes)));
  ASSERT_TRUE(PcdSucceeded(e.close(h)));
  EXPECT_FALSE(PcdSucceeded(e.close(h))) << "closed already";

  PcdDamageReport r = Report();
  EXPECT_EQ(r.fileClosed, 1u);
  EXPECT_EQ(r.rowsInLevel[kPcdLevel16Base], 2048);
  EXPECT_EQ(r.rows64Base, kH);
  EXPECT_EQ(r.rowsRebuilt64Base + r.recordsDropped64Base + r.pointersPastFile, 0);
  EXPECT_EQ(r.filesMissing | r.filesCut | r.endedEarly, 0u);
  // A host built when the report was 40 bytes long still gets its part.
  PcdDamageReport old;
  memset(&old, 0xAB, sizeof old);
  old.structBytes = kPcdDamageReportFirstBytes;
  ASSERT_TRUE(PcdSucceeded(Named64().damageReport(&old)));
  EXPECT_EQ(old.fileClosed, 1u);
  EXPECT_EQ(old.rows64Base, static_cast<int32_t>(0xABABABAB)) << "past the size it gave";

  // A file of the extension missing, or no extension: said plainly, never
  // silently.
  const std::string moved = d.folder + "Y0002.OLD";
  ASSERT_EQ(rename((d.folder + "Y0002.ICR").c_str(), moved.c_str()), 0);
  memset(&info, 0, sizeof info);
  info.structBytes = sizeof info;
  ASSERT_TRUE(PcdSucceeded(e.describe(d.pcd.c_str(), &info)));
  EXPECT_EQ(info.held, 1u) << "its rows are predicted";
  EXPECT_EQ(info.filesMissing, 1u << 1);
  EXPECT_EQ(info.file[1].present, 0u);
  picture.structBytes = sizeof picture;
  ASSERT_TRUE(PcdSucceeded(e.open(d.pcd.c_str(), &h, &picture)));
  for (int top = 0; top < kH; top += 16) {
    ASSERT_TRUE(PcdSucceeded(e.read(h, 0, top, top + 16, band.data(), 3 * kW)));
  }
  ASSERT_TRUE(PcdSucceeded(e.close(h)));
  r = Report();
  EXPECT_EQ(r.rowsRebuilt64Base, 2048);
  EXPECT_EQ(r.filesMissing, 1u << 1);
  ASSERT_EQ(rename(moved.c_str(), (d.folder + "Y0002.ICR").c_str()), 0);

  // No descriptor at all: no 64Base.
  const std::string info2 = d.folder + "INFO.OLD";
  ASSERT_EQ(rename((d.folder + "INFO.IC").c_str(), info2.c_str()), 0);
  memset(&info, 0, sizeof info);
  info.structBytes = sizeof info;
  ASSERT_TRUE(PcdSucceeded(e.describe(d.pcd.c_str(), &info)));
  EXPECT_EQ(info.held, 0u);
  EXPECT_EQ(info.width, 0);
  EXPECT_NE(strstr(info.problem, "no 64Base: "), nullptr) << info.problem;
  EXPECT_NE(strstr(info.problem, "INFO.IC cannot be opened"), nullptr) << info.problem;
  EXPECT_FALSE(PcdSucceeded(e.open(d.pcd.c_str(), &h, &picture)));
  ASSERT_EQ(rename(info2.c_str(), (d.folder + "INFO.IC").c_str()), 0);

  // Records that are not an Image Pac's at all, and short records.
  EXPECT_FALSE(PcdSucceeded(e.describe((d.folder + "Y0001.ICR").c_str(), &info)));
  info.structBytes = sizeof info - 1;
  EXPECT_FALSE(PcdSucceeded(e.describe(d.pcd.c_str(), &info)));
  picture.structBytes = sizeof picture - 1;
  EXPECT_FALSE(PcdSucceeded(e.open(d.pcd.c_str(), &h, &picture)));
  EXPECT_FALSE(PcdSucceeded(e.describe(d.pcd.c_str(), nullptr)));
}

// A file stored turned: read whole, upright, it is 4096 x 6144.
TEST(Exports64, TurnedPictureIsReadWhole) {
  const Exports64 e = Named64();
  ASSERT_NE(e.open, nullptr);
  const std::unique_ptr<Disc> turned = MakeDisc(3, "turned");
  const Disc& d = *turned;
  PcdHandle h = 0;
  Pcd64BasePicture picture = {};
  picture.structBytes = sizeof picture;
  ASSERT_TRUE(PcdSucceeded(e.open(d.pcd.c_str(), &h, &picture)));
  EXPECT_EQ(picture.orientation, PCD_ORIENTATION_QUARTER_RIGHT);
  const int rowBytes = 3 * kH;  // upright rows are 4096 wide
  std::vector<uint8_t> upright(static_cast<size_t>(rowBytes) * kW);
  ASSERT_TRUE(PcdSucceeded(e.read(h, picture.orientation, 0, kW, upright.data(), rowBytes)));
  ASSERT_TRUE(PcdSucceeded(e.close(h)));
  // Turned clockwise, stored (x, y) is at column H - 1 - y of row x.
  int wrong = 0;
  for (int y : {0, 1, 2047, 4095}) {
    const std::vector<uint8_t> row = ExpectedRow(d, y);
    for (int x = 0; x < kW; x += 97) {
      wrong += memcmp(&row[3 * x], &upright[static_cast<size_t>(x) * rowBytes + 3 * (kH - 1 - y)],
                      3) != 0;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// --- The extension's files from the host ----------------------------------

// A disc's files held by the host, by their paths on the disc, found
// without regard to letter case: the Image Pac is lent as the next open's
// byte source, the extension's files through the opener. Counts what the
// library opened and gave back; `broken` names a file whose record has no
// readAt.
struct HostDisc {
  std::map<std::string, const std::vector<uint8_t>*> files;  // upper-case path -> bytes
  std::string prefix;  // the disc's part of every name: "disc.cue|"
  std::string broken;
  std::vector<std::string> asked;
  std::atomic<int> opened{0}, closed{0};

  struct Open {
    const std::vector<uint8_t>* bytes;
  };

  static std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
  }
  static uint32_t FLT_CDECL ReadAt(void* context, uint32_t low, uint32_t, void* out, uint32_t n) {
    const std::vector<uint8_t>& b = *static_cast<Open*>(context)->bytes;
    if (low >= b.size()) return 0;
    const uint32_t got = std::min<uint32_t>(n, static_cast<uint32_t>(b.size() - low));
    memcpy(out, b.data() + low, got);
    return got;
  }
  static uint32_t FLT_CDECL OpenFile(void* context, const char* path, PcdByteSource* file) {
    HostDisc* disc = static_cast<HostDisc*>(context);
    disc->asked.push_back(path);
    EXPECT_EQ(file->structBytes, sizeof *file);
    const std::string p(path);
    if (p.compare(0, disc->prefix.size(), disc->prefix) != 0) return 0;
    const auto found = disc->files.find(Upper(p.substr(disc->prefix.size())));
    if (found == disc->files.end()) return 0;
    ++disc->opened;
    file->sizeLow = static_cast<uint32_t>(found->second->size());
    file->context = new Open{found->second};
    file->readAt = found->first == disc->broken ? nullptr : ReadAt;
    return 1;
  }
  static void FLT_CDECL CloseFile(void* context, void* fileContext) {
    ++static_cast<HostDisc*>(context)->closed;
    delete static_cast<Open*>(fileContext);
  }

  PcdExtensionSource Source() { return {sizeof(PcdExtensionSource), this, OpenFile, CloseFile}; }
  PcdByteSource Pac() {
    static Open pac;
    pac.bytes = files.at("PHOTO_CD/IMAGES/IMG0001.PCD");
    return {sizeof(PcdByteSource), static_cast<uint32_t>(pac.bytes->size()), 0, &pac, ReadAt};
  }
};

constexpr char kDiscPac[] = "disc.cue|PHOTO_CD/IMAGES/IMG0001.PCD";

void HoldDisc(const Disc& d, HostDisc* host) {
  host->prefix = "disc.cue|";
  host->files["PHOTO_CD/IMAGES/IMG0001.PCD"] = &d.pac.bytes;
  host->files["PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC"] = &d.pac.extension.info;
  for (const pcd::WrittenExtension::File& f : d.pac.extension.files) {
    host->files["PHOTO_CD/IPE/IMG0001/64BASE/" + f.name] = &f.bytes;
  }
}

// Lends the Image Pac and its extension for the thread's next open.
void Lend(const Exports64& e, HostDisc* host, const char* name = kDiscPac) {
  const PcdByteSource pac = host->Pac();
  const PcdExtensionSource extension = host->Source();
  ASSERT_TRUE(PcdSucceeded(e.setNextSource(name, &pac)));
  ASSERT_TRUE(PcdSucceeded(e.setNextExtension(name, &extension)));
}

// An Image Pac and its extension that only the host holds read as from a
// folder: described (the paths the library asked are the disc's), opened,
// read top to bottom to the rows of the written planes; every file the
// library opened is given back, at the end of the description and at the
// close. A file the host does not hold, or holds without readAt, is
// missing, as in a folder.
TEST(Exports64, ExtensionFilesFromTheHost) {
  const Exports64 e = Named64();
  ASSERT_NE(e.setNextExtension, nullptr);
  const Disc& d = Upright();
  HostDisc host;
  HoldDisc(d, &host);

  Lend(e, &host);
  Pcd64BaseInfo info;
  memset(&info, 0, sizeof info);
  info.structBytes = sizeof info;
  ASSERT_TRUE(PcdSucceeded(e.describe(kDiscPac, &info)));
  EXPECT_EQ(info.held, 1u) << info.problem;
  EXPECT_STREQ(info.descriptor, "disc.cue|PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC");
  EXPECT_EQ(info.descriptorBytes, d.pac.extension.info.size());
  EXPECT_EQ(info.filesMissing | info.filesCut, 0u);
  EXPECT_EQ(info.file[3].bytes, d.pac.extension.files[3].bytes.size());
  ASSERT_FALSE(host.asked.empty());
  EXPECT_EQ(host.asked[0], "disc.cue|PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC");
  EXPECT_GT(host.opened.load(), 4);
  EXPECT_EQ(host.closed.load(), host.opened.load()) << "given back when the call returns";

  host.opened = host.closed = 0;
  Lend(e, &host);
  PcdHandle h = 0;
  Pcd64BasePicture picture = {};
  picture.structBytes = sizeof picture;
  ASSERT_TRUE(PcdSucceeded(e.open(kDiscPac, &h, &picture)));
  EXPECT_EQ(picture.width, kW);
  const int rowBytes = 3 * kW;
  std::vector<uint8_t> band(64 * rowBytes);
  int wrong = 0;
  for (int top = 0; top < kH; top += 64) {
    ASSERT_TRUE(PcdSucceeded(e.read(h, 0, top, top + 64, band.data(), rowBytes)));
    for (int y : {top, top + 63}) {
      if (y % 1024 != 0 && y % 1024 != 1023) continue;
      wrong += ExpectedRow(d, y) !=
               std::vector<uint8_t>(&band[(y - top) * rowBytes], &band[(y - top + 1) * rowBytes]);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(host.opened.load(), host.closed.load()) << "open while the handle is";
  ASSERT_TRUE(PcdSucceeded(e.close(h)));
  EXPECT_EQ(host.closed.load(), host.opened.load());
  const PcdDamageReport r = Report();
  EXPECT_EQ(r.rows64Base, kH);
  EXPECT_EQ(r.rowsRebuilt64Base + r.recordsDropped64Base + r.pointersPastFile, 0);

  // Missing from the host, or opened without a way to read it: missing.
  for (const char* broken : {"", "PHOTO_CD/IPE/IMG0001/64BASE/Y0002.ICR"}) {
    HostDisc partial;
    HoldDisc(d, &partial);
    if (broken[0] == '\0') {
      partial.files.erase("PHOTO_CD/IPE/IMG0001/64BASE/C1_0001.ICR");
    } else {
      partial.broken = broken;
    }
    Lend(e, &partial);
    memset(&info, 0, sizeof info);
    info.structBytes = sizeof info;
    ASSERT_TRUE(PcdSucceeded(e.describe(kDiscPac, &info)));
    EXPECT_EQ(info.held, 1u);
    EXPECT_EQ(info.filesMissing, broken[0] == '\0' ? 1u << 2 : 1u << 1) << broken;
    EXPECT_EQ(partial.closed.load(), partial.opened.load()) << broken;
  }
}

// The extension source serves one open of its name on its thread: an open
// of another name, a refused open (even one refused before it reads
// anything) and an open on another thread each leave none behind; null
// clears it; a record it cannot use is refused and clears it too. Without
// one the name's extension is looked for on disk, where there is none.
TEST(Exports64, ExtensionSourceServesOneOpenOfItsName) {
  const Exports64 e = Named64();
  ASSERT_NE(e.setNextExtension, nullptr);
  const Disc& d = Upright();
  HostDisc host;
  HoldDisc(d, &host);
  const PcdExtensionSource extension = host.Source();
  // Whether the extension of kDiscPac is found, its bytes lent afresh.
  const auto held = [&] {
    const PcdByteSource pac = host.Pac();
    EXPECT_TRUE(PcdSucceeded(e.setNextSource(kDiscPac, &pac)));
    Pcd64BaseInfo info;
    memset(&info, 0, sizeof info);
    info.structBytes = sizeof info;
    EXPECT_TRUE(PcdSucceeded(e.describe(kDiscPac, &info)));
    return info.held == 1;
  };
  ASSERT_TRUE(PcdSucceeded(e.setNextExtension(kDiscPac, &extension)));
  EXPECT_TRUE(held());
  EXPECT_FALSE(held()) << "used up";

  ASSERT_TRUE(PcdSucceeded(e.setNextExtension(kDiscPac, &extension)));
  PcdHandle h = 0;
  ASSERT_TRUE(PcdSucceeded(pcdOpen(d.pcd.c_str(), &h)));
  EXPECT_TRUE(PcdSucceeded(pcdClose(h)));
  EXPECT_FALSE(held()) << "taken by an open of another name";

  Pcd64BasePicture picture = {};
  picture.structBytes = sizeof picture;
  ASSERT_TRUE(PcdSucceeded(e.setNextExtension(kDiscPac, &extension)));
  EXPECT_FALSE(PcdSucceeded(e.open(kDiscPac, nullptr, &picture)));
  EXPECT_FALSE(held()) << "taken by a refused open";

  ASSERT_TRUE(PcdSucceeded(e.setNextExtension(kDiscPac, &extension)));
  bool thereHeld = true;
  std::thread([&] { thereHeld = held(); }).join();
  EXPECT_FALSE(thereHeld) << "another thread's";
  EXPECT_TRUE(held()) << "still this thread's";

  ASSERT_TRUE(PcdSucceeded(e.setNextExtension(kDiscPac, &extension)));
  ASSERT_TRUE(PcdSucceeded(e.setNextExtension(nullptr, nullptr)));
  EXPECT_FALSE(held()) << "cleared";

  PcdExtensionSource shortRecord = extension;
  shortRecord.structBytes = sizeof shortRecord - 1;
  PcdExtensionSource noOpen = extension;
  noOpen.open = nullptr;
  const std::string longName(kPcdSourceNameBytes, 'x');
  const struct {
    const char* what;
    const char* name;
    const PcdExtensionSource* source;
  } refused[] = {{"no name", nullptr, &extension},
                 {"empty name", "", &extension},
                 {"name too long", longName.c_str(), &extension},
                 {"short record", kDiscPac, &shortRecord},
                 {"no open", kDiscPac, &noOpen}};
  for (const auto& c : refused) {
    ASSERT_TRUE(PcdSucceeded(e.setNextExtension(kDiscPac, &extension)));
    EXPECT_FALSE(PcdSucceeded(e.setNextExtension(c.name, c.source))) << c.what;
    EXPECT_FALSE(held()) << c.what << ": the source stayed";
  }
  EXPECT_EQ(host.closed.load(), host.opened.load());
}

}  // namespace
