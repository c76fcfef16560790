// pcdconvert info: what a file or a disc holds, in a user's words, as JSON
// or as CSV.
#include "info.h"

#include <string.h>

#include <algorithm>
#include <memory>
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

struct Orientation {
  const char* shape;  // "landscape", "portrait"
  const char* turn;   // "none", "quarter", "half"
  const char* words;
};

Orientation OrientationOf(const ImageInfo& info) {
  const bool portrait = info.height > info.width;
  if (info.rowOrigin != ROW_ORIGIN_BOTTOM) {
    return portrait ? Orientation{"portrait", "none", "portrait, as stored"}
                    : Orientation{"landscape", "none", "landscape, as stored"};
  }
  // Only a turned image loads whole; a turn that exchanges the sides gives
  // a portrait from a landscape scan.
  return portrait
             ? Orientation{"portrait", "quarter", "portrait: stored on its side, turned upright"}
             : Orientation{"landscape", "half", "landscape: stored upside down, turned upright"};
}

// Reads the image at `rung` through fltLoad without keeping it, so that the
// library's damage report covers the rows a conversion would read.
int32_t ReadThrough(const FilterModule& module, const OpenedInput& opened, int32_t rung,
                    ImageInfo* info) {
  const std::string& file = opened.ModuleName();
  int32_t described;
  {
    const OpenedInput::Lend lend(opened);
    described = Describe(module, file, rung, info);
  }
  if (described != FLT_SUCCESS) return described;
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
  int32_t result;
  {
    const OpenedInput::Lend lend(opened);
    result = module.load(&request);
  }
  if (bitmap.colorCount > 0 && bitmap.palette != 0) TkFreePalette(bitmap.palette);
  return result;
}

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

// What info learns of one Image Pac.
struct Facts {
  std::string error;  // why it cannot be described; empty when it can
  int32_t held[kPcdRungCount] = {};
  int32_t largest = -1;
  ImageInfo info = {};
  int32_t readResult = FLT_SUCCESS;
  Damage damage;
  std::string damageWords;
  bool hasMetadata = false;
  PcdMetadata metadata = {};
  bool hasCurve = false;
  PcdHighlights curve = {};
  // The extension beside it, when the library describes it; with 64Base
  // held a conversion reads that size, and the damage is what reading it
  // finds.
  bool described64 = false;
  bool held64 = false;
  Pcd64BaseInfo extension = {};
  int32_t convertWidth = 0, convertHeight = 0;  // the size convert writes

  bool Damaged() const { return readResult != FLT_SUCCESS || damage.damaged; }
};

