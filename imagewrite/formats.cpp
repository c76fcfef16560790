#include "imagewrite/formats.h"

#include <ctype.h>

namespace imagewrite {
namespace {

std::unique_ptr<ImageWriter> MakePng(const WriteSettings&, const SourceFacts& facts,
                                     bool rowsInOrder, ByteSink* output, WorkPool* pool) {
  return MakePngWriter(facts, rowsInOrder, output, pool);
}

std::unique_ptr<ImageWriter> MakeJpeg(const WriteSettings& settings, const SourceFacts& facts,
                                      bool rowsInOrder, ByteSink* output, WorkPool* pool) {
  JpegOptions options;
  options.quality = settings.quality;
  options.fullChroma = settings.jpegFullChroma;
  options.segments = settings.jpegSegments;
  return MakeJpegWriter(facts, options, rowsInOrder, output, pool);
}

std::unique_ptr<ImageWriter> MakeTiff(const WriteSettings& settings, const SourceFacts& facts,
                                      bool rowsInOrder, ByteSink* output, WorkPool* pool) {
  return MakeTiffWriter(facts, settings.tiffCompression, rowsInOrder, output, pool);
}

std::unique_ptr<ImageWriter> MakeNetpbm(const WriteSettings&, const SourceFacts& facts,
                                        bool rowsInOrder, ByteSink* output, WorkPool*) {
  return MakeNetpbmWriter(facts, rowsInOrder, output);
}

std::unique_ptr<ImageWriter> MakeBmp(const WriteSettings&, const SourceFacts&, bool rowsInOrder,
                                     ByteSink* output, WorkPool*) {
  return MakeBmpWriter(rowsInOrder, output);
}

constexpr Holds kNot = Holds::kNot;
constexpr Holds kAsIs = Holds::kAsIs;
constexpr Holds kAsColour = Holds::kAsColour;

const FormatRow kFormats[] = {
    // format, --format, extensions, words, help;
    // colour, grey, indexed; 16 bits a sample; writer
    {Format::kPng,
     "png",
     {"png", nullptr},
     "PNG",
     "lossless; colour, grey (colour type 0) and palette output (type 3) as they are; says sRGB; "
     "Exif, and the source and its header fields in text chunks",
     kAsIs,
     kAsIs,
     kAsIs,
     true,
     MakePng},
    {Format::kJpeg,
     "jpeg",
     {"jpg", "jpeg"},
     "JPEG",
     "lossy (--quality); colour with its chroma at half the size both ways (4:2:0; --chroma "
     "full keeps it whole), grey as one component, palette output spelled out as colour; JFIF "
     "with Exif and a comment naming the source and its header fields",
     kAsIs,
     kAsIs,
     kAsColour,
     false,
     MakeJpeg},
    {Format::kTiff,
     "tiff",
     {"tif", "tiff"},
     "TIFF",
     "lossless, LZW (or --compression deflate or none); colour, grey and palette output as they "
     "are; the sRGB primaries; Exif: the source, the scanner, the times and the header fields",
     kAsIs,
     kAsIs,
     kAsIs,
     true,
     MakeTiff},
    {Format::kPpm,
     "ppm",
     {"ppm", nullptr},
     "PPM",
     "colour; grey output as a PGM, palette output spelled out as colour",
     kAsIs,
     kAsIs,
     kAsColour,
     true,
     MakeNetpbm},
    {Format::kPgm,
     "pgm",
     {"pgm", nullptr},
     "PGM",
     "grey only (a colour image is read as grey)",
     kNot,
     kAsIs,
     kNot,
     true,
     MakeNetpbm},
    {Format::kBmp,
     "bmp",
     {"bmp", nullptr},
     "BMP",
     "colour (24 bits), grey and palette output (8 bits through their palette)",
     kAsIs,
     kAsIs,
     kAsIs,
     false,
     MakeBmp},
};

std::string Lower(const std::string& text) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
  return lower;
}

}  // namespace

Holds FormatRow::Of(PixelKind kind) const {
  switch (kind) {
    case PixelKind::kColour: return colour;
    case PixelKind::kGrey: return grey;
    case PixelKind::kIndexed: return indexed;
  }
  return Holds::kNot;
}

bool FormatRow::HoldsDepth(PixelKind kind, int32_t bitsPerSample) const {
  if (Of(kind) == Holds::kNot) return false;
  if (bitsPerSample == 8) return true;
  return bitsPerSample == 16 && sixteenBits && kind != PixelKind::kIndexed;
}

FormatList Formats() {
  return FormatList{kFormats, kFormats + sizeof kFormats / sizeof kFormats[0]};
}

const FormatRow& FormatOf(Format format) {
  for (const FormatRow& row : Formats()) {
    if (row.format == format) return row;
  }
  return kFormats[0];  // every Format has its row
}

const FormatRow* FindFormat(const std::string& name) {
  const std::string lower = Lower(name);
  for (const FormatRow& row : Formats()) {
    if (lower == row.name) return &row;
    for (const char* extension : row.extensions) {
      if (extension != nullptr && lower == extension) return &row;
    }
  }
  return nullptr;
}

std::string ExtensionList() {
  std::string list;
  for (const FormatRow& row : Formats()) {
    for (const char* extension : row.extensions) {
      if (extension == nullptr) break;
      list += (list.empty() ? "" : ", ") + std::string(extension);
    }
  }
  return list;
}

std::string NameList(const char* lastBetween) {
  std::string list;
  const FormatList rows = Formats();
  for (const FormatRow* row = rows.begin(); row != rows.end(); ++row) {
    if (row != rows.begin())
      list += row + 1 == rows.end() ? std::string(" ") + lastBetween + " " : ", ";
    list += row->name;
  }
  return list;
}

std::unique_ptr<ImageWriter> MakeWriter(const WriteSettings& settings, const SourceFacts& facts,
                                        bool rowsInOrder, ByteSink* output, WorkPool* pool) {
  return FormatOf(settings.format).make(settings, facts, rowsInOrder, output, pool);
}

}  // namespace imagewrite
