// The output formats, in one table: each format's names and extensions, the
// words messages and a host's help use for it, which kinds of picture it
// holds and how, and the writer that writes it. Adding a format is one row
// here plus its writer.
#ifndef IMAGEWRITE_FORMATS_H_
#define IMAGEWRITE_FORMATS_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "imagewrite/byte_sink.h"
#include "imagewrite/facts.h"
#include "imagewrite/image_writer.h"
#include "imagewrite/picture.h"
#include "imagewrite/work_pool.h"

namespace imagewrite {

enum class Format { kPng, kJpeg, kTiff, kPpm, kPgm, kBmp };

struct WriteSettings {
  Format format = Format::kPng;
  int quality = 92;                       // JPEG, 1 to 100
  bool jpegFullChroma = false;            // JPEG colour at 4:4:4, else 4:2:0
  std::vector<JpegSegment> jpegSegments;  // JPEG: APPn segments behind JFIF
  TiffCompression tiffCompression = TiffCompression::kLzw;
};

// How a format holds one kind of picture.
enum class Holds {
  kNot,       // not at all: a host asks its source for a kind the format holds
  kAsIs,      // as that kind
  kAsColour,  // an indexed picture spelled out as the colours of its palette
};

// `rowsInOrder`: the rows will arrive top row first, so a writer may take
// them itself (ImageWriter::TakesRows). `pool` and `output` outlive the
// writer.
using MakeWriterFunction = std::unique_ptr<ImageWriter> (*)(const WriteSettings& settings,
                                                            const SourceFacts& facts,
                                                            bool rowsInOrder, ByteSink* output,
                                                            WorkPool* pool);

constexpr int kMaxExtensions = 2;

struct FormatRow {
  Format format;
  const char* name;                        // its --format value: "jpeg"
  const char* extensions[kMaxExtensions];  // the first is what a batch names its outputs; null ends
  const char* words;                       // in messages: "JPEG"
  const char* help;                        // what help says of it, a phrase
  Holds colour;
  Holds grey;
  Holds indexed;
  // Holds colour and grey at 16 bits a sample as well as at 8 (an indexed
  // picture has 8-bit indexes in any format).
  bool sixteenBits;
  MakeWriterFunction make;

  Holds Of(PixelKind kind) const;
  // Whether a picture of `kind` can be written at `bitsPerSample`: held
  // at all, and at 16 bits only where the format says so.
  bool HoldsDepth(PixelKind kind, int32_t bitsPerSample) const;
};

// The rows, in the order help lists them.
struct FormatList {
  const FormatRow* first;
  const FormatRow* last;  // one past the end
  const FormatRow* begin() const { return first; }
  const FormatRow* end() const { return last; }
};
FormatList Formats();

const FormatRow& FormatOf(Format format);
// The row one of whose names or extensions `name` is, in any letter case;
// null when none is.
const FormatRow* FindFormat(const std::string& name);
// Every extension, "png, jpg, jpeg, tif, tiff, ..."; every --format value,
// "png, jpeg, tiff, ..." with `lastBetween` before the last ("or").
std::string ExtensionList();
std::string NameList(const char* lastBetween);

// The writer of `settings.format`.
std::unique_ptr<ImageWriter> MakeWriter(const WriteSettings& settings, const SourceFacts& facts,
                                        bool rowsInOrder, ByteSink* output, WorkPool* pool);

}  // namespace imagewrite

#endif  // IMAGEWRITE_FORMATS_H_