// Describes `input` through the module, its pixels read through at the
// largest size so that the damage report covers them.
Facts Learn(const FilterModule& module, const Input& input, int32_t highlights) {
  Facts facts;
  OpenedInput opened(module, input);
  std::string error;
  if (!opened.Open(&error)) {
    std::string words;
    if (!input.InDisc() && DiagnoseInput(input, &words) == InputTrouble::kMissing) {
      facts.error = "cannot read: " + words;
    } else {
      facts.error = input.InDisc() ? "cannot read: " + error
                                   : "cannot be read through the filter module: " + error;
    }
    return facts;
  }
  const std::string& file = opened.ModuleName();
  uint32_t mark = RefusalMark(module);
  int32_t res;
  {
    const OpenedInput::Lend lend(opened);
    res = HeldRungs(module, file, facts.held);
  }
  if (res != FLT_SUCCESS) {
    facts.error = "cannot read: " + RefusalWords(module, mark, input) + ": " + ResultName(res);
    return facts;
  }
  DimensionPair pairs[kPcdRungCount] = {};
  int32_t count = 0;
  EnumDimRequest enumRequest = {file.c_str(), pairs, &count};
  int32_t enumResult;
  {
    const OpenedInput::Lend lend(opened);
    enumResult = module.enumDimensions(&enumRequest);
  }
  int32_t heldCount = 0;
  for (int32_t j = 0; j < kPcdRungCount; ++j) heldCount += facts.held[j] ? 1 : 0;
  if (enumResult != FLT_SUCCESS || count != heldCount) {
    facts.error = "the module lists " + std::to_string(count) + " sizes but holds " +
                  std::to_string(heldCount) + ": " + ResultName(enumResult);
    return facts;
  }
  facts.largest = LargestRung(facts.held);
  if (facts.largest < 0) {
    facts.error = "the module reports no size in this file";
    return facts;
  }
  mark = RefusalMark(module);
  facts.readResult = ReadThrough(module, opened, facts.largest, &facts.info);
  facts.damage = ReadDamage(module, true);
  {
    const OpenedInput::Lend lend(opened);
    facts.described64 = Describe64Base(module, file, &facts.extension);
  }
  facts.held64 = facts.described64 && facts.extension.held != 0 && facts.readResult == FLT_SUCCESS;
  std::string read64Error;
  if (facts.held64) {
    Pcd64BasePicture picture;
    bool read;
    {
      const OpenedInput::Lend lend(opened);
      read = ReadThrough64Base(module, file, &picture, &read64Error);
    }
    if (read) {
      facts.damage = ReadDamage(module, true);
    } else {
      facts.readResult = FLT_ERR_FILE_READ;
    }
  }
  const bool landscape = facts.info.width > facts.info.height;
  facts.convertWidth =
      facts.held64 ? (landscape ? kPcd64BaseWidth : kPcd64BaseHeight) : facts.info.width;
  facts.convertHeight =
      facts.held64 ? (landscape ? kPcd64BaseHeight : kPcd64BaseWidth) : facts.info.height;

  facts.metadata.structBytes = sizeof facts.metadata;
  if (module.readMetadata != nullptr) {
    const OpenedInput::Lend lend(opened);
    facts.hasMetadata = PcdSucceeded(module.readMetadata(file.c_str(), &facts.metadata));
  }
  facts.curve.structBytes = sizeof facts.curve;
  if (facts.readResult == FLT_SUCCESS && module.readHighlights != nullptr) {
    const OpenedInput::Lend lend(opened);
    facts.hasCurve = PcdSucceeded(module.readHighlights(file.c_str(), highlights, &facts.curve));
  }
  if (!read64Error.empty()) {
    facts.damageWords = "64Base cannot be read: " + read64Error;
  } else if (facts.readResult != FLT_SUCCESS) {
    facts.damageWords = "the image cannot be read: " + RefusalWords(module, mark, input) + ": " +
                        ResultName(facts.readResult);
  } else if (!facts.damage.known) {
    facts.damageWords = "not known (this PCDLIB32.dll does not report it)";
  } else if (!facts.damage.words.empty()) {
    facts.damageWords = facts.damage.words;
  } else {
    facts.damageWords = "none found";
  }
  // An extension that is there but cannot be read leaves 64Base out.
  const bool extensionLost =
      facts.described64 && facts.extension.descriptorBytes != 0 && facts.extension.held == 0;
  if (extensionLost && facts.readResult == FLT_SUCCESS) {
    facts.damageWords = facts.damage.words.empty()
                            ? std::string(facts.extension.problem)
                            : facts.damage.words + "; " + facts.extension.problem;
    facts.damage.damaged = true;
  }
  return facts;
}

// The sizes held, in words ("192 x 128, 384 x 256, ...") and as
// resolution numbers ("0 1 2 3"), as the picture is shown.
void HeldWords(const Facts& facts, std::string* sizes, std::string* numbers) {
  const bool exchanged = OrientationOf(facts.info).shape[0] == 'p';
  for (int32_t j = 0; j < kPcdRungCount; ++j) {
    if (!facts.held[j]) continue;
    *sizes += (sizes->empty() ? "" : ", ") + (exchanged ? Size(PcdRungHeight(j), PcdRungWidth(j))
                                                        : Size(PcdRungWidth(j), PcdRungHeight(j)));
    *numbers += (numbers->empty() ? "" : " ") + std::to_string(j);
  }
  if (facts.held64) {
    *sizes += ", " + Size(facts.convertWidth, facts.convertHeight);
    *numbers += " " + std::to_string(k64BaseResolution);
  }
}

