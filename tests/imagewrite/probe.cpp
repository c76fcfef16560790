// Writes one picture with one of the image writers, the way a host drives
// them, for roundtrip_test.py to read back with readers that are not ours:
//
//   imagewrite_probe FORMAT KIND WIDTH HEIGHT PIXELS OUT [options]
//
// FORMAT is a --format name of the table (png, jpeg, tiff, ...), KIND colour,
// grey or indexed; PIXELS holds the picture's rows top row first as the
// writers' form has them (red, green, blue; grey levels; palette indexes).
// The host's bitmap is made from them, its rows padded to a multiple of four
// bytes as device-independent bitmaps are:
//   --palette FILE   indexed: 256 red, green, blue triples
//   --bgr            colour: the bitmap holds blue, green, red, as our
//                    library delivers it
//   --inverted-grey  grey: the bitmap holds 255 - level and the picture maps
//                    it back through its grey table
//   --delivery D     rows: the rows arrive one by one, top row first (a
//                    writer that takes rows gets each row itself); whole:
//                    the bitmap is complete before the writer sees a row
//                    (as for a turned image). Default rows.
//   --threads N      the work pool's threads (default 3)
//   --quality Q      JPEG quality (default 92)
//   --chroma full    JPEG colour at 4:4:4 (default 4:2:0)
//   --app N TEXT     JPEG: an APPn segment holding TEXT
//   --tiff C         TIFF compression: lzw (default), deflate or none
//   --depth 16       colour and grey: PIXELS holds 16-bit samples, most
//                    significant byte first; the bitmap holds them least
//                    significant byte first, a form of the host's that the
//                    picture's row converter turns into the writers' form
//   --name-file F    the source's name is what F holds, UTF-8 (default
//                    IMG0001.PCD; a file, so that no code page touches it)
//   --damage WORDS   the source turns out damaged once the rows are there;
//                    a writer that has written its metadata by then writes
//                    the file anew with the damage known, as a host does
// The file gets the facts of a made-up Image Pac (name, scan and
// modification time, scanner, copyright and a field outside ASCII). Exit
// status 0 when written, 1 when the writer refused or failed (one line says
// why), 2 for a usage error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "imagewrite/formats.h"
#include "imagewrite/memory_sink.h"
#include "tests/imagewrite/host.h"

namespace {

// The row converter of --depth 16: the bitmap's samples, least significant
// byte first, into the writers' form, most significant first.
void SwapSamples(const void* context, const uint8_t* row, int32_t width, uint8_t* out) {
  const int32_t samples = width * *static_cast<const int32_t*>(context);
  for (int32_t i = 0; i < samples; ++i) {
    out[2 * i] = row[2 * i + 1];
    out[2 * i + 1] = row[2 * i];
  }
}

bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return false;
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  const bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && ok;
}

int Usage(const char* message) {
  fprintf(stderr, "imagewrite_probe: %s\n", message);
  return 2;
}

