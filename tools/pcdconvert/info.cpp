// pcdconvert info: what files hold, in a user's words, as JSON or as CSV.
// Each entry is described once (Describe), into a record every form is
// printed from.
#include "info.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "console.h"
#include "file_names.h"
#include "image_pac.h"
#include "metadata.h"
#include "read64.h"
#include "tarnkern/tarnkern.h"

namespace pcdconvert {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// BitmapDesc.colorOrder on entry: the loader decides.
constexpr int32_t kColorOrderLoaderDefault = -1;

// The damage check reads every row and keeps none.
int32_t FLT_CDECL DiscardRow(ImageInfo*, BitmapDesc*, const uint8_t*, int32_t, int32_t, int32_t,
                             uint32_t) {
  return FLT_SUCCESS;
}

// Which way the picture is turned to stand upright.
struct Orientation {
  const char* shape = nullptr;      // "landscape", "portrait"; null when not known
  const char* turn = nullptr;       // "none", "quarter", "half"
  const char* direction = nullptr;  // a quarter turn's: "clockwise", "counter-clockwise"
  std::string words;
};

// What is known of one entry.
struct Described {
  std::string name;
  std::string error;    // why it cannot be described, or its pixels read; "" when they can
  std::string skipped;  // a file found in a folder that holds no image: why
  bool sized = false;   // the module describes it: the fields below hold
  int32_t held[kPcdRungCount] = {};
  int32_t largest = -1;
  ImageInfo info = {};
  bool read = false;  // its pixels were read through
  // Its extension, when the library describes it; held64: a conversion
  // reads 64Base, and writes convertWidth x convertHeight.
  bool described64 = false;
  bool held64 = false;
  Pcd64BaseInfo extension = {};
  int32_t convertWidth = 0;
  int32_t convertHeight = 0;
  Damage damage;
  std::string damageWords;
  bool hasCurve = false;
  PcdHighlights curve = {};
  bool hasMetadata = false;
  PcdMetadata metadata = {};
  Orientation orientation;
};

const char* DirectionOf(int32_t quarterTurns) {
  return quarterTurns == 1 ? "counter-clockwise" : quarterTurns == 3 ? "clockwise" : nullptr;
}

// From what the module describes (the picture as loaded) and, for the
// direction of a quarter turn, the header's turn; from the header alone
// when the module describes nothing.
Orientation OrientationOf(const Described& d) {
  Orientation o;
  const bool header = d.hasMetadata && (d.metadata.recorded & kPcdHasAttributes) != 0;
  const int32_t turns = header ? d.metadata.quarterTurns : -1;
  if (d.sized) {
    const bool portrait = d.info.height > d.info.width;
    o.shape = portrait ? "portrait" : "landscape";
    if (d.info.rowOrigin != ROW_ORIGIN_BOTTOM) {
      o.turn = "none";
      o.words = std::string(o.shape) + ", as stored";
      return o;
    }
    // Only a turned image loads whole; a turn that exchanges the sides
    // gives a portrait from a landscape scan.
    if (!portrait) {
      o.turn = "half";
      o.words = "landscape: stored upside down, turned a half turn to stand upright";
      return o;
    }
    o.turn = "quarter";
    o.direction = DirectionOf(turns);
    o.words = o.direction != nullptr ? std::string(
                                           "portrait: stored on its side, turned 90 "
                                           "degrees ") +
                                           o.direction + " to stand upright"
                                     : "portrait: stored on its side, turned upright";
    return o;
  }
  if (!header) return o;
  // What the header asks for.
  o.shape = turns % 2 == 1 ? "portrait" : "landscape";
  o.turn = turns == 0 ? "none" : turns == 2 ? "half" : "quarter";
  o.direction = DirectionOf(turns);
  if (turns == 0) {
    o.words = "landscape, as stored (by the header)";
  } else if (turns == 2) {
    o.words = "landscape: stored upside down, to be turned a half turn (by the header)";
  } else {
    o.words = std::string("portrait: stored on its side, to be turned 90 degrees ") + o.direction +
              " (by the header)";
  }
  return o;
}

// The module's and the library's words for a refusal in a call made after
// `mark`, and what the host sees of the file.
std::string RefusalOf(const FilterModule& module, const ListEntry& entry, uint32_t mark,
                      InputTrouble* trouble) {
  *trouble = InputTrouble::kNone;
  if (!entry.path.empty()) return RefusalWords(module, mark, entry.path, trouble);
  PcdRefusal refusal;
  if (LibraryRefusal(module, mark, &refusal)) return refusal.reason;
  return "the module refuses it";
}

// Reads the image fltInfo has described into `info` through fltLoad
// without keeping it, so that the library's damage report covers the rows a
// conversion would read.
int32_t ReadThrough(const FilterModule& module, const ListEntry& entry, const std::string& file,
                    ImageInfo* info) {
  TkBitmap bitmap = {};
  bitmap.width = info->width;
  bitmap.height = info->height;
  bitmap.bitsPerPixel = info->bitsPerPixel;
  bitmap.flags = BITMAP_FLAG_INITIALISED;  // no storage: the rows are not kept
  bitmap.colorOrder = kColorOrderLoaderDefault;
  LoadRequest request = {};
  request.fileName = file.c_str();
  request.bitmap = AsBitmapDesc(&bitmap);
  request.rowCallback = DiscardRow;
  request.info = info;
  if (entry.beforeOpen) entry.beforeOpen();
  const int32_t result = module.load(&request);
  if (bitmap.colorCount > 0 && bitmap.palette != 0) TkFreePalette(bitmap.palette);
  return result;
}

Described DescribeEntry(const FilterModule& module, const ListEntry& entry, int32_t highlights) {
  Described d;
  d.name = entry.name;
  if (!entry.error.empty()) {
    d.error = entry.error;
    return d;
  }
  std::string file = entry.moduleName;
  if (!entry.path.empty()) {
    std::string error;
    std::string words;
    if (!NameForModule(entry.path, &file, &error)) {
      d.error = DiagnoseInput(entry.path, &words) == InputTrouble::kMissing
                    ? "cannot read: " + words
                    : "cannot be read through the filter module: " + error;
      return d;
    }
  }
  // Before each call that opens the file through the module.
  auto arrange = [&entry] {
    if (entry.beforeOpen) entry.beforeOpen();
  };

  // The header first: it is shown whether or not the pixels can be read.
  d.metadata.structBytes = sizeof d.metadata;
  arrange();
  d.hasMetadata = module.readMetadata != nullptr &&
                  PcdSucceeded(module.readMetadata(file.c_str(), &d.metadata));

  uint32_t mark = RefusalMark(module);
  arrange();
  const int32_t res = HeldRungs(module, file, d.held);
  if (res != FLT_SUCCESS) {
    InputTrouble trouble;
    const std::string words = RefusalOf(module, entry, mark, &trouble);
    if (entry.inFolder && IsNotAnImage(trouble)) {
      d.skipped = words;
    } else {
      d.error = "cannot read: " + words + ": " + ResultName(res);
    }
    d.orientation = OrientationOf(d);
    return d;
  }
  DimensionPair pairs[kPcdRungCount] = {};
  int32_t count = 0;
  EnumDimRequest enumRequest = {file.c_str(), pairs, &count};
  arrange();
  const int32_t enumResult = module.enumDimensions(&enumRequest);
  int32_t heldCount = 0;
  for (int32_t j = 0; j < kPcdRungCount; ++j) heldCount += d.held[j] ? 1 : 0;
  d.largest = LargestRung(d.held);
  if (enumResult != FLT_SUCCESS || count != heldCount) {
    d.error = "the module lists " + std::to_string(count) + " sizes but holds " +
              std::to_string(heldCount) + ": " + ResultName(enumResult);
  } else if (d.largest < 0) {
    d.error = "the module reports no size in this file";
  }
  if (!d.error.empty()) {
    d.orientation = OrientationOf(d);
    return d;
  }

  mark = RefusalMark(module);
  arrange();
  int32_t readResult = Describe(module, file, d.largest, &d.info);
  d.sized = readResult == FLT_SUCCESS;
  if (d.sized) readResult = ReadThrough(module, entry, file, &d.info);
  d.damage = ReadDamage(module, true);
  d.convertWidth = d.info.width;
  d.convertHeight = d.info.height;
  // With an extension beside it, a conversion reads 64Base: the damage is
  // what that read finds.
  if (d.sized) {
    arrange();
    d.described64 = Describe64Base(module, file, &d.extension);
  }
  d.held64 = d.described64 && d.extension.held != 0 && readResult == FLT_SUCCESS;
  std::string read64Error;
  if (d.held64) {
    Pcd64BasePicture picture;
    arrange();
    if (ReadThrough64Base(module, file, &picture, &read64Error)) {
      d.damage = ReadDamage(module, true);
    } else {
      readResult = FLT_ERR_FILE_READ;
    }
    const bool landscape = d.info.width > d.info.height;
    d.convertWidth = landscape ? kPcd64BaseWidth : kPcd64BaseHeight;
    d.convertHeight = landscape ? kPcd64BaseHeight : kPcd64BaseWidth;
  }
  d.read = readResult == FLT_SUCCESS;
  if (!read64Error.empty()) {
    d.damageWords = "64Base cannot be read: " + read64Error;
    d.error = d.damageWords;
  } else if (!d.read) {
    InputTrouble trouble;
    d.damageWords = "the image cannot be read: " + RefusalOf(module, entry, mark, &trouble) + ": " +
                    ResultName(readResult);
    d.error = d.damageWords;
  } else if (!d.damage.known) {
    d.damageWords = "not known (this PCDLIB32.dll does not report it)";
  } else if (!d.damage.words.empty()) {
    d.damageWords = d.damage.words;
  } else {
    d.damageWords = "none found";
  }
  // An extension that is there but cannot be read leaves 64Base out.
  if (d.read && d.described64 && d.extension.descriptorBytes != 0 && d.extension.held == 0) {
    d.damageWords = d.damage.words.empty() ? std::string(d.extension.problem)
                                           : d.damage.words + "; " + d.extension.problem;
    d.damage.damaged = true;
  }
  d.orientation = OrientationOf(d);

  d.curve.structBytes = sizeof d.curve;
  if (d.read && module.readHighlights != nullptr) {
    arrange();
    d.hasCurve = PcdSucceeded(module.readHighlights(file.c_str(), highlights, &d.curve));
  }
  return d;
}

// --- what is said of it --------------------------------------------------

// A level in sixteenths, to one decimal: "224.6", "255".
std::string Level(int32_t sixteenths) {
  const int32_t tenths = (sixteenths * 10 + 8) / 16;
  return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "");
}