std::string ScanTime(const Facts& facts) {
  if (!facts.hasMetadata) return std::string();
  for (const imagewrite::Fact& fact : DescribeMetadata(facts.metadata)) {
    if (fact.key == std::string("scanTime")) return fact.text;
  }
  return std::string();
}

std::string SizesJson(const Facts& facts) {
  const bool exchanged = OrientationOf(facts.info).shape[0] == 'p';
  std::string out = "[";
  bool first = true;
  for (int32_t j = 0; j < kPcdRungCount; ++j) {
    if (!facts.held[j]) continue;
    const int32_t w = exchanged ? PcdRungHeight(j) : PcdRungWidth(j);
    const int32_t h = exchanged ? PcdRungWidth(j) : PcdRungHeight(j);
    out += std::string(first ? "" : ",") + "{\"resolution\":" + std::to_string(j) +
           ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}";
    first = false;
  }
  if (facts.held64) {
    out += std::string(first ? "" : ",") + "{\"resolution\":" + std::to_string(k64BaseResolution) +
           ",\"width\":" + std::to_string(facts.convertWidth) +
           ",\"height\":" + std::to_string(facts.convertHeight) + "}";
  }
  return out + "]";
}

std::string DamageJson(const Facts& facts) {
  const bool read = facts.readResult == FLT_SUCCESS;
  return std::string("{\"known\":") + (facts.damage.known && read ? "true" : "false") +
         ",\"damaged\":" + (facts.Damaged() ? "true" : "false") +
         ",\"details\":" + JsonString(facts.damage.known || !read ? facts.damageWords : "") + "}";
}

std::string MetadataJson(const Facts& facts) {
  if (!facts.hasMetadata) return "null";
  std::string out = "{";
  bool first = true;
  for (const imagewrite::Fact& fact : DescribeMetadata(facts.metadata)) {
    out += std::string(first ? "" : ",") + JsonString(fact.key) + ":" + fact.json;
    first = false;
  }
  return out + "}";
}

// A CSV field: quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

const char kCsvHeader[] =
    "disc,session,file,bytes,resolutions,width,height,bitsPerPixel,orientation,turned,damaged,"
    "damage,scanTime";

// One image's CSV line; `disc` and `session` empty for a file of its own.
std::string CsvLine(const std::string& disc, const std::string& session, const std::string& file,
                    int64_t bytes, const Facts& facts) {
  std::string sizes, numbers;
  HeldWords(facts, &sizes, &numbers);
  const bool described = facts.error.empty();
  const Orientation orientation = OrientationOf(facts.info);
  const std::string fields[] = {
      disc,
      session,
      file,
      bytes >= 0 ? std::to_string(bytes) : std::string(),
      numbers,
      described ? std::to_string(facts.convertWidth) : std::string(),
      described ? std::to_string(facts.convertHeight) : std::string(),
      described ? std::to_string(facts.info.bitsPerPixel) : std::string(),
      described ? orientation.shape : "",
      described ? orientation.turn : "",
      !described || facts.Damaged() ? "true" : "false",
      described ? facts.damageWords : facts.error,
      ScanTime(facts),
  };
  std::string line;
  for (const std::string& field : fields) {
    if (&field != &fields[0]) line += ",";
    line += CsvField(field);
  }
  return line;
}

std::string Label(const char* label, const std::string& value) {
  std::string text = std::string("  ") + label + (label[0] != '\0' ? ":" : "");
  text.resize(23, ' ');
  return text + value;
}

