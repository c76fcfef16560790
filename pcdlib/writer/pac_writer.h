// Writes Image Pacs: the three plain levels (Base/16, Base/4, Base) and, on
// request, the 4Base and 16Base residual levels, each predicted from the
// decoded level below it with the standard 2x enlargement, and 64Base in
// the Image Pac's extension (writer/extension_writer.h).
//
// File layout: sector 0 a redundant copy of the attribute block (each byte
// four times, after 32 bytes of 0xFF), sector 1 "PCD_IPI", the Image Pack
// Information (core/pack_info.h) and the attribute block at 0xE00
// (attribute byte: rotation in bits 0-1, highest level in bits 2-3; 4Base
// stop sector, 16Base stop sector, interleave 1); plain levels at sectors
// 4, 23 and 96; the 4Base table at sector 388 and its stream from 389; the
// 4Base end marker ends at least 8 bytes before the end of its sector E;
// stop4 = E + 1; the three 16Base tables at E + 13 and their stream from
// E + 15; the file ends with the 16Base end marker's sector. A Base-only
// file is 385 sectors.
//
// Streams store rows interleaved: for each row pair of the level, luma row
// 2p, luma row 2p + 1, then (16Base) the C1 and the C2 row of that pair.
// Residuals are clipped to -128..127; where a residual is clipped the
// decoded level differs from the picture and the next level is predicted
// from what a decoder will really have.
#ifndef PCDLIB_WRITER_PAC_WRITER_H_
#define PCDLIB_WRITER_PAC_WRITER_H_

#include <stdint.h>

#include <functional>
#include <vector>

#include "writer/extension_writer.h"
#include "writer/huffman_builder.h"
#include "writer/picture.h"

namespace pcd {

// Order of the 16Base stream's records. Interleaved is what decoders read
// best; the others exist to test decoders with.
enum class RowOrder {
  kInterleaved,  // per row pair: Y 2p, Y 2p+1, C1 p, C2 p
  kPlanar,       // all Y rows, then all C1 rows, then all C2 rows
  kReversed,     // interleaved, last row pair first
};

struct WriterOptions {
  int rotation = -1;  // attribute rotation bits; -1: 1 for portrait input, else 0
  // Highest level written: 3 Base, 4 4Base, 5 16Base, 6 64Base (16Base and
  // the extension).
  int topRung = 5;
  // Writes only every n-th 16Base row pair (1: all): the others keep their
  // prediction when decoded. Makes small 16Base files for tests.
  int sparse16 = 1;
  RowOrder order16 = RowOrder::kInterleaved;
  // Written as the scanning and the last modification time, in seconds
  // since 1970; 0: the time of writing.
  uint32_t scanTime = 0;
  // The picture's display RGB is multiplied by this (1 to 2) before it is
  // stored, luma and chroma alike, clipped to the stored range: 1.3584 puts
  // its white at Y 255, the top of the range, as a scan whose highlights
  // pass reference white. 1 stores the picture as it is.
  float gain = 1.0f;
};

// What the writer records in the Image Pack Information besides the times:
// medium 8 (a synthetic image), this product type and this imaging
// workstation; the scanner fields are left blank, scene balance data out.
constexpr char kWriterProductType[] = "digital picture";
constexpr char kWriterWorkstation[] = "pcdfilter pcdwrite";

// What a decoder must produce from the file, level by level (index = rung
// 1..6; rung 4 chroma is 768 x 512, rung 5 chroma 1536 x 1024, rung 6
// chroma 3072 x 2048), and what the writer did.
struct WrittenPac {
  std::vector<uint8_t> bytes;
  WrittenExtension extension;  // with topRung 6
  int rotation = 0;
  int stop4 = 0, stop16 = 0;
  std::vector<uint8_t> y[7], c1[7], c2[7];
  uint64_t clipped = 0;  // residuals clipped to -128..127
  uint64_t stream4Bytes = 0, stream16Bytes = 0;
};

// Ends the stream being written into `file` through `bits` with its end
// marker (row `height`), placed so that at least 8 bytes of its sector
// follow it: readers that look ahead 32 bits then still agree on the sector
// the stream ends in. While the marker would end too close to a sector end,
// `repeatLast` writes the last record again (a harmless repeat of an
// identical row) to move it; `*repeated` (if given) counts those. Returns
// the sector the marker ends in; the file is padded to that sector's end.
size_t EndStream(BitWriter* bits, std::vector<uint8_t>* file, int height,
                 const std::function<void()>& repeatLast, int* repeated);

// Writes `picture` (any size; fitted to 3072 x 2048, or 6144 x 4096 for
// 64Base, a portrait one first turned 90 degrees clockwise). False for an
// empty picture or bad options.
bool WriteImagePac(const RgbImage& picture, const WriterOptions& options, WrittenPac* out);

}  // namespace pcd

#endif  // PCDLIB_WRITER_PAC_WRITER_H_
