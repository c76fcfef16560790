// Writes an Image Pac's extension: 64Base (6144 x 4096) as residuals
// against the enlargement of the decoded 16Base, in the layout a disc
// holds (residual/extension.h): INFO.IC with three layers of four records a
// row (1536 luma, 768 chroma residuals), each layer's table built from its
// own residuals, and four record files, Y0001.ICR (luma rows 0-2047),
// Y0002.ICR (rows 2048-4095), C1_0001.ICR and C2_0001.ICR. Records are
// written row after row, each sync on a byte boundary; every file ends
// with 8 zero bytes and is padded to a whole sector, and so is INFO.IC.
//
// The three tables must fit in the first 2048 bytes after their offset, as
// readers take them from there: residuals are clipped to -85..84, so no
// table has more than 170 entries, and each has at least four (values
// never written make up the rest), as some readers take a shorter second
// or third table for a repeat of the one before.
#ifndef PCDLIB_WRITER_EXTENSION_WRITER_H_
#define PCDLIB_WRITER_EXTENSION_WRITER_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace pcd {

struct WrittenExtension {
  struct File {
    std::string name;  // upper case, as INFO.IC lists it
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> info;  // INFO.IC
  std::vector<File> files;    // in the order INFO.IC lists them
  uint64_t clipped = 0;       // residuals clipped to -85..84
};

// The extension over the decoded 16Base planes `y16` (3072 x 2048), `c116`
// and `c216` (1536 x 1024) for the 64Base targets `y` (6144 x 4096), `c1`
// and `c2` (3072 x 2048). Sets `y64`, `c164` and `c264` to what a decoder
// rebuilds (the targets but where a residual was clipped).
void WriteExtension(const std::vector<uint8_t>& y16, const std::vector<uint8_t>& c116,
                    const std::vector<uint8_t>& c216, const std::vector<uint8_t>& y,
                    const std::vector<uint8_t>& c1, const std::vector<uint8_t>& c2,
                    WrittenExtension* out, std::vector<uint8_t>* y64, std::vector<uint8_t>* c164,
                    std::vector<uint8_t>* c264);

}  // namespace pcd

#endif  // PCDLIB_WRITER_EXTENSION_WRITER_H_
