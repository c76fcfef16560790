// Reading a file at 64Base (6144 x 4096), which the module cannot deliver:
// its ladder ends at 16Base, so the host asks our library itself, through
// its exports by name. The one place pcdconvert reads pixels without the
// module; everything after the rows (the writer, the output file, the
// damage report) is as for any other size.
#ifndef PCDCONVERT_READ64_H_
#define PCDCONVERT_READ64_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filter_module.h"
#include "imagewrite/formats.h"
#include "imagewrite/image_writer.h"
#include "imagewrite/picture.h"
#include "render16.h"

namespace pcdconvert {

// The picture read, upright, and the writer that has all its rows and
// still has to finish.
struct Read64 {
  imagewrite::Picture picture;
  std::vector<uint8_t> pixels;  // the rows, when the writer does not take them itself
  // Declared after the pixels, so it goes first: it waits for the work it
  // handed out, which reads them.
  std::unique_ptr<imagewrite::ImageWriter> writer;
};

enum class Read64Result {
  kOk,
  kRefused,      // the library refused the file or a read (`error` says why)
  kUnwritable,   // the format cannot hold the picture (`error` says why)
  kWriteFailed,  // the writer failed to begin
};

// The writers' picture of rows the library delivers, `width` x `height`
// (upright) in data format `format` at `bytesPerPixel`: blue-green-red
// colour, grey levels, indexes into the library's fixed palette, or ycc24
// for `render16` to make 16-bit samples of. Its pixels are the caller's to
// set. False with `error` for rows no writer takes.
bool PictureOfRows(int32_t width, int32_t height, int32_t format, int32_t bytesPerPixel,
                   const Render16* render16, imagewrite::Picture* p, std::string* error);

// The writer for a picture whose rows arrive top row first when
// `rowsInOrder`.
using WriterMaker = std::function<std::unique_ptr<imagewrite::ImageWriter>(bool rowsInOrder)>;

// Opens `file` (the name the module would be given) at 64Base, makes its
// writer with `make`, begins it and hands it every row: bands of rows as
// they come when the picture is stored upright, else the picture turned
// upright, read whole. Closes the file, so that what it needed repairing
// is the thread's damage report. `rows(n)` hears how many rows are in.
// With `render16` the rows are ycc24 and the picture is its 16-bit one.
Read64Result Read64Base(const FilterModule& module, const std::string& file,
                        const imagewrite::FormatRow& format, const Render16* render16,
                        const WriterMaker& make, const std::function<void(int32_t)>& rows,
                        Read64* out, std::string* error);

// Reads every row of `file` at 64Base and keeps none, so that the damage
// report covers what a conversion would read; `*picture` says what it is.
// False with `error` when the library refuses the file or a read.
bool ReadThrough64Base(const FilterModule& module, const std::string& file,
                       Pcd64BasePicture* picture, std::string* error);

}  // namespace pcdconvert

#endif  // PCDCONVERT_READ64_H_