int FileInfo(const FilterModule& module, const std::wstring& path, InfoFormat format,
             int32_t highlights) {
  const std::string name = Utf8FromWide(path);
  const Input input = FileInput(path);
  const Facts facts = Learn(module, input, highlights);
  if (!facts.error.empty()) {
    PrintErr(name + ": " + facts.error);
    return kExitFailure;
  }
  const int status = facts.readResult == FLT_SUCCESS ? kExitSuccess : kExitFailure;
  const Orientation orientation = OrientationOf(facts.info);
  if (format == InfoFormat::kCsv) {
    PrintOut(kCsvHeader);
    PrintOut(CsvLine("", "", name, FileSize(path), facts));
    return status;
  }
  if (format == InfoFormat::kJson) {
    PrintOut(
        "{\"file\":" + JsonString(name) + ",\"sizes\":" + SizesJson(facts) +
        ",\"convert\":{\"resolution\":" +
        std::to_string(facts.held64 ? k64BaseResolution : facts.largest) + ",\"width\":" +
        std::to_string(facts.convertWidth) + ",\"height\":" + std::to_string(facts.convertHeight) +
        ",\"bitsPerPixel\":" + std::to_string(facts.info.bitsPerPixel) + "},\"orientation\":" +
        JsonString(orientation.shape) + ",\"turned\":" + JsonString(orientation.turn) +
        ",\"damage\":" + DamageJson(facts) + ",\"extension\":" +
        (facts.described64 ? ExtensionJson(facts.extension) : std::string("null")) +
        ",\"highlights\":" + (facts.hasCurve ? HighlightJson(facts.curve) : std::string("null")) +
        ",\"metadata\":" + MetadataJson(facts) + "}");
    return status;
  }
  std::string sizes, numbers;
  HeldWords(facts, &sizes, &numbers);
  const char* pixels = facts.info.bitsPerPixel == 24 ? "24-bit colour" : "8-bit";
  std::vector<std::string> lines;
  lines.push_back(name + ": Photo CD Image Pac");
  lines.push_back(Label("Sizes", sizes));
  std::string listed;
  for (char c : numbers) listed += c == ' ' ? std::string(", ") : std::string(1, c);
  lines.push_back(Label("", "(--resolution " + listed + ", in this order)"));
  lines.push_back(Label("Converts to", Size(facts.convertWidth, facts.convertHeight) + ", " +
                                           pixels + " (the largest size it holds)"));
  if (facts.described64) {
    std::vector<std::pair<const char*, std::string>> parts;
    ExtensionLines(facts.extension, &parts);
    for (const auto& part : parts) lines.push_back(Label(part.first, part.second));
  }
  lines.push_back(Label("Orientation", orientation.words));
  lines.push_back(Label("Damage", facts.damageWords));
  if (facts.hasCurve) {
    lines.push_back(Label("Highlights", HighlightWords(facts.curve)));
  } else if (facts.readResult == FLT_SUCCESS) {
    lines.push_back(Label("Highlights", "not known (this PCDLIB32.dll does not report them)"));
  }
  if (facts.hasMetadata) {
    for (const imagewrite::Fact& fact : DescribeMetadata(facts.metadata)) {
      lines.push_back(Label(fact.label, fact.text.empty() ? "not recorded" : fact.text));
    }
  } else {
    lines.push_back(Label("Header", "not available (this PCDLIB32.dll does not report it)"));
  }
  for (const std::string& text : lines) PrintOut(text);
  return status;
}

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