// What the rendering does with the file, in words: its highlights' reach
// (the robust peak as a neutral Y) and the curve they get.
std::string HighlightWords(const PcdHighlights& h) {
  const std::string reach = "up to Y " + std::to_string(h.peakLuma) +
                            (h.peak16 >= 5542 ? " (the top of the stored range)" : "");
  switch (h.highlights) {
    case kPcdHighlightsAuto:
      if (h.shoulder == 0) return "auto: " + reach + ", rendered as clip (nothing passes white)";
      return "auto: " + reach + ", shoulder from " + Level(h.knee16) + ", white at Y " +
             std::to_string(h.peakLuma);
    case kPcdHighlightsRolloff:
      return "rolloff: " + reach + ", shoulder from " + Level(h.knee16) + ", white only at Y 255";
    default: break;
  }
  return "clip: " + reach + ", flat white from Y 188";
}

std::string HighlightJson(const PcdHighlights& h) {
  const char* names[] = {"clip", "rolloff", "auto"};
  const int32_t code = h.highlights >= 1 && h.highlights <= 3 ? h.highlights : 1;
  return std::string("{\"rendering\":") + JsonString(names[code - 1]) +
         ",\"shoulder\":" + (h.shoulder != 0 ? "true" : "false") +
         ",\"peakY\":" + std::to_string(h.peakLuma) + ",\"peakLevel\":" + Level(h.peak16) +
         ",\"kneeLevel\":" + (h.shoulder != 0 ? Level(h.knee16) : std::string("null")) +
         ",\"whiteLevel\":" + Level(h.white16) + "}";
}

