// Where a residual level's rows find their residuals: a line of a plane at
// a time, whatever the file keeps them in (the Image Pac's streams, the
// extension's record files). The level's rows (residual_source.h) add
// each line to the enlargement of the level below and keep the prediction
// where a line, or part of one, is not there.
#ifndef PCDLIB_RESIDUAL_RESIDUAL_LINES_H_
#define PCDLIB_RESIDUAL_RESIDUAL_LINES_H_

#include <stdint.h>

#include "core/status.h"

namespace pcd {

// The planes, numbered as the Image Pac's stream headers number them.
enum ResidualPlane { kPlaneY = 0, kPlaneC1 = 2, kPlaneC2 = 3 };

class ResidualLines {
 public:
  virtual ~ResidualLines() = default;

  // Residual line `line` of `plane` (a luma row for kPlaneY, a chroma row
  // of the level for the others) as two's-complement bytes, a whole row of
  // the plane. Sets `*present` to whether all of it is there; what is not
  // there reads as zero, so the prediction stands for it. Damaged data is
  // never an error here: kBadArgument for a plane or line outside the
  // level, kNoMemory when reading needs memory it cannot have.
  virtual Status ReadLine(int plane, int line, uint8_t* out, bool* present) = 0;

  // Tells the trace that `missing` of the level's `rows` rows of `what`
  // ("luma", "chroma") were made without all their residuals.
  virtual void ReportRowsMissing(int missing, int rows, const char* what) const = 0;

  // Records dropped as damaged so far.
  virtual int RecordsDropped() const = 0;
  // Whether the data ran out before all it announces.
  virtual bool RanOut() const = 0;
};

}  // namespace pcd

#endif  // PCDLIB_RESIDUAL_RESIDUAL_LINES_H_
