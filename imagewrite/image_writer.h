// The writer every output format offers (formats.h has the table of them).
// A writer is made before the load; Begin comes once the host has prepared
// the bitmap (size, kind and palette final), RowsReady as rows arrive in
// order top row first (writers that stream start on them at once), and
// Finish once every row is there. A writer destroyed before Finish has
// written part of a file at most, which the caller abandons; it waits for
// the work it handed out, so the bitmap may be freed right after.
#ifndef IMAGEWRITE_IMAGE_WRITER_H_
#define IMAGEWRITE_IMAGE_WRITER_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imagewrite/byte_sink.h"
#include "imagewrite/facts.h"
#include "imagewrite/picture.h"
#include "imagewrite/work_pool.h"

namespace imagewrite {

class ImageWriter {
 public:
  virtual ~ImageWriter() = default;
  // The picture stays valid, and its rows unchanged once ready, until the
  // writer is destroyed. False when writing has failed.
  virtual bool Begin(const Picture& picture) = 0;
  // Rows [0, rows) are final.
  virtual void RowsReady(int32_t rows) { (void)rows; }
  // For a writer that takes the rows themselves (the picture then has no
  // pixels): row y as the module delivered it, top row first, one after
  // the other. The row need not outlive the call.
  virtual bool TakesRows() const { return false; }
  virtual void AcceptRow(int32_t y, const uint8_t* row) {
    (void)y;
    (void)row;
  }
  // What had to be rebuilt of a damaged source (SourceFacts::damage),
  // which is often known only once every row has been read: before Finish,
  // the writer adds it to the metadata it has yet to write. False when its
  // metadata has left already (a PNG written while the rows arrive): the
  // caller then writes the file anew with the damage in its facts. A format
  // without metadata has nothing to add and returns true.
  virtual bool NoteDamage(const std::string& words) = 0;
  // Every row is final: writes the rest. False with `error` in words.
  virtual bool Finish(std::string* error) = 0;

  // Called with the number of rows written so far, from any thread.
  void OnRowsWritten(std::function<void(int32_t)> report) { reportWritten_ = std::move(report); }

 protected:
  void ReportWritten(int32_t rows) {
    if (reportWritten_) reportWritten_(rows);
  }

 private:
  std::function<void(int32_t)> reportWritten_;
};

// The writers of each format. `pool` does the compressing where a format
// has any; `output` receives the bytes. Both outlive the writer.
// With `takeRows` the PNG writer keeps the rows it is given itself, each
// band only until it is compressed, and needs no bitmap storage.
std::unique_ptr<ImageWriter> MakePngWriter(const SourceFacts& facts, bool takeRows,
                                           ByteSink* output, WorkPool* pool);
// With `takeRows` the TIFF, PPM/PGM and BMP writers take the rows they are
// given as they come (TIFF keeping each strip only until it is compressed),
// and need no bitmap storage.
// How TIFF strips are stored: as they are, LZW (the compression Exif's TIFF
// lists, which every reader has) or Deflate (smaller, slower, and outside
// what Exif lists).
enum class TiffCompression { kNone, kLzw, kDeflate };
std::unique_ptr<ImageWriter> MakeTiffWriter(const SourceFacts& facts, TiffCompression compression,
                                            bool takeRows, ByteSink* output, WorkPool* pool);
// An application segment for behind a JPEG file's JFIF header (APPn, n 1
// to 15, at most 65533 bytes), such as Exif in APP1.
struct JpegSegment {
  int n = 1;
  std::vector<uint8_t> payload;
};
struct JpegOptions {
  int quality = 92;         // 1 to 100
  bool fullChroma = false;  // colour at 4:4:4, else 4:2:0
  std::vector<JpegSegment> segments;
};
// With `takeRows` the JPEG writer keeps the rows it is given itself, each
// strip only until it is encoded, and needs no bitmap storage.
std::unique_ptr<ImageWriter> MakeJpegWriter(const SourceFacts& facts, const JpegOptions& options,
                                            bool takeRows, ByteSink* output, WorkPool* pool);
std::unique_ptr<ImageWriter> MakeNetpbmWriter(const SourceFacts& facts, bool takeRows,
                                              ByteSink* output);
std::unique_ptr<ImageWriter> MakeBmpWriter(bool takeRows, ByteSink* output);

}  // namespace imagewrite

#endif  // IMAGEWRITE_IMAGE_WRITER_H_