// "5.8 MB" (10^6 bytes), "12 KB", "100 bytes".
std::string Bytes(uint32_t n) {
  if (n >= 1000000) {
    return std::to_string(n / 1000000) + "." + std::to_string(n / 100000 % 10) + " MB";
  }
  if (n >= 1000) return std::to_string((n + 500) / 1000) + " KB";
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// The extension's lines of info: where, its layers, its files.
void ExtensionLines(const Pcd64BaseInfo& e, std::vector<std::pair<const char*, std::string>>* out) {
  if (e.descriptorBytes == 0) {
    out->push_back({"64Base", std::string("none beside it (") + e.descriptor + " is not there)"});
    return;
  }
  uint64_t total = e.descriptorBytes;
  for (int32_t k = 0; k < e.fileCount && k < kPcdExtensionMaxFiles; ++k) total += e.file[k].bytes;
  std::string where = std::string(e.descriptor) + ", " + std::to_string(e.layers) +
                      (e.layers == 1 ? " layer, " : " layers, ") + std::to_string(e.fileCount) +
                      (e.fileCount == 1 ? " file, " : " files, ") +
                      Bytes(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
  if (e.held == 0) where += "; " + std::string(e.problem);
  out->push_back({"64Base", where});
  static const char* const kLayer[kPcdExtensionMaxLayers] = {"luma", "C1", "C2"};
  std::string layers;
  for (int32_t i = 0; i < e.layers && i < kPcdExtensionMaxLayers; ++i) {
    const Pcd64BaseLayer& l = e.layer[i];
    layers += (layers.empty() ? "" : ", ") + std::string(kLayer[i]) + " " +
              Size(l.width, l.height) + " in " + std::to_string(l.records) + " records of " +
              std::to_string(l.sequenceLength);
    if (l.columnOffset != 0) layers += " from column " + std::to_string(l.columnOffset);
  }
  if (!layers.empty()) out->push_back({"Layers", layers});
  std::string files;
  for (int32_t k = 0; k < e.fileCount && k < kPcdExtensionMaxFiles; ++k) {
    const Pcd64BaseFile& f = e.file[k];
    std::string about = std::string(f.name) + " ";
    if (f.present == 0) {
      about += "missing";
    } else {
      about += Bytes(f.bytes);
      if ((e.filesCut & (1u << k)) != 0) about += " of " + Bytes(f.listedBytes) + ", cut short";
    }
    files += (files.empty() ? "" : ", ") + about + " (" + std::to_string(f.records) + " records)";
  }
  if (!files.empty()) out->push_back({"Files", files});
}

std::string ExtensionJson(const Pcd64BaseInfo& e) {
  std::string out = std::string("{\"held\":") + (e.held != 0 ? "true" : "false") +
                    ",\"descriptor\":" + JsonString(e.descriptor) +
                    ",\"found\":" + (e.descriptorBytes != 0 ? "true" : "false") +
                    ",\"problem\":" + JsonString(e.problem) + ",\"layers\":[";
  for (int32_t i = 0; i < e.layers && i < kPcdExtensionMaxLayers; ++i) {
    const Pcd64BaseLayer& l = e.layer[i];
    out += std::string(i > 0 ? "," : "") + "{\"width\":" + std::to_string(l.width) +
           ",\"height\":" + std::to_string(l.height) +
           ",\"columnOffset\":" + std::to_string(l.columnOffset) +
           ",\"recordLength\":" + std::to_string(l.sequenceLength) +
           ",\"records\":" + std::to_string(l.records) + "}";
  }
  out += "],\"files\":[";
  for (int32_t k = 0; k < e.fileCount && k < kPcdExtensionMaxFiles; ++k) {
    const Pcd64BaseFile& f = e.file[k];
    out += std::string(k > 0 ? "," : "") + "{\"name\":" + JsonString(f.name) +
           ",\"bytes\":" + std::to_string(f.bytes) +
           ",\"listedBytes\":" + std::to_string(f.listedBytes) +
           ",\"present\":" + (f.present != 0 ? "true" : "false") +
           ",\"cut\":" + ((e.filesCut & (1u << k)) != 0 ? "true" : "false") +
           ",\"records\":" + std::to_string(f.records) + "}";
  }
  return out + "],\"pointersPastFile\":" + std::to_string(e.pointersPastFile) + "}";
}

// The size of rung `rung` the way the picture stands, exchanged for a
// portrait.
bool Exchanged(const Described& d) {
  return d.orientation.shape != nullptr && d.orientation.shape[0] == 'p';
}
int32_t UprightWidth(const Described& d, int32_t rung) {
  return Exchanged(d) ? PcdRungHeight(rung) : PcdRungWidth(rung);
}
int32_t UprightHeight(const Described& d, int32_t rung) {
  return Exchanged(d) ? PcdRungWidth(rung) : PcdRungHeight(rung);
}

const char* const kLevelNames[] = {"Base/64", "Base/16", "Base/4", "Base", "4Base", "16Base"};

// The largest size the header's attribute byte claims, the way the picture
// stands: "2048 x 3072 (16Base)"; "" when the header does not say.
bool HasLargestClaimed(const Described& d) {
  return d.hasMetadata && (d.metadata.recorded & kPcdHasAttributes) != 0 &&
         d.metadata.highestRung >= 0 && d.metadata.highestRung < kPcdRungCount;
}
std::string LargestClaimedWords(const Described& d) {
  if (!HasLargestClaimed(d)) return "";
  const int32_t rung = d.metadata.highestRung;
  return Size(UprightWidth(d, rung), UprightHeight(d, rung)) + " (" + kLevelNames[rung] + ")";
}
std::string LargestClaimedJson(const Described& d) {
  if (!HasLargestClaimed(d)) return "null";
  const int32_t rung = d.metadata.highestRung;
  return "{\"resolution\":" + std::to_string(rung) +
         ",\"width\":" + std::to_string(UprightWidth(d, rung)) +
         ",\"height\":" + std::to_string(UprightHeight(d, rung)) + "}";
}

std::string OrNull(const char* text) { return text != nullptr ? JsonString(text) : "null"; }

std::string Json(const Described& d) {
  std::string out = "{\"file\":" + JsonString(d.name);
  if (!d.skipped.empty()) return out + ",\"skipped\":" + JsonString(d.skipped) + "}";
  out += ",\"error\":" + (d.error.empty() ? std::string("null") : JsonString(d.error));
  if (!d.sized && !d.hasMetadata) return out + "}";
  out += ",\"sizes\":";
  if (d.largest >= 0) {
    out += "[";
    bool first = true;
    for (int32_t j = 0; j < kPcdRungCount; ++j) {
      if (!d.held[j]) continue;
      out += std::string(first ? "" : ",") + "{\"resolution\":" + std::to_string(j) +
             ",\"width\":" + std::to_string(UprightWidth(d, j)) +
             ",\"height\":" + std::to_string(UprightHeight(d, j)) + "}";
      first = false;
    }
    if (d.held64) {
      out += std::string(first ? "" : ",") +
             "{\"resolution\":" + std::to_string(k64BaseResolution) +
             ",\"width\":" + std::to_string(d.convertWidth) +
             ",\"height\":" + std::to_string(d.convertHeight) + "}";
    }
    out += "]";
  } else {
    out += "null";
  }
  out += ",\"convert\":";
  if (d.sized) {
    out += "{\"resolution\":" + std::to_string(d.held64 ? k64BaseResolution : d.largest) +
           ",\"width\":" + std::to_string(d.convertWidth) +
           ",\"height\":" + std::to_string(d.convertHeight) +
           ",\"bitsPerPixel\":" + std::to_string(d.info.bitsPerPixel) + "}";
  } else {
    out += "null";
  }
  out += ",\"orientation\":" + OrNull(d.orientation.shape) +
         ",\"turned\":" + OrNull(d.orientation.turn) +
         ",\"direction\":" + OrNull(d.orientation.direction) +
         ",\"largestClaimed\":" + LargestClaimedJson(d) + ",\"damage\":";
  if (d.sized) {
    out += std::string("{\"known\":") + (d.damage.known && d.read ? "true" : "false") +
           ",\"damaged\":" + (d.damage.damaged || !d.read ? "true" : "false") +
           ",\"details\":" + JsonString(d.damage.known || !d.read ? d.damageWords : "") + "}";
  } else {
    out += "null";
  }
  out += ",\"extension\":" + (d.described64 ? ExtensionJson(d.extension) : std::string("null")) +
         ",\"highlights\":" + (d.hasCurve ? HighlightJson(d.curve) : std::string("null")) +
         ",\"metadata\":";
  if (d.hasMetadata) {
    out += "{";
    bool first = true;
    for (const imagewrite::Fact& fact : DescribeMetadata(d.metadata)) {
      out += std::string(first ? "" : ",") + JsonString(fact.key) + ":" + fact.json;
      first = false;
    }
    out += "}";
  } else {
    out += "null";
  }
  return out + "}";
}

std::vector<std::string> TextLines(const Described& d) {
  auto line = [](const char* label, const std::string& value) {
    std::string text = std::string("  ") + label + (label[0] != '\0' ? ":" : "");
    text.resize(23, ' ');
    return text + value;
  };
  std::vector<std::string> lines;
  lines.push_back(d.name + (d.sized ? ": Photo CD Image Pac"
                                    : ": the header of a Photo CD Image Pac whose image cannot "
                                      "be read"));
  if (!d.sized) {
    lines.push_back(line("Refused", d.error));
  } else {
    std::string sizes;
    std::string numbers;
    for (int32_t j = 0; j < kPcdRungCount; ++j) {
      if (!d.held[j]) continue;
      sizes += (sizes.empty() ? "" : ", ") + Size(UprightWidth(d, j), UprightHeight(d, j));
      numbers += (numbers.empty() ? "" : ", ") + std::to_string(j);
    }
    if (d.held64) {
      sizes += ", " + Size(d.convertWidth, d.convertHeight);
      numbers += ", " + std::to_string(k64BaseResolution);
    }
    lines.push_back(line("Sizes", sizes));
    lines.push_back(line("", "(--resolution " + numbers + ", in this order)"));
    lines.push_back(
        line("Converts to", Size(d.convertWidth, d.convertHeight) + ", " +
                                (d.info.bitsPerPixel == 24 ? "24-bit colour" : "8-bit") +
                                " (the largest size it holds)"));
    if (d.described64) {
      std::vector<std::pair<const char*, std::string>> parts;
      ExtensionLines(d.extension, &parts);
      for (const auto& part : parts) lines.push_back(line(part.first, part.second));
    }
  }
  if (d.orientation.shape != nullptr) lines.push_back(line("Orientation", d.orientation.words));
  if (d.sized) lines.push_back(line("Damage", d.damageWords));
  if (d.hasCurve) {
    lines.push_back(line("Highlights", HighlightWords(d.curve)));
  } else if (d.read) {
    lines.push_back(line("Highlights", "not known (this PCDLIB32.dll does not report them)"));
  }
  if (d.hasMetadata) {
    for (const imagewrite::Fact& fact : DescribeMetadata(d.metadata)) {
      lines.push_back(line(fact.label, fact.text.empty() ? "not recorded" : fact.text));
    }
    if (HasLargestClaimed(d)) lines.push_back(line("Largest claimed", LargestClaimedWords(d)));
  } else {
    lines.push_back(line("Header", "not available (this PCDLIB32.dll does not report it)"));
  }
  return lines;
}

// --- CSV --------------------------------------------------------------------

// A field as CSV has it: in quotes, with its quotes doubled, when it holds
// a separator, a quote or a line end.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The columns, the first row: the entry's own, then the header's fields by
// their JSON names.
const char* const kCsvColumns[] = {
    "file",        "error",  "skipped",   "sizes",   "width",  "height",    "bitsPerPixel",
    "orientation", "turned", "direction", "damaged", "damage", "extension", "highlights"};

std::string CsvHeader() {
  std::string out;
  for (const char* column : kCsvColumns) out += std::string(out.empty() ? "" : ",") + column;
  PcdMetadata none = {};
  for (const imagewrite::Fact& fact : DescribeMetadata(none)) out += std::string(",") + fact.key;
  return out + ",largestClaimed";
}

std::string CsvRow(const Described& d) {
  std::vector<std::string> fields;
  fields.push_back(d.name);
  fields.push_back(d.error);
  fields.push_back(d.skipped);
  std::string sizes;
  for (int32_t j = 0; d.largest >= 0 && j < kPcdRungCount; ++j) {
    if (!d.held[j]) continue;
    sizes += (sizes.empty() ? "" : " ") + std::to_string(UprightWidth(d, j)) + "x" +
             std::to_string(UprightHeight(d, j));
  }
  if (d.held64) {
    sizes += " " + std::to_string(d.convertWidth) + "x" + std::to_string(d.convertHeight);
  }
  fields.push_back(sizes);
  fields.push_back(d.sized ? std::to_string(d.convertWidth) : "");
  fields.push_back(d.sized ? std::to_string(d.convertHeight) : "");
  fields.push_back(d.sized ? std::to_string(d.info.bitsPerPixel) : "");
  fields.push_back(d.orientation.shape != nullptr ? d.orientation.shape : "");
  fields.push_back(d.orientation.turn != nullptr ? d.orientation.turn : "");
  fields.push_back(d.orientation.direction != nullptr ? d.orientation.direction : "");
  fields.push_back(!d.sized ? "" : d.damage.damaged || !d.read ? "yes" : "no");
  fields.push_back(d.sized ? d.damageWords : "");
  std::vector<std::pair<const char*, std::string>> extension;
  if (d.described64) ExtensionLines(d.extension, &extension);
  fields.push_back(extension.empty() ? "" : extension[0].second);
  fields.push_back(d.hasCurve ? HighlightWords(d.curve) : "");
  PcdMetadata none = {};
  for (const imagewrite::Fact& fact : DescribeMetadata(d.hasMetadata ? d.metadata : none)) {
    fields.push_back(fact.text);
  }
  fields.push_back(LargestClaimedWords(d));
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) out += (i == 0 ? "" : ",") + CsvField(fields[i]);
  return out;
}

}  // namespace

