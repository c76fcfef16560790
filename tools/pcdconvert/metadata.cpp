#include "metadata.h"

#include <stdio.h>
#include <string.h>

namespace pcdconvert {

using imagewrite::Fact;
using imagewrite::IsoTime;
using imagewrite::SourceFacts;

namespace {

std::string Text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

std::string Join(const std::string& a, const std::string& b, const char* between) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + between + b;
}

Fact Words(const char* label, const char* key, const std::string& text) {
  return Fact{label, key, text, text.empty() ? "null" : JsonString(text)};
}

// A number of two parts, "0.6", "7.61"; "" when not recorded.
Fact TwoParts(const char* label, const char* key, bool recorded, const uint8_t (&parts)[2]) {
  if (!recorded) return Fact{label, key, "", "null"};
  const std::string text = std::to_string(parts[0]) + "." + std::to_string(parts[1]);
  return Fact{label, key, text, JsonString(text)};
}

// A code of the header's and its words: "95 characters of ISO 646 (3)",
// {"code":3,"name":"..."}.
Fact Coded(const char* label, const char* key, bool recorded, int32_t code, const char* name,
           size_t size) {
  if (!recorded) return Fact{label, key, "", "null"};
  const std::string words = Text(name, size);
  return Fact{label, key, words + " (" + std::to_string(code) + ")",
              "{\"code\":" + std::to_string(code) + ",\"name\":" + JsonString(words) + "}"};
}

Fact Time(const char* label, const char* key, bool recorded, uint32_t seconds) {
  if (!recorded) return Fact{label, key, "", "null"};
  return Fact{label, key, IsoTime(seconds), JsonString(IsoTime(seconds))};
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::vector<Fact> DescribeMetadata(const PcdMetadata& m) {
  std::vector<Fact> facts;
  facts.push_back(
      TwoParts("Format version", "version", (m.recorded & kPcdHasVersion) != 0, m.version));
  facts.push_back(TwoParts("Software release", "softwareRelease",
                           (m.recorded & kPcdHasSoftwareRelease) != 0, m.softwareRelease));
  facts.push_back(TwoParts("Magnification", "magnification",
                           (m.recorded & kPcdHasMagnification) != 0, m.magnification));
  facts.push_back(Time("Scanned", "scanTime", (m.recorded & kPcdHasScanTime) != 0, m.scanTime));
  facts.push_back(
      Time("Modified", "modifiedTime", (m.recorded & kPcdHasModifiedTime) != 0, m.modifiedTime));
  facts.push_back(Words(
      "Medium", "medium",
      (m.recorded & kPcdHasMedium) != 0 ? Text(m.mediumName, sizeof m.mediumName) : std::string()));
  facts.push_back(Words("Product type", "productType", Text(m.productType, sizeof m.productType)));

  const std::string vendor = Text(m.scannerVendor, sizeof m.scannerVendor);
  const std::string product = Text(m.scannerProduct, sizeof m.scannerProduct);
  const std::string firmware = Text(m.scannerFirmware, sizeof m.scannerFirmware);
  const std::string firmwareDate = Text(m.scannerFirmwareDate, sizeof m.scannerFirmwareDate);
  const std::string serial = Text(m.scannerSerial, sizeof m.scannerSerial);
  std::string scanner = Join(vendor, product, " ");
  if (!firmware.empty()) scanner = Join(scanner, "firmware " + firmware, ", ");
  if (!firmwareDate.empty()) scanner = Join(scanner, "of " + firmwareDate, " ");
  if (!serial.empty()) scanner = Join(scanner, "serial number " + serial, ", ");
  Fact scannerFact = Words("Scanner", "scanner", scanner);
  if (!scanner.empty()) {
    scannerFact.json = "{\"vendor\":" + JsonString(vendor) + ",\"product\":" + JsonString(product) +
                       ",\"firmware\":" + JsonString(firmware) +
                       ",\"firmwareDate\":" + JsonString(firmwareDate) +
                       ",\"serialNumber\":" + JsonString(serial) + "}";
  }
  facts.push_back(scannerFact);

  if ((m.recorded & kPcdHasPixelSize) != 0) {
    char size[32];
    snprintf(size, sizeof size, "%d.%02d", m.pixelSizeHundredthsUm / 100,
             m.pixelSizeHundredthsUm % 100);
    facts.push_back(
        Fact{"Scanner pixel size", "scannerPixelSizeUm", std::string(size) + " micrometres", size});
  } else {
    facts.push_back(Fact{"Scanner pixel size", "scannerPixelSizeUm", "", "null"});
  }
  facts.push_back(Words("Workstation", "workstation", Text(m.workstation, sizeof m.workstation)));
  facts.push_back(
      Words("Photofinisher", "photofinisher", Text(m.photofinisher, sizeof m.photofinisher)));
  facts.push_back(Coded("Character set", "photofinisherCharacterSet",
                        (m.recorded & kPcdHasCharacterSet) != 0, m.characterSet, m.characterSetName,
                        sizeof m.characterSetName));
  if ((m.recorded & kPcdHasSceneBalanceFacts) != 0) {
    const std::string revision =
        std::to_string(m.sceneBalanceRevision[0]) + "." + std::to_string(m.sceneBalanceRevision[1]);
    const std::string command = Text(m.sceneBalanceCommandName, sizeof m.sceneBalanceCommandName);
    facts.push_back(Fact{"Scene balance", "sceneBalance",
                         "revision " + revision + ", " + command + " (command " +
                             std::to_string(m.sceneBalanceCommand) + ")",
                         "{\"revision\":" + JsonString(revision) +
                             ",\"command\":" + std::to_string(m.sceneBalanceCommand) +
                             ",\"commandName\":" + JsonString(command) + "}"});
  } else {
    facts.push_back(Fact{"Scene balance", "sceneBalance", "", "null"});
  }
  if ((m.recorded & kPcdHasFilmTerm) != 0) {
    facts.push_back(Fact{
        "Film term", "filmTerm",
        std::to_string(m.filmTerm) + (m.sceneBalance != 0 ? " (scene balance data present)" : ""),
        std::to_string(m.filmTerm)});
  } else {
    facts.push_back(Fact{"Film term", "filmTerm", "", "null"});
  }
  if ((m.recorded & kPcdHasCopyright) != 0) {
    const std::string file = Text(m.copyrightFile, sizeof m.copyrightFile);
    const std::string text = m.copyrightRestricted != 0
                                 ? "restrictions apply" + (file.empty() ? "" : ", see " + file)
                                 : "not specified";
    facts.push_back(Words("Copyright", "copyright", text));
  } else {
    facts.push_back(Fact{"Copyright", "copyright", "", "null"});
  }
  facts.push_back(Coded("Compression class", "compressionClass",
                        (m.recorded & kPcdHasAttributes) != 0, m.compressionClass,
                        m.compressionClassName, sizeof m.compressionClassName));
  return facts;
}

SourceFacts GatherFacts(const std::string& fileName, const PcdMetadata* metadata) {
  SourceFacts facts;
  facts.fileName = fileName;
  if (metadata == nullptr) return facts;
  for (const Fact& fact : DescribeMetadata(*metadata)) {
    if (!fact.text.empty()) facts.fields.push_back(fact);
  }
  facts.hasScanTime = (metadata->recorded & kPcdHasScanTime) != 0;
  facts.scanTime = metadata->scanTime;
  facts.hasModifiedTime = (metadata->recorded & kPcdHasModifiedTime) != 0;
  facts.modifiedTime = metadata->modifiedTime;
  facts.scannerVendor = Text(metadata->scannerVendor, sizeof metadata->scannerVendor);
  facts.scannerProduct = Text(metadata->scannerProduct, sizeof metadata->scannerProduct);
  for (const Fact& fact : facts.fields) {
    // A notice for the outputs' copyright fields only when there is one.
    if (strcmp(fact.key, "copyright") == 0 && metadata->copyrightRestricted != 0) {
      facts.copyright = fact.text;
    }
  }
  return facts;
}

}  // namespace pcdconvert
