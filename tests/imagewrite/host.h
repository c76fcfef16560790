// How a host drives an image writer, for the writers' tests: the picture's
// rows arrive one by one, top row first (a writer that takes rows gets each
// row itself, as a copy that is gone once the call returns), or the bitmap
// is complete before the writer sees a row (as for a turned image).
#ifndef TESTS_IMAGEWRITE_HOST_H_
#define TESTS_IMAGEWRITE_HOST_H_

#include <string.h>

#include <string>
#include <vector>

#include "imagewrite/byte_sink.h"
#include "imagewrite/image_writer.h"
#include "imagewrite/picture.h"

namespace imagewrite_test {

// `picture` describes the host's bitmap (pixels, stride, order). Returns
// whether the writer wrote it all; otherwise `error` says why, as the
// writer or, when it refused to begin, the sink puts it. With `damage`
// the source turns out damaged once every row is there, and `*noted` says
// whether the writer could still add that to its metadata (the host
// writes the file anew with the damage in its facts when it could not).
inline bool Drive(imagewrite::ImageWriter* writer, imagewrite::Picture picture, bool whole,
                  const imagewrite::ByteSink& sink, std::string* error,
                  const std::string& damage = std::string(), bool* noted = nullptr) {
  const bool takesRows = writer->TakesRows();
  const uint8_t* bitmap = picture.pixels;
  const size_t stride = static_cast<size_t>(picture.stride);
  const size_t rowBytes = picture.RowBytes();
  if (takesRows) {
    // The host's bitmap has no storage then: the rows as the module delivers them.
    picture.pixels = nullptr;
    picture.stride = static_cast<int32_t>(rowBytes);
  }
  if (!writer->Begin(picture)) {
    *error = sink.WriteError();
    if (error->empty()) *error = "the writer refused to begin, and the sink has no failure";
    return false;
  }
  std::vector<uint8_t> delivered(rowBytes);
  for (int32_t y = 0; y < picture.height; ++y) {
    if (takesRows) {
      memcpy(delivered.data(), bitmap + y * stride, rowBytes);
      writer->AcceptRow(y, delivered.data());
      memset(delivered.data(), 0x5A, rowBytes);
    } else if (!whole) {
      writer->RowsReady(y + 1);
    }
  }
  writer->RowsReady(picture.height);
  if (!damage.empty()) *noted = writer->NoteDamage(damage);
  return writer->Finish(error);
}

}  // namespace imagewrite_test

#endif  // TESTS_IMAGEWRITE_HOST_H_
