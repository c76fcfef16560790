// stbjpeg: stb_image_write's JPEG encoder (Debian's libstb-dev), the one
// our encoder replaces, from the command line, for the comparisons of
// jpeg_decoders_test.py.
//
//   stbjpeg QUALITY IN.ppm|IN.pgm OUT.jpg
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: stbjpeg QUALITY IN.ppm|IN.pgm OUT.jpg\n");
    return 1;
  }
  FILE* f = fopen(argv[2], "rb");
  char magic[3] = {};
  int width = 0, height = 0, maxval = 0;
  if (!f || fscanf(f, "%2s %d %d %d", magic, &width, &height, &maxval) != 4 || maxval != 255 ||
      fgetc(f) == EOF) {
    fprintf(stderr, "stbjpeg: cannot read %s\n", argv[2]);
    return 1;
  }
  const int components = strcmp(magic, "P5") == 0 ? 1 : 3;
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * components);
  const bool read = fread(pixels.data(), 1, pixels.size(), f) == pixels.size();
  fclose(f);
  if (!read) {
    fprintf(stderr, "stbjpeg: %s is short\n", argv[2]);
    return 1;
  }
  if (!stbi_write_jpg(argv[3], width, height, components, pixels.data(), atoi(argv[1]))) {
    fprintf(stderr, "stbjpeg: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