std::vector<ListEntry> ListEntries(const std::vector<std::wstring>& operands) {
  std::vector<std::wstring> names;
  std::vector<ListEntry> troubles;
  SearchedFolders searched;
  for (const std::wstring& operand : operands) {
    if (KindOfPath(operand) != PathKind::kFolder) {
      names.push_back(operand);
      continue;
    }
    std::vector<SearchTrouble> found;
    const size_t before = names.size();
    FindImagePacs(operand, &searched, &names, &found);
    for (const SearchTrouble& trouble : found) {
      ListEntry entry;
      entry.name = trouble.name;
      entry.error = trouble.words;
      troubles.push_back(entry);
    }
    if (names.size() == before && found.empty()) {
      ListEntry entry;
      entry.name = Utf8FromWide(operand);
      entry.error = "no Image Pac (*.pcd) found in this folder";
      troubles.push_back(entry);
    }
  }
  std::vector<ListEntry> entries;
  for (const std::wstring& name : OnePerFile(names)) {
    ListEntry entry;
    entry.name = Utf8FromWide(name);
    entry.path = name;
    entry.inFolder = std::find(operands.begin(), operands.end(), name) == operands.end();
    entries.push_back(entry);
  }
  entries.insert(entries.end(), troubles.begin(), troubles.end());
  return entries;
}

int Info(const FilterModule& module, const std::vector<ListEntry>& entries, InfoForm form,
         int32_t highlights) {
  int status = kExitSuccess;
  if (form == InfoForm::kCsv) PrintOut(CsvHeader());
  bool firstBlock = true;
  for (const ListEntry& entry : entries) {
    const Described d = DescribeEntry(module, entry, highlights);
    const bool failed = !d.error.empty();
    if (failed) status = kExitFailure;
    // Every trouble has its line on standard error; what can be said of
    // the file goes to standard output.
    if (!d.skipped.empty()) {
      PrintErr(d.name + ": skipped: " + d.skipped);
    } else if (failed) {
      PrintErr(d.name + ": " + d.error);
    }
    switch (form) {
      case InfoForm::kJson: PrintOut(Json(d)); break;
      case InfoForm::kCsv: PrintOut(CsvRow(d)); break;
      case InfoForm::kText:
        if (!d.sized && !d.hasMetadata) break;
        if (!firstBlock) PrintOut("");
        firstBlock = false;
        for (const std::string& text : TextLines(d)) PrintOut(text);
        break;
    }
  }
  return status;
}

}  // namespace pcdconvert
