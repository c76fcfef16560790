// pcdconvert info: what files and discs hold, in a user's words, as JSON
// or as CSV. Each image is described once (DescribeEntry), into a record
// every form is printed from; a disc's own entry comes before its images.
#include "info.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "console.h"
#include "file_names.h"
#include "image_pac.h"
#include "input.h"
#include "metadata.h"
#include "read64.h"
#include "tarnkern/tarnkern.h"

namespace pcdconvert {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitDamaged = 3;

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

// One entry of a listing: an image (a file of its own, or a member of a
// disc), or what kept something given from being listed.
struct ListEntry {
  std::string name;  // as shown: the path, or "disc.cue: PHOTO_CD/IMAGES/IMG0001.PCD"
  Input input;
  bool inFolder = false;  // found in a folder: a file that holds no image is skipped
  std::string error;      // what kept it from being listed at all, when anything did
};

// What is known of one entry.
struct Described {
  std::string name;
  const ListEntry* entry = nullptr;
  std::string error;    // why it cannot be described, or its pixels read; "" when they can
  std::string skipped;  // a file found in a folder that holds no image: why
  int64_t bytes = -1;   // its size, when known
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

// Reads the image fltInfo has described into `info` through fltLoad
// without keeping it, so that the library's damage report covers the rows a
// conversion would read.
int32_t ReadThrough(const FilterModule& module, const OpenedInput& opened, ImageInfo* info) {
  TkBitmap bitmap = {};
  bitmap.width = info->width;
  bitmap.height = info->height;
  bitmap.bitsPerPixel = info->bitsPerPixel;
  bitmap.flags = BITMAP_FLAG_INITIALISED;  // no storage: the rows are not kept
  bitmap.colorOrder = kColorOrderLoaderDefault;
  LoadRequest request = {};
  request.fileName = opened.ModuleName().c_str();
  request.bitmap = AsBitmapDesc(&bitmap);
  request.rowCallback = DiscardRow;
  request.info = info;
  int32_t result;
  {
    const OpenedInput::Lend lend(opened);
    result = module.load(&request);
  }
  if (bitmap.colorCount > 0 && bitmap.palette != 0) TkFreePalette(bitmap.palette);
  return result;
}

Described DescribeEntry(const FilterModule& module, const ListEntry& entry, int32_t highlights) {
  Described d;
  d.name = entry.name;
  d.entry = &entry;
  if (!entry.error.empty()) {
    d.error = entry.error;
    return d;
  }
  const Input& input = entry.input;
  OpenedInput opened(module, input);
  std::string error;
  if (!opened.Open(&error)) {
    std::string words;
    if (!input.InDisc() && DiagnoseInput(input, &words) == InputTrouble::kMissing) {
      d.error = "cannot read: " + words;
    } else {
      d.error = input.InDisc() ? "cannot read: " + error
                               : "cannot be read through the filter module: " + error;
    }
    return d;
  }
  const std::string& file = opened.ModuleName();
  d.bytes = input.InDisc() ? static_cast<int64_t>(input.member->size) : opened.Size();
  // Each call that opens the file through the module: a disc's image
  // lends its bytes for it.
  auto lent = [&opened](const auto& call) {
    const OpenedInput::Lend lend(opened);
    return call();
  };

  // The header first: it is shown whether or not the pixels can be read.
  d.metadata.structBytes = sizeof d.metadata;
  d.hasMetadata = module.readMetadata != nullptr && lent([&] {
                    return PcdSucceeded(module.readMetadata(file.c_str(), &d.metadata));
                  });

  uint32_t mark = RefusalMark(module);
  const int32_t res = lent([&] { return HeldRungs(module, file, d.held); });
  if (res != FLT_SUCCESS) {
    InputTrouble trouble;
    const std::string words = RefusalWords(module, mark, input, &trouble);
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
  const int32_t enumResult = lent([&] { return module.enumDimensions(&enumRequest); });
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
  int32_t readResult = lent([&] { return Describe(module, file, d.largest, &d.info); });
  d.sized = readResult == FLT_SUCCESS;
  if (d.sized) readResult = ReadThrough(module, opened, &d.info);
  d.damage = ReadDamage(module, true);
  d.convertWidth = d.info.width;
  d.convertHeight = d.info.height;
  // With an extension beside it, a conversion reads 64Base: the damage is
  // what that read finds.
  if (d.sized) d.described64 = lent([&] { return Describe64Base(module, file, &d.extension); });
  if (d.described64) opened.ShowNamesIn(&d.extension);
  d.held64 = d.described64 && d.extension.held != 0 && readResult == FLT_SUCCESS;
  std::string read64Error;
  if (d.held64) {
    Pcd64BasePicture picture;
    if (lent([&] { return ReadThrough64Base(module, file, &picture, &read64Error); })) {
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
    d.damageWords = "the image cannot be read: " + RefusalWords(module, mark, input, &trouble) +
                    ": " + ResultName(readResult);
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
    d.hasCurve = lent(
        [&] { return PcdSucceeded(module.readHighlights(file.c_str(), highlights, &d.curve)); });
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

// Where an image lies: for a disc's, the disc, its path there and the
// session that added it; and its size.
std::string PlaceJson(const Described& d) {
  const Input& input = d.entry->input;
  if (!input.InDisc()) {
    return ",\"disc\":null,\"path\":null,\"session\":null,\"bytes\":" +
           (d.bytes >= 0 ? std::to_string(d.bytes) : std::string("null"));
  }
  return ",\"disc\":" + JsonString(Utf8FromWide(input.disc->path)) +
         ",\"path\":" + JsonString(input.member->path) +
         ",\"session\":" + std::to_string(input.member->session) +
         ",\"bytes\":" + std::to_string(input.member->size);
}

std::string Json(const Described& d) {
  std::string out = "{\"file\":" + JsonString(d.name) + PlaceJson(d);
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

// A line of a block: "  Label:   value", the values in one column.
std::string Label(const char* label, const std::string& value) {
  std::string text = std::string("  ") + label + (label[0] != '\0' ? ":" : "");
  text.resize(23, ' ');
  return text + value;
}

std::vector<std::string> TextLines(const Described& d) {
  const auto line = Label;
  std::vector<std::string> lines;
  lines.push_back(d.name + (d.sized ? ": Photo CD Image Pac"
                                    : ": the header of a Photo CD Image Pac whose image cannot "
                                      "be read"));
  if (d.entry->input.InDisc() && d.entry->input.member->session > 0) {
    lines.push_back(line("Session", std::to_string(d.entry->input.member->session)));
  }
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
    "disc",        "session",   "file",    "bytes",  "error",        "skipped",
    "resolutions", "sizes",     "width",   "height", "bitsPerPixel", "orientation",
    "turned",      "direction", "damaged", "damage", "extension",    "highlights"};

std::string CsvHeader() {
  std::string out;
  for (const char* column : kCsvColumns) out += std::string(out.empty() ? "" : ",") + column;
  PcdMetadata none = {};
  for (const imagewrite::Fact& fact : DescribeMetadata(none)) out += std::string(",") + fact.key;
  return out + ",largestClaimed";
}

// One image's row: a disc's image names the disc, its session and its path
// there, a file of its own its name.
std::string CsvRow(const Described& d) {
  const Input& input = d.entry->input;
  std::vector<std::string> fields;
  fields.push_back(input.InDisc() ? Utf8FromWide(input.disc->path) : "");
  fields.push_back(
      input.InDisc() && input.member->session > 0 ? std::to_string(input.member->session) : "");
  fields.push_back(input.InDisc() ? input.member->path : d.name);
  fields.push_back(d.bytes >= 0 ? std::to_string(d.bytes) : "");
  fields.push_back(d.error);
  fields.push_back(d.skipped);
  std::string numbers;
  std::string sizes;
  for (int32_t j = 0; d.largest >= 0 && j < kPcdRungCount; ++j) {
    if (!d.held[j]) continue;
    numbers += (numbers.empty() ? "" : " ") + std::to_string(j);
    sizes += (sizes.empty() ? "" : " ") + std::to_string(UprightWidth(d, j)) + "x" +
             std::to_string(UprightHeight(d, j));
  }
  if (d.held64) {
    numbers += " " + std::to_string(k64BaseResolution);
    sizes += " " + std::to_string(d.convertWidth) + "x" + std::to_string(d.convertHeight);
  }
  fields.push_back(numbers);
  fields.push_back(sizes);
  fields.push_back(d.sized ? std::to_string(d.convertWidth) : "");
  fields.push_back(d.sized ? std::to_string(d.convertHeight) : "");
  fields.push_back(d.sized ? std::to_string(d.info.bitsPerPixel) : "");
  fields.push_back(d.orientation.shape != nullptr ? d.orientation.shape : "");
  fields.push_back(d.orientation.turn != nullptr ? d.orientation.turn : "");
  fields.push_back(d.orientation.direction != nullptr ? d.orientation.direction : "");
  fields.push_back(!d.sized ? "" : d.damage.damaged || !d.read ? "true" : "false");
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

// --- discs ------------------------------------------------------------------

bool EndsWithPcd(const std::string& path) {
  return path.size() >= 4 && discread::UpperAscii(path.substr(path.size() - 4)) == ".PCD";
}

bool IsOverview(const std::string& path) {
  return discread::UpperAscii(discread::LastComponent(path)) == "OVERVIEW.PCD";
}

bool IsDiscInfo(const std::string& path) {
  return discread::UpperAscii(discread::LastComponent(path)) == "INFO.PCD";
}

// The count of thumbnails an overview pack says it holds; -1 when it
// cannot be read or is no overview.
int32_t OverviewCount(const discread::Disc& disc, const discread::DiscFile& file) {
  std::string error;
  std::unique_ptr<discread::ByteSource> bytes = disc.Open(file, &error);
  uint8_t start[12];
  if (!bytes || bytes->ReadAt(0, start, sizeof start) != sizeof start ||
      memcmp(start, "PCD_OPA", 7) != 0) {
    return -1;
  }
  return start[10] << 8 | start[11];
}

// A disc's own entry, before its images': what it is, its sessions, its
// images in brief, its overview and what the disc reader refused.
void PrintDisc(const OpenedDisc& opened, const std::vector<Described>& images, InfoFormat format) {
  const discread::Disc& disc = *opened.disc;
  const std::string name = Utf8FromWide(opened.path);
  const discread::DiscFile* overview = nullptr;
  for (const discread::DiscFile& file : disc.Files()) {
    if (IsOverview(file.path)) overview = &file;
  }
  const int32_t thumbnails = overview != nullptr ? OverviewCount(disc, *overview) : -1;
  auto imagesIn = [&](int session) {
    int n = 0;
    for (const Described& image : images) n += image.entry->input.member->session == session;
    return n;
  };
  if (format == InfoFormat::kJson) {
    std::string out = "{\"disc\":" + JsonString(name) +
                      ",\"kind\":" + JsonString(discread::DiscKindName(disc.Kind())) +
                      ",\"layout\":" + JsonString(disc.Layout()) +
                      ",\"name\":" + JsonString(disc.Name()) + ",\"sessions\":[";
    for (size_t i = 0; i < disc.Sessions().size(); ++i) {
      const discread::DiscSession& session = disc.Sessions()[i];
      out += std::string(i > 0 ? "," : "") + "{\"number\":" + std::to_string(session.number) +
             ",\"start\":" + std::to_string(session.start) +
             ",\"volume\":" + JsonString(session.volumeName) +
             ",\"created\":" + JsonString(session.created) +
             ",\"images\":" + std::to_string(imagesIn(session.number)) + "}";
    }
    out += "],\"images\":" + std::to_string(images.size()) + ",\"overview\":";
    if (overview != nullptr) {
      out += "{\"path\":" + JsonString(overview->path) + ",\"thumbnails\":" +
             (thumbnails >= 0 ? std::to_string(thumbnails) : std::string("null")) + "}";
    } else {
      out += "null";
    }
    out += ",\"refused\":[";
    for (size_t i = 0; i < disc.Refused().size(); ++i) {
      const discread::Refusal& refusal = disc.Refused()[i];
      out += std::string(i > 0 ? "," : "") + "{\"where\":" + JsonString(refusal.where) +
             ",\"what\":" + JsonString(refusal.what) + "}";
    }
    PrintOut(out + "]}");
    return;
  }
  std::vector<std::string> lines;
  std::string kind = std::string("Photo CD disc, ") + discread::DiscKindName(disc.Kind()) +
                     (disc.Layout().empty() ? "" : " of " + disc.Layout());
  lines.push_back(name + ": " + kind + ", \"" + disc.Name() + "\"");
  if (!disc.Sessions().empty()) {
    lines.push_back(Label("Sessions", std::to_string(disc.Sessions().size())));
    for (const discread::DiscSession& session : disc.Sessions()) {
      const int n = imagesIn(session.number);
      lines.push_back(Label("", std::to_string(session.number) + ": from sector " +
                                    std::to_string(session.start) +
                                    (session.created.empty() ? "" : ", made " + session.created) +
                                    ", " + std::to_string(n) + (n == 1 ? " image" : " images")));
    }
  }
  lines.push_back(
      Label("Images", std::to_string(images.size()) + (images.empty() ? "" : ", each below")));
  for (const Described& image : images) {
    const discread::DiscFile& file = *image.entry->input.member;
    std::string text = file.path + ":";
    if (file.session > 0) text += " session " + std::to_string(file.session) + ",";
    if (!image.sized) {
      lines.push_back(Label("", text + " " + image.error));
      continue;
    }
    std::string numbers;
    for (int32_t j = 0; j < kPcdRungCount; ++j) {
      if (image.held[j]) numbers += (numbers.empty() ? "" : " ") + std::to_string(j);
    }
    if (image.held64) numbers += " " + std::to_string(k64BaseResolution);
    std::string scanned;
    for (const imagewrite::Fact& fact : DescribeMetadata(image.metadata)) {
      if (image.hasMetadata && strcmp(fact.key, "scanTime") == 0) scanned = fact.text;
    }
    text += " " + Size(image.convertWidth, image.convertHeight) + " (resolutions " + numbers +
            "), " + image.orientation.words + (scanned.empty() ? "" : ", scanned " + scanned) +
            "; damage: " + image.damageWords;
    lines.push_back(Label("", text));
  }
  if (overview != nullptr) {
    lines.push_back(
        Label("Overview",
              overview->path + (thumbnails >= 0 ? ", " + std::to_string(thumbnails) + " thumbnails"
                                                : ", not an overview pack")));
  } else {
    lines.push_back(Label("Overview", "none"));
  }
  if (disc.Refused().empty()) {
    lines.push_back(Label("Refused", "nothing"));
  } else {
    for (size_t i = 0; i < disc.Refused().size(); ++i) {
      lines.push_back(Label(i == 0 ? "Refused" : "", disc.Refused()[i].Text()));
    }
  }
  for (const std::string& text : lines) PrintOut(text);
}

// What one operand stands for: a disc, whose own entry comes first, or
// entries of their own (a file, a folder's Image Pacs, a trouble).
struct Group {
  std::shared_ptr<const OpenedDisc> disc;
  std::vector<ListEntry> entries;
};

ListEntry Trouble(const std::string& name, const std::string& error) {
  ListEntry entry;
  entry.name = name;
  entry.error = error;
  return entry;
}

// The groups `operands` stand for: each file named; each *.pcd under each
// folder named (sorted by name); each image of each disc image or cue
// sheet named; each file once however many names lead to it. A folder that
// cannot be searched or holds no Image Pac, and a disc image that cannot be
// read, are entries with their error.
std::vector<Group> Groups(const std::vector<std::wstring>& operands) {
  std::vector<Group> groups;
  SearchedFolders searched;
  std::set<std::wstring> seen;  // the files met, by final path
  auto fileEntry = [&seen](const std::wstring& path, bool inFolder, Group* group) {
    std::wstring final;
    if (FinalPath(path, &final) && !seen.insert(final).second) return;
    ListEntry entry;
    entry.name = Utf8FromWide(path);
    entry.input = FileInput(path);
    entry.inFolder = inFolder;
    group->entries.push_back(entry);
  };
  for (const std::wstring& operand : operands) {
    Group group;
    const PathKind kind = KindOfPath(operand);
    if (kind == PathKind::kFolder) {
      std::vector<std::wstring> names;
      std::vector<SearchTrouble> troubles;
      FindImagePacs(operand, &searched, &names, &troubles);
      for (const std::wstring& name : names) fileEntry(name, true, &group);
      for (const SearchTrouble& trouble : troubles) {
        group.entries.push_back(Trouble(trouble.name, trouble.words));
      }
      if (names.empty() && troubles.empty()) {
        group.entries.push_back(
            Trouble(Utf8FromWide(operand), "no Image Pac (*.pcd) found in this folder"));
      }
    } else if (kind == PathKind::kFile && !IsPhotoCdFile(operand)) {
      discread::Refusal refusal;
      group.disc = OpenDisc(operand, &refusal);
      if (group.disc) {
        for (const discread::DiscFile& file : group.disc->disc->Files()) {
          if (!EndsWithPcd(file.path) || IsOverview(file.path) || IsDiscInfo(file.path)) continue;
          ListEntry entry;
          entry.input = DiscInput(group.disc, &file);
          entry.name = entry.input.Name();
          entry.inFolder = true;
          group.entries.push_back(entry);
        }
      } else if (NamedLikeDiscImage(operand)) {
        group.entries.push_back(
            Trouble(Utf8FromWide(operand), "not a disc it can read: " + refusal.Text()));
      } else {
        fileEntry(operand, false, &group);
      }
    } else {
      fileEntry(operand, false, &group);
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace

int Info(const FilterModule& module, const std::vector<std::wstring>& operands, InfoFormat format,
         int32_t highlights) {
  bool failed = false;
  bool damaged = false;
  if (format == InfoFormat::kCsv) PrintOut(CsvHeader());
  bool firstBlock = true;
  auto block = [&firstBlock](const std::vector<std::string>& lines) {
    if (!firstBlock) PrintOut("");
    firstBlock = false;
    for (const std::string& text : lines) PrintOut(text);
  };
  for (const Group& group : Groups(operands)) {
    std::vector<Described> described;
    for (const ListEntry& entry : group.entries) {
      described.push_back(DescribeEntry(module, entry, highlights));
    }
    if (group.disc) {
      for (const discread::Refusal& refusal : group.disc->disc->Refused()) {
        if (refusal.about != discread::Refused::kImage) failed = true;
      }
      if (format != InfoFormat::kCsv) {
        if (format == InfoFormat::kText && !firstBlock) PrintOut("");
        firstBlock = false;
        PrintDisc(*group.disc, described, format);
      }
    }
    for (const Described& d : described) {
      failed = failed || !d.error.empty();
      damaged = damaged || (d.read && d.damage.damaged);
      // Every trouble has its line on standard error; what can be said of
      // the file goes to standard output.
      if (!d.skipped.empty()) {
        PrintErr(d.name + ": skipped: " + d.skipped);
      } else if (!d.error.empty()) {
        PrintErr(d.name + ": " + d.error);
      }
      switch (format) {
        case InfoFormat::kJson: PrintOut(Json(d)); break;
        case InfoFormat::kCsv: PrintOut(CsvRow(d)); break;
        case InfoFormat::kText:
          if (d.sized || d.hasMetadata) block(TextLines(d));
          break;
      }
    }
  }
  return failed ? kExitFailure : damaged ? kExitDamaged : kExitSuccess;
}

}  // namespace pcdconvert
