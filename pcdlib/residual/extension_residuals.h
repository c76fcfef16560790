// The residual lines of 64Base, read record by record from an extension's
// files through its pointer tables (extension.h). Line r of a layer is made
// of the records its table lists for row r, entries r * perRow to
// r * perRow + perRow - 1, each read at its pointer: so any line can be
// read at any time, and a top-to-bottom reader reads each file once, in
// order, through one window per layer. Every record is applied, the last
// of each layer and of each file included.
//
// Damage stays with the records it touches, whose columns keep their
// prediction: a listed file that cannot be opened; a pointer that names no
// listed file or a place past the end of its file; no sync at the pointer
// (zero bytes before it are skipped); a header of another plane, row or a
// sequence the row does not have; codes that match nothing or run past the
// end of the file (then the file is cut). Each is counted in the file's
// damage record and traced, with the file and the byte (the first few of a
// layer one by one, the rest in the summary at the end of a pass).
#ifndef PCDLIB_RESIDUAL_EXTENSION_RESIDUALS_H_
#define PCDLIB_RESIDUAL_EXTENSION_RESIDUALS_H_

#include <stdint.h>

#include <memory>

#include "core/byte_source.h"
#include "core/status.h"
#include "core/trace.h"
#include "residual/bit_reader.h"
#include "residual/damage.h"
#include "residual/extension.h"
#include "residual/residual_lines.h"

namespace pcd {

class ExtensionResiduals : public ResidualLines {
 public:
  // Reads `extension` (which must outlive this), tracing to `trace` and
  // counting in `*damage` (either may be null). Allocates nothing: Init()
  // must succeed first.
  ExtensionResiduals(const Extension* extension, Trace* trace, ResidualDamage* damage);
  // Opens the listed files and checks every pointer against them (what is
  // missing or past its file is noted in the damage record now); kNoMemory
  // when the readers cannot be made.
  Status Init();

  // Planes kPlaneY, kPlaneC1, kPlaneC2 are the luma, C1 and C2 layers;
  // lines are luma rows (6144 samples) or chroma rows (3072). A line the
  // layers do not code reads as present (nothing of it is missing).
  Status ReadLine(int plane, int line, uint8_t* out, bool* present) override;
  void ReportRowsMissing(int missing, int rows, const char* what) const override;
  int RecordsDropped() const override { return dropped_; }
  bool RanOut() const override { return ranOut_; }

 private:
  struct File {
    std::unique_ptr<ByteSource> source;  // null: cannot be opened
    uint64_t size = 0;
  };
  // One window per layer, over the file its last record was in.
  struct Cursor {
    int file = -1;
    std::unique_ptr<BitReader> bits;
  };

  // Decodes the record at entry `index` of layer `layer` into `residuals`
  // (the plane's whole residual row) and sets `*sequence` to its sequence,
  // if it is a record of `line`; false when it cannot be applied (why is
  // noted), with `*status` kNoMemory when a window cannot be made.
  bool ReadRecord(int layer, int line, uint32_t index, uint8_t* residuals, int* sequence,
                  Status* status);
  // Counts entry `index` of `layer` as a damaged record, once, and traces
  // what is wrong at `byte` of listed file `file`.
  void Drop(int layer, uint32_t index, int file, uint64_t byte, const char* format, ...)
      __attribute__((format(printf, 6, 7)));

  const Extension* extension_;
  Trace* trace_;
  ResidualDamage* damage_;
  File files_[kExtensionMaxFiles];
  Cursor cursors_[kExtensionMaxLayers];
  // A bit per held pointer entry: its record was counted as damaged.
  std::unique_ptr<uint8_t[]> noted_[kExtensionMaxLayers];
  int dropped_ = 0;
  int traced_[kExtensionMaxLayers] = {};
  bool ranOut_ = false;
};

}  // namespace pcd

#endif  // PCDLIB_RESIDUAL_EXTENSION_RESIDUALS_H_
