// The 2x enlargement that every residual level of an Image Pac is predicted
// from. Encoder and decoder must enlarge identically, so this is the one
// place it is done. Samples of the input stay where they are (co-sited);
// between them the output takes the rounded mean of the two or four nearest
// input samples, always of the original input, never of samples already
// interpolated. Past the right and bottom edges the last column and row are
// repeated.
#ifndef PCDLIB_CORE_UPSAMPLE_H_
#define PCDLIB_CORE_UPSAMPLE_H_

#include <stdint.h>

namespace pcd {

// Output row 2i (`even`) and 2i+1 (`odd`), each 2*w samples, from input rows
// i (`row`) and i+1 (`below`). At the last input row pass the row itself as
// `below`. Either output may be null when it is not needed.
void UpsampleRows(const uint8_t* row, const uint8_t* below, int w, uint8_t* even, uint8_t* odd);

// The whole enlargement of a w x h plane into a 2w x 2h one (tests, writer).
void UpsamplePlane(const uint8_t* in, int w, int h, uint8_t* out);

}  // namespace pcd

#endif  // PCDLIB_CORE_UPSAMPLE_H_