int DiscInfo(const FilterModule& module, const std::shared_ptr<const OpenedDisc>& opened,
             InfoFormat format, int32_t highlights) {
  const discread::Disc& disc = *opened->disc;
  const std::string name = Utf8FromWide(opened->path);
  struct Image {
    const discread::DiscFile* file;
    Facts facts;
  };
  std::vector<Image> images;
  const discread::DiscFile* overview = nullptr;
  for (const discread::DiscFile& file : disc.Files()) {
    if (!EndsWithPcd(file.path)) continue;
    if (IsOverview(file.path)) {
      overview = &file;
      continue;
    }
    if (IsDiscInfo(file.path)) continue;
    const Input input = disc.Kind() == discread::DiscKind::kFolder
                            ? FileInput(WideFromUtf8(file.hostPath))
                            : DiscInput(opened, &file);
    images.push_back({&file, Learn(module, input, highlights)});
  }
  const int32_t thumbnails = overview != nullptr ? OverviewCount(disc, *overview) : -1;
  int status = kExitSuccess;
  for (const Image& image : images) {
    if (!image.facts.error.empty() || image.facts.readResult != FLT_SUCCESS) {
      status = kExitFailure;
    } else if (image.facts.damage.damaged && status == kExitSuccess) {
      status = kExitDamaged;
    }
  }
  for (const discread::Refusal& refusal : disc.Refused()) {
    if (refusal.about != discread::Refused::kImage) status = kExitFailure;
  }
  auto imagesIn = [&](int session) {
    int n = 0;
    for (const Image& image : images) n += image.file->session == session ? 1 : 0;
    return n;
  };

  if (format == InfoFormat::kCsv) {
    PrintOut(kCsvHeader);
    for (const Image& image : images) {
      const std::string session =
          image.file->session > 0 ? std::to_string(image.file->session) : std::string();
      PrintOut(CsvLine(name, session, image.file->path, static_cast<int64_t>(image.file->size),
                       image.facts));
    }
    return status;
  }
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
    out += "],\"images\":[";
    for (size_t i = 0; i < images.size(); ++i) {
      const Image& image = images[i];
      const Facts& f = image.facts;
      out += std::string(i > 0 ? "," : "") + "{\"path\":" + JsonString(image.file->path) +
             ",\"session\":" + std::to_string(image.file->session) +
             ",\"bytes\":" + std::to_string(image.file->size);
      if (!f.error.empty()) {
        out += ",\"error\":" + JsonString(f.error) + "}";
        continue;
      }
      const Orientation orientation = OrientationOf(f.info);
      const std::string scanned = ScanTime(f);
      out += ",\"sizes\":" + SizesJson(f) + ",\"width\":" + std::to_string(f.convertWidth) +
             ",\"height\":" + std::to_string(f.convertHeight) +
             ",\"orientation\":" + JsonString(orientation.shape) +
             ",\"turned\":" + JsonString(orientation.turn) +
             ",\"scanTime\":" + (scanned.empty() ? std::string("null") : JsonString(scanned)) +
             ",\"damage\":" + DamageJson(f) + "}";
    }
    out += "],\"overview\":";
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
    return status;
  }

  std::vector<std::string> lines;
  std::string kind = "Photo CD";
  if (disc.Kind() == discread::DiscKind::kFolder) {
    kind += " folder";
  } else {
    kind += std::string(" disc, ") + discread::DiscKindName(disc.Kind()) +
            (disc.Layout().empty() ? "" : " of " + disc.Layout());
  }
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
  lines.push_back(Label("Images", std::to_string(images.size())));
  for (const Image& image : images) {
    const Facts& f = image.facts;
    std::string text = image.file->path + ":";
    if (image.file->session > 0) text += " session " + std::to_string(image.file->session) + ",";
    if (!f.error.empty()) {
      lines.push_back(Label("", text + " " + f.error));
      continue;
    }
    std::string sizes, numbers;
    HeldWords(f, &sizes, &numbers);
    const std::string scanned = ScanTime(f);
    text += " " + Size(f.convertWidth, f.convertHeight) + " (resolutions " + numbers + "), " +
            OrientationOf(f.info).words + (scanned.empty() ? "" : ", scanned " + scanned) +
            "; damage: " + f.damageWords;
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
  return status;
}

}  // namespace

int Info(const FilterModule& module, const std::wstring& path, InfoFormat format,
         int32_t highlights) {
  const PathKind kind = KindOfPath(path);
  if (kind == PathKind::kFolder || (kind == PathKind::kFile && !IsPhotoCdFile(path))) {
    discread::Refusal refusal;
    std::shared_ptr<const OpenedDisc> disc = OpenDisc(path, &refusal);
    // A folder holding no Photo CD file is none of a disc's.
    bool photoCd = disc && disc->disc->Kind() != discread::DiscKind::kFolder;
    for (size_t i = 0; disc && !photoCd && i < disc->disc->Files().size(); ++i) {
      photoCd = EndsWithPcd(disc->disc->Files()[i].path);
    }
    if (photoCd) return DiscInfo(module, disc, format, highlights);
    if (disc) return FileInfo(module, path, format, highlights);
    if (kind == PathKind::kFolder || NamedLikeDiscImage(path)) {
      PrintErr(Utf8FromWide(path) + ": not a disc it can read: " + refusal.Text());
      return kExitFailure;
    }
  }
  return FileInfo(module, path, format, highlights);
}

}  // namespace pcdconvert
