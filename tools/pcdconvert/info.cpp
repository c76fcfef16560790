// pcdconvert info: what a file holds, in a user's words or as JSON.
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
int32_t ReadThrough(const FilterModule& module, const std::string& file, int32_t rung,
                    ImageInfo* info) {
  const int32_t described = Describe(module, file, rung, info);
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
  const int32_t result = module.load(&request);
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

}  // namespace

int Info(const FilterModule& module, const std::wstring& path, bool json, int32_t highlights) {
  const std::string name = Utf8FromWide(path);
  std::string file;
  std::string error;
  std::string words;
  if (!NameForModule(path, &file, &error)) {
    if (DiagnoseInput(path, &words) == InputTrouble::kMissing) {
      PrintErr(name + ": cannot read: " + words);
    } else {
      PrintErr(name + ": cannot be read through the filter module: " + error);
    }
    return kExitFailure;
  }
  int32_t held[kPcdRungCount];
  uint32_t mark = RefusalMark(module);
  const int32_t res = HeldRungs(module, file, held);
  if (res != FLT_SUCCESS) {
    PrintErr(name + ": cannot read: " + RefusalWords(module, mark, path) + ": " + ResultName(res));
    return kExitFailure;
  }
  DimensionPair pairs[kPcdRungCount] = {};
  int32_t count = 0;
  EnumDimRequest enumRequest = {file.c_str(), pairs, &count};
  const int32_t enumResult = module.enumDimensions(&enumRequest);
  int32_t heldCount = 0;
  for (int32_t j = 0; j < kPcdRungCount; ++j) heldCount += held[j] ? 1 : 0;
  if (enumResult != FLT_SUCCESS || count != heldCount) {
    PrintErr(name + ": the module lists " + std::to_string(count) + " sizes but holds " +
             std::to_string(heldCount) + ": " + ResultName(enumResult));
    return kExitFailure;
  }
  const int32_t largest = LargestRung(held);
  if (largest < 0) {
    PrintErr(name + ": the module reports no size in this file");
    return kExitFailure;
  }
  ImageInfo info;
  mark = RefusalMark(module);
  int32_t readResult = ReadThrough(module, file, largest, &info);
  Damage damage = ReadDamage(module, true);
  // With an extension beside it, a conversion reads 64Base: the damage is
  // what that read finds.
  Pcd64BaseInfo extension;
  const bool described64 = Describe64Base(module, file, &extension);
  const bool held64 = described64 && extension.held != 0 && readResult == FLT_SUCCESS;
  std::string read64Error;
  if (held64) {
    Pcd64BasePicture picture;
    if (ReadThrough64Base(module, file, &picture, &read64Error)) {
      damage = ReadDamage(module, true);
    } else {
      readResult = FLT_ERR_FILE_READ;
    }
  }
  const int32_t convertWidth =
      held64 ? (info.width > info.height ? kPcd64BaseWidth : kPcd64BaseHeight) : info.width;
  const int32_t convertHeight =
      held64 ? (info.width > info.height ? kPcd64BaseHeight : kPcd64BaseWidth) : info.height;
  const Orientation orientation = OrientationOf(info);
  const bool exchanged = orientation.shape[0] == 'p';
  const char* pixels = info.bitsPerPixel == 24 ? "24-bit colour" : "8-bit";

  PcdMetadata metadata = {};
  metadata.structBytes = sizeof metadata;
  const bool hasMetadata =
      module.readMetadata != nullptr && PcdSucceeded(module.readMetadata(file.c_str(), &metadata));

  PcdHighlights curve = {};
  curve.structBytes = sizeof curve;
  const bool hasCurve = readResult == FLT_SUCCESS && module.readHighlights != nullptr &&
                        PcdSucceeded(module.readHighlights(file.c_str(), highlights, &curve));

  std::string damageWords;
  if (!read64Error.empty()) {
    damageWords = "64Base cannot be read: " + read64Error;
  } else if (readResult != FLT_SUCCESS) {
    damageWords = "the image cannot be read: " + RefusalWords(module, mark, path) + ": " +
                  ResultName(readResult);
  } else if (!damage.known) {
    damageWords = "not known (this PCDLIB32.dll does not report it)";
  } else if (!damage.words.empty()) {
    damageWords = damage.words;
  } else {
    damageWords = "none found";
  }
  // An extension that is there but cannot be read leaves 64Base out.
  const bool extensionLost = described64 && extension.descriptorBytes != 0 && extension.held == 0;
  if (extensionLost && readResult == FLT_SUCCESS) {
    damageWords = damage.words.empty() ? std::string(extension.problem)
                                       : damage.words + "; " + extension.problem;
    damage.damaged = true;
  }

  if (json) {
    std::string out = "{\"file\":" + JsonString(name) + ",\"sizes\":[";
    bool first = true;
    for (int32_t j = 0; j < kPcdRungCount; ++j) {
      if (!held[j]) continue;
      const int32_t w = exchanged ? PcdRungHeight(j) : PcdRungWidth(j);
      const int32_t h = exchanged ? PcdRungWidth(j) : PcdRungHeight(j);
      out += std::string(first ? "" : ",") + "{\"resolution\":" + std::to_string(j) +
             ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}";
      first = false;
    }
    if (held64) {
      out += std::string(first ? "" : ",") +
             "{\"resolution\":" + std::to_string(k64BaseResolution) +
             ",\"width\":" + std::to_string(convertWidth) +
             ",\"height\":" + std::to_string(convertHeight) + "}";
    }
    out +=
        "],\"convert\":{\"resolution\":" + std::to_string(held64 ? k64BaseResolution : largest) +
        ",\"width\":" + std::to_string(convertWidth) +
        ",\"height\":" + std::to_string(convertHeight) +
        ",\"bitsPerPixel\":" + std::to_string(info.bitsPerPixel) +
        "},\"orientation\":" + JsonString(orientation.shape) +
        ",\"turned\":" + JsonString(orientation.turn) +
        ",\"damage\":{\"known\":" + (damage.known && readResult == FLT_SUCCESS ? "true" : "false") +
        ",\"damaged\":" + (damage.damaged || readResult != FLT_SUCCESS ? "true" : "false") +
        ",\"details\":" + JsonString(damage.known || readResult != FLT_SUCCESS ? damageWords : "") +
        "},\"extension\":" + (described64 ? ExtensionJson(extension) : std::string("null")) +
        ",\"highlights\":" + (hasCurve ? HighlightJson(curve) : std::string("null")) +
        ",\"metadata\":";
    if (hasMetadata) {
      out += "{";
      bool firstField = true;
      for (const imagewrite::Fact& fact : DescribeMetadata(metadata)) {
        out += std::string(firstField ? "" : ",") + JsonString(fact.key) + ":" + fact.json;
        firstField = false;
      }
      out += "}";
    } else {
      out += "null";
    }
    PrintOut(out + "}");
    return readResult == FLT_SUCCESS ? kExitSuccess : kExitFailure;
  }

  std::string sizes;
  std::string numbers;
  for (int32_t j = 0; j < kPcdRungCount; ++j) {
    if (!held[j]) continue;
    sizes += (sizes.empty() ? "" : ", ") + (exchanged ? Size(PcdRungHeight(j), PcdRungWidth(j))
                                                      : Size(PcdRungWidth(j), PcdRungHeight(j)));
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(j);
  }
  if (held64) {
    sizes += ", " + Size(convertWidth, convertHeight);
    numbers += ", " + std::to_string(k64BaseResolution);
  }
  auto line = [](const char* label, const std::string& value) {
    std::string text = std::string("  ") + label + (label[0] != '\0' ? ":" : "");
    text.resize(23, ' ');
    return text + value;
  };
  std::vector<std::string> lines;
  lines.push_back(name + ": Photo CD Image Pac");
  lines.push_back(line("Sizes", sizes));
  lines.push_back(line("", "(--resolution " + numbers + ", in this order)"));
  lines.push_back(line("Converts to", Size(convertWidth, convertHeight) + ", " + pixels +
                                          " (the largest size it holds)"));
  if (described64) {
    std::vector<std::pair<const char*, std::string>> parts;
    ExtensionLines(extension, &parts);
    for (const auto& part : parts) lines.push_back(line(part.first, part.second));
  }
  lines.push_back(line("Orientation", orientation.words));
  lines.push_back(line("Damage", damageWords));
  if (hasCurve) {
    lines.push_back(line("Highlights", HighlightWords(curve)));
  } else if (readResult == FLT_SUCCESS) {
    lines.push_back(line("Highlights", "not known (this PCDLIB32.dll does not report them)"));
  }
  if (hasMetadata) {
    for (const imagewrite::Fact& fact : DescribeMetadata(metadata)) {
      lines.push_back(line(fact.label, fact.text.empty() ? "not recorded" : fact.text));
    }
  } else {
    lines.push_back(line("Header", "not available (this PCDLIB32.dll does not report it)"));
  }
  for (const std::string& text : lines) PrintOut(text);
  return readResult == FLT_SUCCESS ? kExitSuccess : kExitFailure;
}

}  // namespace pcdconvert
