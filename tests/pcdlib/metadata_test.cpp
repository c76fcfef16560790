// Tests of the Image Pack Information read (core/pack_info.h): the real
// header of the shared sample, and byte surgery on a header made here.
#include <stdio.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_sources.h"
#include "core/pack_info.h"
#include "gtest/gtest.h"

namespace {

using pcd::Status;

// Runs the header reader over byte buffers built in memory and over one sample file, and checks
// the decoded record field by field. Most tests start from the buffer FullHeader builds, overwrite
// bytes in it with Put and pass it to Read, which wraps it in a memory source for one call. Each
// test works on its own copy, so no edit reaches another test. The last test opens the sample
// through a file source instead, and skips itself when the file cannot be opened.
Status Read(const std::vector<uint8_t>& bytes, PcdMetadata* out) {
  pcd::MemoryByteSource source(bytes.data(), bytes.size());
  return pcd::ReadPackInfo(&source, out);
}

// Bytes of the header sector's field at `offset`: a string, or a literal
// with every byte of it (NULs included) but its terminating one.
void Put(std::vector<uint8_t>* bytes, int offset, const std::string& value) {
  // Field offsets count from 0x800, where the header sector starts, so offset 13 is byte 0x80D.
  // There is no bounds check: the buffer must already reach past the last byte written. Only
  // value.size() bytes change, and whatever followed them stays.
  memcpy(&(*bytes)[0x800 + offset], value.data(), value.size());
}
// A string literal picks this overload because binding the array is an exact match, while
// std::string needs a conversion. The array's length then carries embedded NULs:
// "\x00\x06\x01\x00\x01\x00" arrives as six bytes, where a plain conversion from const char* would
// stop at the first NUL and write nothing.
template <size_t N>
void Put(std::vector<uint8_t>* bytes, int offset, const char (&value)[N]) {
  Put(bytes, offset, std::string(value, N - 1));
}

// Two sectors: the signature and every field recorded, text space-padded.
std::vector<uint8_t> FullHeader() {
  // Zero filling matters beyond the named fields: the attribute byte at 0xE02 stays 0, which still
  // counts as recorded.
  std::vector<uint8_t> b(0x1000, 0);
  Put(&b, 0, "PCD_IPI");
  // Three pairs of whole and fractional part: 0.6, 1.0 and 1.0. A zero whole part alone does not
  // make a pair unrecorded.
  Put(&b, 7, "\x00\x06\x01\x00\x01\x00");
  // Numbers wider than a byte are stored high byte first, here and in the film term.
  Put(&b, 13, "\x50\x00\x00\x01");  // 0x50000001
  Put(&b, 17, "\x50\x00\x01\x00");
  b[0x800 + 21] = 4;
  // Blanks first, then the name over them, so the 12 bytes after "FILM 100" remain padding.
  Put(&b, 22, std::string(20, ' '));
  Put(&b, 22, "FILM 100");
  Put(&b, 42, "ACME                ");
  Put(&b, 62, "Scanner One     ");
  Put(&b, 78, "1.2 ");
  Put(&b, 82, "19960101");
  Put(&b, 90, "SN-7                ");
  // Packed decimal, one digit to each half byte: 0x09 0x50 reads as 0950, reported as 950
  // hundredths.
  Put(&b, 110, "\x09\x50");  // 9.50 micrometres
  Put(&b, 112, "Workshop            ");
  b[0x800 + 132] = 3;
  memset(&b[0x800 + 133], 0xFF, 32);
  // Not padded: the zero byte after it ends the text.
  Put(&b, 165, "Photo Lab");
  Put(&b, 225, "SBA");
  Put(&b, 325, "\x00\x7B");  // film term 123
  b[0x800 + 331] = 1;
  Put(&b, 332, "RIGHTS.TXT  ");
  return b;
}

TEST(Metadata, EveryFieldOfAFullHeader) {
  PcdMetadata m;
  ASSERT_EQ(Read(FullHeader(), &m), Status::kOk);
  EXPECT_EQ(m.structBytes, sizeof m);
  // The whole mask is compared, so a surplus bit fails the test as surely as a missing one. The
  // text fields have no bit among these; an empty string is what shows that a text is absent.
  EXPECT_EQ(m.recorded, kPcdHasScanTime | kPcdHasModifiedTime | kPcdHasMedium | kPcdHasPixelSize |
                            kPcdHasFilmTerm | kPcdHasCopyright | kPcdHasVersion |
                            kPcdHasSoftwareRelease | kPcdHasMagnification | kPcdHasCharacterSet |
                            kPcdHasSceneBalanceFacts | kPcdHasAttributes);
  EXPECT_EQ(m.scanTime, 0x50000001u);
  EXPECT_EQ(m.modifiedTime, 0x50000100u);
  EXPECT_EQ(m.medium, 4);
  EXPECT_STREQ(m.mediumName, "black-and-white negative");
  EXPECT_STREQ(m.productType, "FILM 100");
  EXPECT_STREQ(m.scannerVendor, "ACME");
  EXPECT_STREQ(m.scannerProduct, "Scanner One");
  EXPECT_STREQ(m.scannerFirmware, "1.2");
  EXPECT_STREQ(m.scannerFirmwareDate, "19960101");
  EXPECT_STREQ(m.scannerSerial, "SN-7");
  EXPECT_EQ(m.pixelSizeHundredthsUm, 950);
  EXPECT_STREQ(m.workstation, "Workshop");
  EXPECT_STREQ(m.photofinisher, "Photo Lab");
  EXPECT_EQ(m.sceneBalance, 1u);
  EXPECT_EQ(m.filmTerm, 123);
  EXPECT_EQ(m.copyrightRestricted, 1u);
  EXPECT_STREQ(m.copyrightFile, "RIGHTS.TXT");
}

// The fields appended to the record: the numbers of two parts, the
// photofinisher's character set, the scene balance revision and command,
// and the attribute byte's turn, largest size and compression class.
TEST(Metadata, AppendedFields) {
  std::vector<uint8_t> bytes = FullHeader();
  // These parts are plain binary, unlike the pixel size: 0x3D is 61, so the second pair is 7.61.
  Put(&bytes, 7, "\x02\x07\x07\x3D\x02\x05");  // 2.7, 7.61, 2.5
  Put(&bytes, 228, "\x06\x07\x02");            // revision 6.7, command 2
  // 0x09 is binary 0000 1001. The low two bits give 1 quarter turn, the next two hold 2, which
  // counts up from rung 3 to give 5, and bits 5 and 6 hold 0, which is class 1.
  bytes[0xE02] = 0x09;                         // a quarter turn left, 16Base, class 1
  PcdMetadata m;
  ASSERT_EQ(Read(bytes, &m), Status::kOk);
  // 0xFC0 selects the six bits of the appended fields; the six older ones lie in 0x3F.
  EXPECT_EQ(m.recorded & 0xFC0u, kPcdHasVersion | kPcdHasSoftwareRelease | kPcdHasMagnification |
                                     kPcdHasCharacterSet | kPcdHasSceneBalanceFacts |
                                     kPcdHasAttributes);
  // Joining both parts as whole * 100 + fraction checks them in one comparison: 2.7 gives 207, not
  // 270.
  EXPECT_EQ(m.version[0] * 100 + m.version[1], 207);
  EXPECT_EQ(m.softwareRelease[0] * 100 + m.softwareRelease[1], 761);
  EXPECT_EQ(m.magnification[0] * 100 + m.magnification[1], 205);
  EXPECT_EQ(m.characterSet, 3);
  EXPECT_STREQ(m.characterSetName, "95 characters of ISO 646");
  EXPECT_EQ(m.sceneBalanceRevision[0] * 100 + m.sceneBalanceRevision[1], 607);
  EXPECT_EQ(m.sceneBalanceCommand, 2);
  EXPECT_STREQ(m.sceneBalanceCommandName, "neutral balance on, colour balance off");
  EXPECT_EQ(m.quarterTurns, 1);
  EXPECT_EQ(m.highestRung, 5);
  EXPECT_EQ(m.compressionClass, 1);
  EXPECT_STREQ(m.compressionClassName, "35 mm film, pictorial hard copy");
}

// One field changed at a time: what is then reported.
TEST(Metadata, FieldsNotRecordedOrOdd) {
  // `edit` changes a fresh full header and `holds` judges the record read from it; `what` names
  // the case in a failure message.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> edit;
    std::function<bool(const PcdMetadata&)> holds;
  };
  const Case cases[] = {
      {"scan time 0xFFFFFFFF", [](auto* b) { Put(b, 13, "\xFF\xFF\xFF\xFF"); },
       [](const PcdMetadata& m) { return !(m.recorded & kPcdHasScanTime) && m.scanTime == 0; }},
      {"modification time 0", [](auto* b) { Put(b, 17, std::string(4, '\0')); },
       [](const PcdMetadata& m) { return !(m.recorded & kPcdHasModifiedTime); }},
      {"medium 0xFF", [](auto* b) { (*b)[0x800 + 21] = 0xFF; },
       [](const PcdMetadata& m) {
         // An unrecorded medium is reported as 0, not as the raw 0xFF. Since 0 is also a real
         // medium, "colour negative", callers need the recorded bit to tell the two apart.
         return !(m.recorded & kPcdHasMedium) && m.medium == 0 && m.mediumName[0] == 0;
       }},
      {"medium 8", [](auto* b) { (*b)[0x800 + 21] = 8; },
       [](const PcdMetadata& m) {
         return m.medium == 8 && !strcmp(m.mediumName, "synthetic image");
       }},
      {"medium 9, the last the table names", [](auto* b) { (*b)[0x800 + 21] = 9; },
       [](const PcdMetadata& m) { return m.medium == 9 && !strcmp(m.mediumName, "chromogenic"); }},
      {"medium 10, the first past the table", [](auto* b) { (*b)[0x800 + 21] = 10; },
       [](const PcdMetadata& m) {
         // A number beyond the table still counts as recorded, and its name carries the number.
         return (m.recorded & kPcdHasMedium) && m.medium == 10 &&
                !strcmp(m.mediumName, "unknown (10)");
       }},
      {"medium 42", [](auto* b) { (*b)[0x800 + 21] = 42; },
       [](const PcdMetadata& m) {
         return (m.recorded & kPcdHasMedium) && m.medium == 42 &&
                !strcmp(m.mediumName, "unknown (42)");
       }},
      {"text all 0xFF", [](auto* b) { memset(&(*b)[0x800 + 42], 0xFF, 20); },
       [](const PcdMetadata& m) { return m.scannerVendor[0] == 0; }},
      {"text all NUL", [](auto* b) { memset(&(*b)[0x800 + 112], 0, 20); },
       [](const PcdMetadata& m) { return m.workstation[0] == 0; }},
      {"text padded both sides", [](auto* b) { Put(b, 22, "  A  B \xFF\xFF            "); },
       [](const PcdMetadata& m) { return !strcmp(m.productType, "A  B"); }},
      {"text ends at its first NUL", [](auto* b) { Put(b, 165, "Lab\0junk"); },
       [](const PcdMetadata& m) { return !strcmp(m.photofinisher, "Lab"); }},
      {"text outside printable ASCII",
       [](auto* b) {
         // Each unprintable byte becomes one '?', so the length is kept. The NUL is needed: these
         // eight bytes leave the final 'b' of "Photo Lab" behind them, and it must not show up in
         // the result.
         Put(b, 165,
             "M\xFC"
             "ller\x07\0");
       },
       [](const PcdMetadata& m) { return !strcmp(m.photofinisher, "M?ller?"); }},
      {"text with the bytes either side of printable ASCII",
       [](auto* b) { Put(b, 165, "A\x7F~B\x80 C\x1F\xFF D\x20\x19\xFE"); },
       [](const PcdMetadata& m) { return !strcmp(m.photofinisher, "A?~B? C?? D ??"); }},
      {"text filling its field", [](auto* b) { Put(b, 165, std::string(60, 'x')); },
       [](const PcdMetadata& m) { return strlen(m.photofinisher) == 60; }},
      {"pixel size not BCD", [](auto* b) { Put(b, 110, "\x1A\x00"); },
       [](const PcdMetadata& m) {
         // The low half of 0x1A is no decimal digit, so the whole value is dropped rather than
         // partly decoded.
         return !(m.recorded & kPcdHasPixelSize) && m.pixelSizeHundredthsUm == 0;
       }},
      {"pixel size 0xFFFF", [](auto* b) { Put(b, 110, "\xFF\xFF"); },
       [](const PcdMetadata& m) { return !(m.recorded & kPcdHasPixelSize); }},
      {"no scene balance data", [](auto* b) { Put(b, 225, std::string(3, '\0')); },
       [](const PcdMetadata& m) {
         // The film term's bytes still hold 123 here. Without the "SBA" letters at 225 it is not
         // reported.
         return m.sceneBalance == 0 && !(m.recorded & kPcdHasFilmTerm) && m.filmTerm == 0;
       }},
      {"film term 0xFFFF", [](auto* b) { Put(b, 325, "\xFF\xFF"); },
       [](const PcdMetadata& m) { return m.sceneBalance == 1 && !(m.recorded & kPcdHasFilmTerm); }},
      {"copyright not specified", [](auto* b) { (*b)[0x800 + 331] = 0xFF; },
       [](const PcdMetadata& m) {
         // 0xFF is a defined answer, "not specified", so the bit stays set. RIGHTS.TXT is still in
         // the bytes, but the name is given only for a restricted image.
         return (m.recorded & kPcdHasCopyright) && m.copyrightRestricted == 0 &&
                m.copyrightFile[0] == 0;
       }},
      {"copyright status undefined", [](auto* b) { (*b)[0x800 + 331] = 0x02; },
       [](const PcdMetadata& m) {
         // Unlike 0xFF, the value 2 has no meaning, so the bit is clear as well.
         return !(m.recorded & kPcdHasCopyright) && m.copyrightRestricted == 0 &&
                m.copyrightFile[0] == 0;
       }},
      {"fields all zero", [](auto* b) { memset(&(*b)[0x800 + 7], 0, 0x800 - 7); },
       [](const PcdMetadata& m) {
         // A zero medium byte can be a recorded medium, as in the real sample, but not when all
         // the fields are zero. Only the attribute byte counts here, as 0 is valid for it.
         return m.recorded == kPcdHasAttributes && m.mediumName[0] == 0 && m.productType[0] == 0 &&
                m.sceneBalance == 0 && m.characterSetName[0] == 0;
       }},
      {"fields after the version all zero, as some writers leave them",
       [](auto* b) {
         // Starts at 9 to spare the version's two bytes, which are then set to 6.0.
         memset(&(*b)[0x800 + 9], 0, 0x800 - 9);
         Put(b, 7, "\x06\x00");
       },
       [](const PcdMetadata& m) {
         // A zero attribute byte decodes to the lowest values: class 1 and rung 3.
         return m.recorded == (kPcdHasVersion | kPcdHasAttributes) && m.version[0] == 6 &&
                m.version[1] == 0 && m.compressionClass == 1 && m.highestRung == 3;
       }},
      {"file ends just after the fields", [](auto* b) { b->resize(0x800 + pcd::kPackInfoBytes); },
       [](const PcdMetadata& m) {
         // A file may end before the attribute byte and still read as kOk; only the facts from
         // that byte go missing.
         return m.copyrightRestricted == 1 && !(m.recorded & kPcdHasAttributes) &&
                m.compressionClassName[0] == 0;
       }},
      {"file ends at the attribute byte", [](auto* b) { b->resize(0xE02); },
       [](const PcdMetadata& m) { return !(m.recorded & kPcdHasAttributes); }},
      {"file ends just after the attribute byte",
       [](auto* b) {
         // A size of 0xE03 makes 0xE02 the last byte, the shortest file that still has attributes.
         b->resize(0xE03);
         (*b)[0xE02] = 0x6B;  // a quarter turn right, 16Base, class 4
       },
       [](const PcdMetadata& m) {
         // 0x6B is binary 0110 1011: low bits 3 for the turns, then 2 for rung 5, then 3 in bits 5
         // and 6 for class 4.
         return (m.recorded & kPcdHasAttributes) && m.quarterTurns == 3 && m.highestRung == 5 &&
                m.compressionClass == 4 &&
                !strcmp(m.compressionClassName, "text and graphics, high dynamic range");
       }},
      {"attribute byte: half turn, 4Base, class 2", [](auto* b) { (*b)[0xE02] = 0x26; },
       [](const PcdMetadata& m) {
         // 0x26 is binary 0010 0110: 2 turns, then 1 for rung 4, then 1 for class 2.
         return m.quarterTurns == 2 && m.highestRung == 4 && m.compressionClass == 2;
       }},
      {"version 0xFFFF, release and magnification 0.0",
       [](auto* b) { Put(b, 7, "\xFF\xFF\x00\x00\x00\x00"); },
       [](const PcdMetadata& m) {
         // Both 0xFFFF and 0.0 mean not recorded, and the parts read as 0 instead of 255.
         return !(m.recorded & (kPcdHasVersion | kPcdHasSoftwareRelease | kPcdHasMagnification)) &&
                m.version[0] == 0 && m.version[1] == 0;
       }},
      {"character set not recorded", [](auto* b) { (*b)[0x800 + 132] = 0xFF; },
       [](const PcdMetadata& m) {
         return !(m.recorded & kPcdHasCharacterSet) && m.characterSet == 0 &&
                m.characterSetName[0] == 0;
       }},
      {"character set 6, the last there is", [](auto* b) { (*b)[0x800 + 132] = 6; },
       [](const PcdMetadata& m) {
         return !strcmp(m.characterSetName, "characters beyond ISO 2022");
       }},
      {"character set 7", [](auto* b) { (*b)[0x800 + 132] = 7; },
       [](const PcdMetadata& m) {
         return m.characterSet == 7 && !strcmp(m.characterSetName, "unknown (7)");
       }},
      {"scene balance command 4", [](auto* b) { (*b)[0x800 + 230] = 4; },
       [](const PcdMetadata& m) {
         return (m.recorded & kPcdHasSceneBalanceFacts) && m.sceneBalanceCommand == 4 &&
                !strcmp(m.sceneBalanceCommandName, "unknown (4)");
       }},
      {"scene balance command 3 without the data",
       [](auto* b) {
         (*b)[0x800 + 230] = 3;
         // Clears only the "SBA" letters. The command byte keeps its 3, so the result shows that
         // the letters decide whether it is reported.
         Put(b, 225, std::string(3, '\0'));
       },
       [](const PcdMetadata& m) {
         return !(m.recorded & kPcdHasSceneBalanceFacts) && m.sceneBalanceCommand == 0 &&
                m.sceneBalanceCommandName[0] == 0;
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = FullHeader();
    c.edit(&bytes);
    PcdMetadata m;
    // Every edit must leave a header that reads as kOk. A failure here ends the test and skips the
    // later cases, whereas a failed `holds` lets the loop go on.
    ASSERT_EQ(Read(bytes, &m), Status::kOk) << c.what;
    EXPECT_TRUE(c.holds(m)) << c.what;
  }
}

TEST(Metadata, WhatIsNoHeaderIsRefused) {
  std::vector<uint8_t> cut = FullHeader();
  // One byte short of the smallest size accepted; the exact size passes in the test above.
  cut.resize(0x800 + pcd::kPackInfoBytes - 1);
  std::vector<uint8_t> wrong = FullHeader();
  // Spoils the last of the signature's seven characters, so a check of only the first six would be
  // caught.
  wrong[0x806] = 'X';
  std::vector<uint8_t> overview(0x4000, 0);
  memcpy(overview.data(), "PCD_OPA", 7);
  // kTruncated is expected only where the signature is intact. A file too short to hold the
  // signature is reported as not an image pack instead.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    Status status;
  } cases[] = {
      {"empty", {}, Status::kNotAnImagePac},
      {"shorter than the signature", std::vector<uint8_t>(0x806, 0), Status::kNotAnImagePac},
      {"wrong signature", wrong, Status::kNotAnImagePac},
      {"overview pack", overview, Status::kNotAnImagePac},
      {"cut inside the fields", cut, Status::kTruncated},
  };
  for (const auto& c : cases) {
    PcdMetadata m;
    // The fill makes a write visible: a successful read would set structBytes to the record's
    // size, while a refused one must leave the four 0xAB bytes.
    memset(&m, 0xAB, sizeof m);
    EXPECT_EQ(Read(c.bytes, &m), c.status) << c.what;
    EXPECT_EQ(m.structBytes, 0xABABABABu) << c.what << ": nothing written";
  }
}

// The one real Photo CD header we have (a 2001 film scan). Its maker,
// product and names are checked against the sample's own bytes rather than
// written out here.
TEST(Metadata, RealHeader) {
  const std::string path =
      std::string(PCDFILTER_SHARED_DIR) + "/samples/exiftool_PhotoCD_header.pcd";
  Status status;
  std::unique_ptr<pcd::ByteSource> source = pcd::OpenFileSource(path.c_str(), &status);
  if (!source) GTEST_SKIP() << path << " not found (set PCDFILTER_SHARED_DIR)";
  std::vector<uint8_t> raw(0x800 + pcd::kPackInfoBytes);
  ASSERT_EQ(source->ReadAt(0, raw.data(), raw.size()), raw.size());
  // The field's text up to its first NUL, without trailing blanks.
  auto text = [&raw](int offset, int n) {
    // Built with an explicit length, so the string may hold NULs; the next line cuts at the first
    // one, or keeps everything if there is none.
    std::string t(reinterpret_cast<const char*>(&raw[0x800 + offset]), n);
    t = t.substr(0, t.find('\0'));
    // For a text of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, which
    // yields an empty string.
    return t.substr(0, t.find_last_not_of(' ') + 1);
  };
  PcdMetadata m;
  ASSERT_EQ(pcd::ReadPackInfo(source.get(), &m), Status::kOk);
  // Its copyright status is 0xFF, "not specified".
  EXPECT_EQ(m.recorded & 0x3Fu, kPcdHasScanTime | kPcdHasModifiedTime | kPcdHasMedium |
                                    kPcdHasPixelSize | kPcdHasFilmTerm | kPcdHasCopyright);
  EXPECT_EQ(m.scanTime, 0x3B396F40u);  // 2001-06-27 05:29:36 UTC
  EXPECT_EQ(m.modifiedTime, 0x3B396F40u);
  EXPECT_EQ(m.medium, 0);
  EXPECT_STREQ(m.mediumName, "colour negative");
  EXPECT_STREQ(m.productType, "080/11 SPD 0100");
  // One side is a std::string, so this compares characters, not pointers.
  EXPECT_EQ(m.scannerVendor, text(42, 20));
  EXPECT_EQ(strlen(m.scannerVendor), 15u) << "blanks inside a field stay";
  EXPECT_EQ(m.scannerProduct, text(62, 16));
  // The name fills its 16-byte field with no NUL in the file, so the record needs room for a
  // terminator of its own. The fixed lengths also keep two empty strings from passing as equal.
  EXPECT_EQ(strlen(m.scannerProduct), 16u);
  EXPECT_STREQ(m.scannerFirmware, "4.17");
  EXPECT_STREQ(m.scannerFirmwareDate, "") << "blanks only";
  EXPECT_STREQ(m.scannerSerial, "436");
  EXPECT_EQ(m.pixelSizeHundredthsUm, 1148);
  EXPECT_EQ(m.workstation, text(112, 20));
  EXPECT_GT(strlen(m.workstation), 0u);
  EXPECT_EQ(m.photofinisher, text(165, 60));
  EXPECT_EQ(strlen(m.photofinisher), 25u) << "a byte after the NULs is not part of the name";
  EXPECT_EQ(m.sceneBalance, 1u);
  EXPECT_EQ(m.filmTerm, 72);
  EXPECT_EQ(m.copyrightRestricted, 0u);
  EXPECT_STREQ(m.copyrightFile, "");
  EXPECT_EQ(m.recorded & 0xFC0u, kPcdHasVersion | kPcdHasSoftwareRelease | kPcdHasMagnification |
                                     kPcdHasCharacterSet | kPcdHasSceneBalanceFacts |
                                     kPcdHasAttributes);
  EXPECT_EQ(m.version[0] * 100 + m.version[1], 6);  // 0.6
  EXPECT_EQ(m.softwareRelease[0] * 100 + m.softwareRelease[1], 761);
  EXPECT_EQ(m.magnification[0] * 100 + m.magnification[1], 100);
  EXPECT_EQ(m.characterSet, 3);
  EXPECT_EQ(m.sceneBalanceRevision[0] * 100 + m.sceneBalanceRevision[1], 607);
  // Command 0 is a real command with a name, so the zero here does not mean absent.
  EXPECT_EQ(m.sceneBalanceCommand, 0);
  EXPECT_STREQ(m.sceneBalanceCommandName, "neutral and colour balance on");
  EXPECT_EQ(m.quarterTurns, 1);  // attribute byte 0x09
  EXPECT_EQ(m.highestRung, 5);
  EXPECT_EQ(m.compressionClass, 1);
}

}  // namespace