imagewrite::SourceFacts MadeUpFacts() {
  imagewrite::SourceFacts facts;
  facts.fileName = "IMG0001.PCD";
  facts.hasScanTime = true;
  facts.scanTime = 993618000;  // 2001-06-27T05:00:00Z
  facts.hasModifiedTime = true;
  facts.modifiedTime = 993618060;
  facts.scannerVendor = "ACME";
  facts.scannerProduct = "FILM SCANNER 2000";
  facts.copyright = "no restrictions";
  facts.fields = {
      {"Scanned", "scanTime", "2001-06-27T05:00:00Z", "\"2001-06-27T05:00:00Z\""},
      {"Scanner", "scanner", "ACME FILM SCANNER 2000", "null"},
      {"Photofinisher", "photofinisher", "Foto \xC3\x85sa", "null"},
      {"Copyright", "copyright", "no restrictions", "\"no restrictions\""},
  };
  return facts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) return Usage("FORMAT KIND WIDTH HEIGHT PIXELS OUT [options]");
  const imagewrite::FormatRow* format = imagewrite::FindFormat(argv[1]);
  if (format == nullptr) return Usage("unknown format");
  imagewrite::Picture picture;
  const std::string kind = argv[2];
  if (kind == "colour") {
    picture.kind = imagewrite::PixelKind::kColour;
    picture.channels = 3;
  } else if (kind == "grey") {
    picture.kind = imagewrite::PixelKind::kGrey;
    picture.channels = 1;
  } else if (kind == "indexed") {
    picture.kind = imagewrite::PixelKind::kIndexed;
    picture.channels = 1;
  } else {
    return Usage("KIND is colour, grey or indexed");
  }
  picture.width = atoi(argv[3]);
  picture.height = atoi(argv[4]);
  if (picture.width <= 0 || picture.height <= 0) return Usage("bad size");
  const char* out = argv[6];

  imagewrite::WriteSettings settings;
  settings.format = format->format;
  bool bgr = false;
  bool invertedGrey = false;
  bool whole = false;
  int threads = 3;
  imagewrite::SourceFacts facts = MadeUpFacts();
  std::string damage;
  for (int i = 7; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--palette" && hasValue) {
      std::vector<uint8_t> palette;
      if (!ReadFile(argv[++i], &palette) || palette.size() != sizeof picture.palette) {
        return Usage("the palette file holds 768 bytes");
      }
      memcpy(picture.palette, palette.data(), sizeof picture.palette);
    } else if (option == "--bgr") {
      bgr = true;
    } else if (option == "--inverted-grey") {
      invertedGrey = true;
    } else if (option == "--delivery" && hasValue) {
      const std::string delivery = argv[++i];
      if (delivery != "rows" && delivery != "whole") return Usage("--delivery rows|whole");
      whole = delivery == "whole";
    } else if (option == "--threads" && hasValue) {
      threads = atoi(argv[++i]);
    } else if (option == "--quality" && hasValue) {
      settings.quality = atoi(argv[++i]);
    } else if (option == "--chroma" && hasValue) {
      settings.jpegFullChroma = std::string(argv[++i]) == "full";
    } else if (option == "--app" && i + 2 < argc) {
      imagewrite::JpegSegment segment;
      segment.n = atoi(argv[++i]);
      const std::string text = argv[++i];
      segment.payload.assign(text.begin(), text.end());
      settings.jpegSegments.push_back(segment);
    } else if (option == "--tiff" && hasValue) {
      const std::string compression = argv[++i];
      settings.tiffCompression = compression == "none"      ? imagewrite::TiffCompression::kNone
                                 : compression == "deflate" ? imagewrite::TiffCompression::kDeflate
                                                            : imagewrite::TiffCompression::kLzw;
    } else if (option == "--depth" && hasValue) {
      picture.bitsPerSample = atoi(argv[++i]);
      if (picture.bitsPerSample != 8 && picture.bitsPerSample != 16) return Usage("--depth 8|16");
    } else if (option == "--name-file" && hasValue) {
      std::vector<uint8_t> name;
      if (!ReadFile(argv[++i], &name)) return Usage("cannot read the name file");
      facts.fileName.assign(name.begin(), name.end());
    } else if (option == "--damage" && hasValue) {
      damage = argv[++i];
    } else {
      return Usage(("unknown option " + option).c_str());
    }
  }
  const bool deep = picture.bitsPerSample == 16;
  if (deep && (bgr || invertedGrey || picture.kind == imagewrite::PixelKind::kIndexed)) {
    return Usage("--depth 16 takes colour or grey, in no other order");
  }
  std::vector<uint8_t> pixels;
  if (!ReadFile(argv[5], &pixels)) return Usage("cannot read PIXELS");
  if (pixels.size() != picture.RowBytes() * picture.height)
    return Usage("PIXELS has the wrong size");

  // The host's bitmap: rows four-byte aligned, in the bitmap's own order.
  picture.swapRedBlue = bgr && picture.channels == 3;
  picture.mapGrey = invertedGrey && picture.kind == imagewrite::PixelKind::kGrey;
  for (int i = 0; i < 256; ++i) {
    picture.greyLevels[i] = static_cast<uint8_t>(picture.mapGrey ? 255 - i : i);
  }
  const size_t rowBytes = picture.RowBytes();
  const size_t stride = (rowBytes + 3) & ~static_cast<size_t>(3);
  std::vector<uint8_t> bitmap(stride * picture.height, 0xA5);
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t* from = pixels.data() + y * rowBytes;
    uint8_t* to = bitmap.data() + y * stride;
    for (size_t i = 0; i < rowBytes; ++i) {
      if (deep) {
        to[i] = from[i ^ 1];
      } else if (picture.swapRedBlue) {
        to[i] = from[i - i % 3 + 2 - i % 3];
      } else if (picture.mapGrey) {
        to[i] = static_cast<uint8_t>(255 - from[i]);
      } else {
        to[i] = from[i];
      }
    }
  }
  picture.pixels = bitmap.data();
  picture.stride = static_cast<int32_t>(stride);
  if (deep) {
    picture.convert = SwapSamples;
    picture.convertContext = &picture.channels;
  }
  imagewrite::WorkPool pool(threads);
  std::unique_ptr<imagewrite::MemorySink> sink(new imagewrite::MemorySink);
  std::unique_ptr<imagewrite::ImageWriter> writer =
      imagewrite::MakeWriter(settings, facts, !whole, sink.get(), &pool);
  std::string error;
  bool noted = true;
  bool ok = imagewrite_test::Drive(writer.get(), picture, whole, *sink, &error, damage, &noted);
  writer.reset();
  if (!noted) {
    facts.damage = damage;
    sink.reset(new imagewrite::MemorySink);
    writer = imagewrite::MakeWriter(settings, facts, !whole, sink.get(), &pool);
    ok = imagewrite_test::Drive(writer.get(), picture, whole, *sink, &error, damage, &noted);
    writer.reset();
    if (ok && !noted) {
      error = "the damage known from the start was not taken";
      ok = false;
    }
  }
  if (!ok) {
    fprintf(stderr, "imagewrite_probe: %s\n", error.c_str());
    return 1;
  }
  if (!WriteFile(out, sink->Bytes())) {
    fprintf(stderr, "imagewrite_probe: cannot write %s\n", out);
    return 1;
  }
  return 0;
}
