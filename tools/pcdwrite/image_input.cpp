#include "image_input.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_PNM
#include <stb_image.h>

bool ReadPicture(const char* path, pcd::RgbImage* out, std::string* error) {
  int w = 0, h = 0, channels = 0;
  unsigned char* data = stbi_load(path, &w, &h, &channels, 3);
  if (!data) {
    *error = stbi_failure_reason();
    return false;
  }
  out->width = w;
  out->height = h;
  out->rgb.assign(data, data + static_cast<size_t>(w) * h * 3);
  stbi_image_free(data);
  return true;
}
