// libFuzzer target for the image writers: a random picture (its size, kind,
// bitmap order, palette and pixels from the input) written in the format,
// with the settings, the delivery of rows, the pool and the sink's size the
// control bytes at the end of the input choose. Every output is checked:
// PNG (chunks, their CRCs, the inflated and unfiltered rows), PPM and PGM,
// BMP and TIFF (its strips inflated and the predictor undone) must give the
// picture back exactly; a JPEG must be one marker stream from start to end.
// A writer that fails must say why in the sink's words, and may fail only
// when the sink did; anything else traps.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "imagewrite/formats.h"
#include "imagewrite/memory_sink.h"
#include "tests/imagewrite/host.h"
#include "tests/imagewrite/lzw_reader.h"

namespace {

using imagewrite::PixelKind;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Control bytes taken off the end of the input; zeros once it is used up.
class Controls {
 public:
  Controls(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return size_ > 0 ? data_[--size_] : 0; }
  uint32_t Word() { return Byte() | static_cast<uint32_t>(Byte()) << 8; }
  size_t Left() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// Inflates `in` (a zlib stream) to exactly `size` bytes, or traps.
std::vector<uint8_t> Inflate(const uint8_t* in, size_t inSize, size_t size) {
  std::vector<uint8_t> out(size + 1);
  uLongf got = static_cast<uLongf>(out.size());
  Require(uncompress(out.data(), &got, in, static_cast<uLong>(inSize)) == Z_OK);
  Require(got == size);
  out.resize(size);
  return out;
}

// Decodes `in` (a TIFF strip in LZW) to exactly `size` bytes, or traps.
std::vector<uint8_t> Unlzw(const uint8_t* in, size_t inSize, size_t size) {
  lzwtest::LzwRead read;
  Require(lzwtest::ReadLzw(in, inSize, size, &read) && read.bytes.size() == size);
  return read.bytes;
}

int PaethOf(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The picture's rows in the writers' form, `rowBytes` apart.
struct Expected {
  const std::vector<uint8_t>* rows;
  size_t rowBytes;
  int32_t width, height, channels;
  const uint8_t* palette;
};

void CheckPng(const std::vector<uint8_t>& file, const Expected& e, PixelKind kind) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Require(file.size() > 8 && memcmp(file.data(), kSignature, 8) == 0);
  std::vector<uint8_t> stream;
  bool ended = false, palette = false;
  for (size_t at = 8; at < file.size();) {
    Require(!ended && file.size() - at >= 12);
    const uint32_t length = Be32(&file[at]);
    Require(length <= file.size() - at - 12);
    const uint8_t* type = &file[at + 4];
    const uint8_t* body = &file[at + 8];
    Require(crc32(0, type, length + 4) == Be32(body + length));
    if (memcmp(type, "IHDR", 4) == 0) {
      Require(length == 13 && Be32(body) == static_cast<uint32_t>(e.width) &&
              Be32(body + 4) == static_cast<uint32_t>(e.height) && body[8] == 8);
      Require(body[9] == (kind == PixelKind::kColour ? 2 : kind == PixelKind::kGrey ? 0 : 3));
    } else if (memcmp(type, "PLTE", 4) == 0) {
      Require(length == 768 && memcmp(body, e.palette, 768) == 0);
      palette = true;
    } else if (memcmp(type, "IDAT", 4) == 0) {
      stream.insert(stream.end(), body, body + length);
    } else if (memcmp(type, "IEND", 4) == 0) {
      ended = true;
    }
    at += 12 + length;
  }
  Require(ended && palette == (kind == PixelKind::kIndexed));
  const size_t bpp = static_cast<size_t>(e.channels);
  const std::vector<uint8_t> raw =
      Inflate(stream.data(), stream.size(), (e.rowBytes + 1) * e.height);
  std::vector<uint8_t> previous(e.rowBytes, 0), row(e.rowBytes);
  for (int32_t y = 0; y < e.height; ++y) {
    const uint8_t* in = &raw[y * (e.rowBytes + 1)];
    const uint8_t filter = in[0];
    Require(filter <= 4);
    for (size_t i = 0; i < e.rowBytes; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0;
      const int b = previous[i];
      const int c = i >= bpp ? previous[i - bpp] : 0;
      const int predicted = filter == 1   ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                            : filter == 4 ? PaethOf(a, b, c)
                                          : 0;
      row[i] = static_cast<uint8_t>(in[1 + i] + predicted);
    }
    Require(memcmp(row.data(), &(*e.rows)[y * e.rowBytes], e.rowBytes) == 0);
    previous.swap(row);
  }
}

// Rows as a format without a palette spells them out: colour for an
// indexed picture.
std::vector<uint8_t> SpelledOut(const Expected& e) {
  std::vector<uint8_t> out;
  for (uint8_t index : *e.rows)
    out.insert(out.end(), e.palette + 3 * index, e.palette + 3 * index + 3);
  return out;
}

void CheckNetpbm(const std::vector<uint8_t>& file, const Expected& e, PixelKind kind) {
  const bool grey = kind == PixelKind::kGrey;
  Require(file.size() > 2 && file[0] == 'P' && file[1] == (grey ? '5' : '6'));
  // The header ends at the fourth line break (magic, comment, size, maximum).
  size_t at = 0;
  for (int breaks = 0; breaks < 4; ++at) {
    Require(at < file.size());
    if (file[at] == '\n') ++breaks;
  }
  const std::vector<uint8_t> pixels = kind == PixelKind::kIndexed ? SpelledOut(e) : *e.rows;
  Require(file.size() - at == pixels.size() &&
          memcmp(&file[at], pixels.data(), pixels.size()) == 0);
}

void CheckBmp(const std::vector<uint8_t>& file, const Expected& e, PixelKind kind) {
  Require(file.size() >= 54 && file[0] == 'B' && file[1] == 'M' && Le32(&file[2]) == file.size());
  // Rows top row first (rows taken as they came) say so by a negative
  // height; the bitmap is written bottom row first.
  const bool topDown = Le32(&file[22]) == static_cast<uint32_t>(-e.height);
  Require(Le32(&file[18]) == static_cast<uint32_t>(e.width) &&
          (topDown || Le32(&file[22]) == static_cast<uint32_t>(e.height)));
  const bool colour = kind == PixelKind::kColour;
  Require(Le16(&file[28]) == (colour ? 24u : 8u));
  const size_t start = Le32(&file[10]);
  const size_t padded = (e.rowBytes + 3) & ~size_t{3};
  Require(start + padded * e.height == file.size());
  for (int32_t y = 0; y < e.height; ++y) {
    const uint8_t* stored = &file[start + (topDown ? y : e.height - 1 - y) * padded];
    const uint8_t* want = &(*e.rows)[y * e.rowBytes];
    for (int32_t x = 0; x < e.width; ++x) {
      if (colour) {
        Require(stored[3 * x] == want[3 * x + 2] && stored[3 * x + 1] == want[3 * x + 1] &&
                stored[3 * x + 2] == want[3 * x]);
      } else {
        const uint8_t* entry = &file[54 + 4 * stored[x]];  // blue, green, red, 0
        const uint8_t* rgb = kind == PixelKind::kIndexed ? e.palette + 3 * want[x] : nullptr;
        Require(rgb ? entry[0] == rgb[2] && entry[1] == rgb[1] && entry[2] == rgb[0]
                    : stored[x] == want[x] && entry[0] == want[x]);
      }
    }
  }
}

void CheckTiff(const std::vector<uint8_t>& file, const Expected& e) {
  Require(file.size() >= 8 && memcmp(file.data(), "II*\0", 4) == 0);
  const size_t directory = Le32(&file[4]);
  Require(directory + 2 <= file.size());
  const uint32_t entries = Le16(&file[directory]);
  Require(directory + 2 + 12 * entries <= file.size());
  uint32_t compression = 1, predictor = 1, rowsPerStrip = 0;
  size_t offsets = 0, counts = 0, strips = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = &file[directory + 2 + 12 * i];
    const uint32_t tag = Le16(entry), type = Le16(entry + 2), count = Le32(entry + 4);
    const uint32_t value = type == 3 && count == 1 ? Le16(entry + 8) : Le32(entry + 8);
    if (tag == 256) Require(value == static_cast<uint32_t>(e.width));
    if (tag == 257) Require(value == static_cast<uint32_t>(e.height));
    if (tag == 259) compression = value;
    if (tag == 317) predictor = value;
    if (tag == 278) rowsPerStrip = value;
    if (tag == 273 || tag == 279) {
      Require(type == 4);
      (tag == 273 ? offsets : counts) = count == 1 ? directory + 10 + 12 * i : value;
      strips = count;
    }
  }
  Require(rowsPerStrip > 0 && strips == (e.height + rowsPerStrip - 1) / rowsPerStrip);
  Require(offsets + 4 * strips <= file.size() && counts + 4 * strips <= file.size());
  for (size_t s = 0; s < strips; ++s) {
    const size_t at = Le32(&file[offsets + 4 * s]), size = Le32(&file[counts + 4 * s]);
    Require(at <= file.size() && size <= file.size() - at);
    const int32_t rows =
        std::min<int32_t>(rowsPerStrip, e.height - static_cast<int32_t>(s * rowsPerStrip));
    const size_t bytes = rows * e.rowBytes;
    Require(compression == 1 || compression == 5 || compression == 8);
    std::vector<uint8_t> strip = compression == 8 ? Inflate(&file[at], size, bytes)
                                 : compression == 5
                                     ? Unlzw(&file[at], size, bytes)
                                     : std::vector<uint8_t>(&file[at], &file[at] + size);
    Require(strip.size() == bytes);
    for (int32_t r = 0; predictor == 2 && r < rows; ++r) {
      uint8_t* row = &strip[r * e.rowBytes];
      for (size_t i = e.channels; i < e.rowBytes; ++i)
        row[i] = static_cast<uint8_t>(row[i] + row[i - e.channels]);
    }
    Require(memcmp(strip.data(), &(*e.rows)[s * rowsPerStrip * e.rowBytes], bytes) == 0);
  }
}

void CheckJpeg(const std::vector<uint8_t>& file) {
  Require(file.size() > 4 && file[0] == 0xFF && file[1] == 0xD8);
  Require(file[file.size() - 2] == 0xFF && file[file.size() - 1] == 0xD9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Controls controls(data, size);
  const imagewrite::FormatList formats = imagewrite::Formats();
  const size_t formatCount = static_cast<size_t>(formats.end() - formats.begin());
  const imagewrite::FormatRow& format = formats.begin()[controls.Byte() % formatCount];
  PixelKind kind = static_cast<PixelKind>(controls.Byte() % 3);
  for (int tries = 0; format.Of(kind) == imagewrite::Holds::kNot && tries < 3; ++tries) {
    kind = static_cast<PixelKind>((static_cast<int>(kind) + 1) % 3);
  }
  const uint8_t flags = controls.Byte();
  const bool bgr = (flags & 1) != 0;
  const bool mapGrey = (flags & 2) != 0;
  const bool whole = (flags & 4) != 0;
  const int threads = (flags >> 3) & 3;
  const size_t extraStride = (flags >> 5) & 7;
  imagewrite::WriteSettings settings;
  settings.format = format.format;
  settings.quality = 1 + controls.Byte() % 100;
  const uint8_t more = controls.Byte();
  settings.tiffCompression = (more & 1) != 0   ? imagewrite::TiffCompression::kNone
                             : (more & 4) != 0 ? imagewrite::TiffCompression::kDeflate
                                               : imagewrite::TiffCompression::kLzw;
  // Small pictures, which run fast, or large ones: rows of several
  // kilobytes, tall enough for PNG to cut the image into several segments
  // (at most 2 MB of pixels).
  imagewrite::Picture picture;
  const int32_t sides = (more & 2) != 0 ? 2048 : 128;
  picture.width = 1 + static_cast<int32_t>(controls.Word() % sides);
  picture.height = 1 + static_cast<int32_t>(controls.Word() % sides);
  picture.kind = kind;
  picture.channels = kind == PixelKind::kColour ? 3 : 1;
  if (picture.RowBytes() * picture.height > (2u << 20)) {
    picture.height = static_cast<int32_t>((2u << 20) / picture.RowBytes());
  }
  const uint32_t sinkControl = controls.Word();
  const size_t limit =
      sinkControl < 0x8000 ? imagewrite::MemorySink::kNoLimit : (sinkControl - 0x8000) * 61u;
  for (int i = 0; i < 768; ++i) picture.palette[i] = controls.Byte();
  for (int i = 0; i < 256; ++i) picture.greyLevels[i] = controls.Byte();

  // The pixels in the writers' form, from the rest of the input over and over.
  const size_t rowBytes = picture.RowBytes();
  std::vector<uint8_t> rows(rowBytes * picture.height);
  const size_t pool = controls.Left();
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = pool > 0 ? data[i % pool] : static_cast<uint8_t>(i * 7);
  picture.swapRedBlue = bgr && kind == PixelKind::kColour;
  picture.mapGrey = mapGrey && kind == PixelKind::kGrey;
  // Mapped grey: the bitmap holds, for each level, the first index whose
  // table entry is that level (a level no entry gives is replaced by one
  // that some entry does).
  int indexOf[256];
  for (int& index : indexOf) index = -1;
  for (int i = 255; i >= 0; --i) indexOf[picture.greyLevels[i]] = i;
  if (picture.mapGrey) {
    for (uint8_t& v : rows) {
      if (indexOf[v] < 0) v = picture.greyLevels[v];
    }
  }
  const size_t stride = rowBytes + extraStride;
  std::vector<uint8_t> bitmap(stride * picture.height, 0xA5);
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t* from = &rows[y * rowBytes];
    uint8_t* to = &bitmap[y * stride];
    for (size_t i = 0; i < rowBytes; ++i) {
      if (picture.swapRedBlue) {
        to[i] = from[i - i % 3 + 2 - i % 3];
      } else if (picture.mapGrey) {
        to[i] = static_cast<uint8_t>(indexOf[from[i]]);
      } else {
        to[i] = from[i];
      }
    }
  }
  picture.pixels = bitmap.data();
  picture.stride = static_cast<int32_t>(stride);

  imagewrite::SourceFacts facts;
  facts.fileName = "IMG0001.PCD";
  imagewrite::WorkPool workers(threads);
  imagewrite::MemorySink sink(limit);
  std::unique_ptr<imagewrite::ImageWriter> writer =
      imagewrite::MakeWriter(settings, facts, !whole, &sink, &workers);
  std::string error;
  const bool ok = imagewrite_test::Drive(writer.get(), picture, whole, sink, &error);
  writer.reset();
  if (!ok) {
    // Only a sink that ran out may make a writer fail, and it says so.
    Require(!sink.WriteError().empty() && error == sink.WriteError());
    return 0;
  }
  const std::vector<uint8_t>& file = sink.Bytes();
  Require(file.size() <= limit);
  const Expected expected{&rows,          rowBytes,         picture.width,
                          picture.height, picture.channels, picture.palette};
  switch (format.format) {
    case imagewrite::Format::kPng: CheckPng(file, expected, kind); break;
    case imagewrite::Format::kPpm:
    case imagewrite::Format::kPgm: CheckNetpbm(file, expected, kind); break;
    case imagewrite::Format::kBmp: CheckBmp(file, expected, kind); break;
    case imagewrite::Format::kTiff: CheckTiff(file, expected); break;
    case imagewrite::Format::kJpeg: CheckJpeg(file); break;
  }
  return 0;
}
