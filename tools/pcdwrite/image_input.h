// Reading the picture to write: PNG or binary PPM (anything stb_image reads).
#ifndef TOOLS_PCDWRITE_IMAGE_INPUT_H_
#define TOOLS_PCDWRITE_IMAGE_INPUT_H_

#include <string>

#include "writer/picture.h"

// Reads `path` as 8-bit RGB. False with a message in `*error` on failure.
bool ReadPicture(const char* path, pcd::RgbImage* out, std::string* error);

#endif  // TOOLS_PCDWRITE_IMAGE_INPUT_H_
