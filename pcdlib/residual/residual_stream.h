// One residual stream of an Image Pac (the 4Base or the 16Base one): row
// records (sync, 16-bit header naming plane and row, one code per sample)
// up to an end marker, in whatever order the file holds them.
//
// Rows are handed out on request. A forward cursor reads the stream once,
// record by record; rows it decodes before they are asked for wait in a
// small queue per plane (eight rows; when full, the earliest are kept), and
// the position of every record it passes is noted (one 32-bit word per row
// of each plane). A row asked for after the cursor has passed it and that is
// no longer queued (streams ordered plane after plane, rows out of order, a
// request for an earlier row) is decoded again from its noted position, by
// whichever plane cursor already holds those bytes, else by its own plane's:
// more reading, no more memory. A row the stream does not hold reads as all
// zero residuals, so the prediction stands for it. When a line is stored
// twice, the first good record of it counts.
//
// Damage is contained to the record it occurs in: a record of plane 1, of a
// row beyond the level, of a plane that has no table here, or one whose
// codes match nothing or run past the data is dropped and reading resumes
// at the next sync. The end of the data without an end marker ends the
// stream like one.
#ifndef PCDLIB_RESIDUAL_RESIDUAL_STREAM_H_
#define PCDLIB_RESIDUAL_RESIDUAL_STREAM_H_

#include <stdint.h>

#include <memory>

#include "core/byte_source.h"
#include "core/status.h"
#include "core/trace.h"
#include "residual/bit_reader.h"
#include "residual/huffman.h"
#include "residual/residual_lines.h"

namespace pcd {

struct ResidualStreamConfig {
  uint64_t begin = 0;  // byte where the search for the first sync starts
  uint64_t end = 0;    // first byte after the stream's data
  int width = 0;       // luma samples per row of the level (chroma: half)
  int height = 0;      // luma rows of the level; the end marker's row number
  // Table for planes 0, 2, 3 (index by plane); null: records of that plane
  // are skipped. Not owned; must outlive the stream.
  const HuffmanDecoder* tables[4] = {nullptr, nullptr, nullptr, nullptr};
  const char* level = "";  // "4Base" or "16Base", for the trace
  Trace* trace = nullptr;  // hears of damaged records and missing data; may be null
};

// What the stream met so far: the damage the level's report counts, where
// the data ended (which locates what follows the stream), and the rows it
// had to decode again.
struct ResidualStreamStats {
  int dropped = 0;    // records dropped as damaged
  int redecoded = 0;  // rows decoded again by a plane cursor
  bool endedByMarker = false;
  bool ranOut = false;        // the data ended (or a read failed) before an end marker
  uint64_t endMarkerBit = 0;  // stream bit just after the end marker's header
};

class ResidualStream : public ResidualLines {
 public:
  // Allocates nothing: Init() makes the queues, the index and the buffers,
  // and must have succeeded before anything else is asked.
  ResidualStream(ByteSource* source, const ResidualStreamConfig& config);
  // kNoMemory when they cannot all be made.
  Status Init();

  // Residual line `line` of `plane` (luma row for plane 0, chroma row for
  // planes 2 and 3) as two's-complement bytes: width or width/2 of them.
  // Sets `*present` to whether the stream holds the line; when it does not,
  // `out` is all zero. Returns kBadArgument for a plane or line outside the
  // level, kNoMemory when a cursor for reading a line again cannot be made;
  // damaged data is never an error here.
  Status ReadLine(int plane, int line, uint8_t* out, bool* present) override;

  // Reads the whole stream up to its end (tests, locating what follows).
  void ReadToEnd();

  // Tells the trace that `missing` of the level's `rows` rows of `what`
  // ("luma", "chroma") were made without their residuals.
  void ReportRowsMissing(int missing, int rows, const char* what) const override;

  int RecordsDropped() const override { return stats_.dropped; }
  bool RanOut() const override { return stats_.ranOut; }

  const ResidualStreamStats& Stats() const { return stats_; }

 private:
  static constexpr int kQueueRows = 8;
  struct Slot {
    int line = -1;
    std::unique_ptr<uint8_t[]> data;  // `samples` bytes
  };
  struct PlaneState {
    const HuffmanDecoder* table = nullptr;
    int lines = 0;
    int samples = 0;
    std::unique_ptr<uint32_t[]> index;  // per line: 1 + bit position of its codes; 0 = not seen
    Slot queue[kQueueRows];
    std::unique_ptr<BitReader> cursor;  // re-decoding cursor, made on first need
  };

  // Reads the next record with the forward cursor. Returns false at the end.
  // When it is (plane, line) == (wantPlane, wantLine), decodes into `out`
  // and sets `*hit`.
  bool NextRecord(int wantPlane, int wantLine, uint8_t* out, bool* hit);
  Status Redecode(int plane, int line, uint8_t* out, bool* present);

  ByteSource* source_;
  ResidualStreamConfig config_;
  PlaneState planes_[4];
  BitReader forward_;
  bool done_ = false;
  std::unique_ptr<uint8_t[]> scratch_;  // config_.width bytes
  ResidualStreamStats stats_;
};

}  // namespace pcd

#endif  // PCDLIB_RESIDUAL_RESIDUAL_STREAM_H_
