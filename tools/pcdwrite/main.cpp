// pcdwrite: turns a picture into an Image Pac.
//
//   pcdwrite [options] INPUT.png|INPUT.ppm OUTPUT.pcd
//   pcdwrite [options] --synthetic photo|pattern|flat OUTPUT.pcd
//
// Options:
//   --rotation N      attribute rotation bits 0-3 (default: 1 for a portrait
//                     picture, which is stored turned 90 degrees clockwise;
//                     0 otherwise)
//   --levels L        base, 4base or 16base (default): the highest level
//   --size WxH        size of a synthetic picture (default 3072x2048)
//   --sparse N        write only every N-th 16Base row pair (small test files)
//   --order O         16Base record order: interleaved (default), planar
//                     (all Y, all C1, all C2) or reversed (decoder tests)
//   --scan-time T     the scanning time to record, in seconds since 1970
//                     (default: the time of writing)
//   --gain G          multiply the picture's display RGB by G (1 to 2) before
//                     storing it: 1.3584 puts its white at Y 255, the top of
//                     the stored range, like a scan whose highlights pass
//                     reference white (default 1)
//   --save-picture P  also write the picture as read or made to P (binary PPM)
//   --quiet           no summary line
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "image_input.h"
#include "writer/pac_writer.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: pcdwrite [--rotation 0-3] [--levels base|4base|16base] [--sparse N]\n"
          "                [--order interleaved|planar|reversed] [--scan-time SECONDS]\n"
          "                [--gain 1-2] [--save-picture PICTURE.ppm] [--quiet]\n"
          "                (INPUT.png|INPUT.ppm | --synthetic photo|pattern|flat [--size WxH])\n"
          "                OUTPUT.pcd\n");
  return 2;
}

int Run(int argc, char** argv) {
  pcd::WriterOptions options;
  const char* synthetic = nullptr;
  int width = 3072, height = 2048;
  bool quiet = false;
  const char* savePicture = nullptr;
  const char* paths[2] = {nullptr, nullptr};
  int npaths = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const bool has_value = i + 1 < argc;
    if (!strcmp(a, "--rotation") && has_value) {
      const char* v = argv[++i];
      if (strlen(v) != 1 || v[0] < '0' || v[0] > '3') return Usage();
      options.rotation = v[0] - '0';
    } else if (!strcmp(a, "--levels") && has_value) {
      const char* v = argv[++i];
      if (!strcmp(v, "base")) {
        options.topRung = 3;
      } else if (!strcmp(v, "4base")) {
        options.topRung = 4;
      } else if (!strcmp(v, "16base")) {
        options.topRung = 5;
      } else {
        return Usage();
      }
    } else if (!strcmp(a, "--synthetic") && has_value) {
      synthetic = argv[++i];
    } else if (!strcmp(a, "--size") && has_value) {
      if (sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 1 || height < 1 ||
          width > 20000 || height > 20000) {
        return Usage();
      }
    } else if (!strcmp(a, "--sparse") && has_value) {
      options.sparse16 = atoi(argv[++i]);
      if (options.sparse16 < 1 || options.sparse16 > 1024) return Usage();
    } else if (!strcmp(a, "--order") && has_value) {
      const char* v = argv[++i];
      if (!strcmp(v, "interleaved")) {
        options.order16 = pcd::RowOrder::kInterleaved;
      } else if (!strcmp(v, "planar")) {
        options.order16 = pcd::RowOrder::kPlanar;
      } else if (!strcmp(v, "reversed")) {
        options.order16 = pcd::RowOrder::kReversed;
      } else {
        return Usage();
      }
    } else if (!strcmp(a, "--scan-time") && has_value) {
      char* end = nullptr;
      const unsigned long long t = strtoull(argv[++i], &end, 10);
      // 0 and 0xFFFFFFFF read as "not recorded".
      if (end == argv[i] || *end != '\0' || argv[i][0] == '-' || t == 0 || t >= 0xFFFFFFFFull) {
        return Usage();
      }
      options.scanTime = static_cast<uint32_t>(t);
    } else if (!strcmp(a, "--gain") && has_value) {
      char* end = nullptr;
      const double gain = strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(gain >= 1.0 && gain <= 2.0)) return Usage();
      options.gain = static_cast<float>(gain);
    } else if (!strcmp(a, "--save-picture") && has_value) {
      savePicture = argv[++i];
    } else if (!strcmp(a, "--quiet")) {
      quiet = true;
    } else if (a[0] == '-' && a[1] != '\0') {
      return Usage();
    } else if (npaths < 2) {
      paths[npaths++] = a;
    } else {
      return Usage();
    }
  }
  if (npaths != (synthetic ? 1 : 2)) return Usage();
  const char* output = paths[npaths - 1];

  pcd::RgbImage picture;
  if (synthetic) {
    picture = pcd::SyntheticPicture(synthetic, width, height);
    if (picture.rgb.empty()) {
      fprintf(stderr, "pcdwrite: unknown synthetic picture '%s'\n", synthetic);
      return 2;
    }
  } else {
    std::string error;
    if (!ReadPicture(paths[0], &picture, &error)) {
      fprintf(stderr, "pcdwrite: cannot read %s: %s\n", paths[0], error.c_str());
      return 1;
    }
  }

  if (savePicture) {
    FILE* p = fopen(savePicture, "wb");
    bool ok = p && fprintf(p, "P6\n%d %d\n255\n", picture.width, picture.height) > 0 &&
              fwrite(picture.rgb.data(), 1, picture.rgb.size(), p) == picture.rgb.size();
    if (p) ok = fclose(p) == 0 && ok;
    if (!ok) {
      fprintf(stderr, "pcdwrite: cannot write %s\n", savePicture);
      return 1;
    }
  }

  pcd::WrittenPac pac;
  if (!pcd::WriteImagePac(picture, options, &pac)) {
    fprintf(stderr, "pcdwrite: cannot encode the picture\n");
    return 1;
  }
  FILE* f = fopen(output, "wb");
  if (!f) {
    fprintf(stderr, "pcdwrite: cannot create %s\n", output);
    return 1;
  }
  const bool written = fwrite(pac.bytes.data(), 1, pac.bytes.size(), f) == pac.bytes.size();
  const bool closed = fclose(f) == 0;
  if (!written || !closed) {
    fprintf(stderr, "pcdwrite: cannot write %s\n", output);
    remove(output);
    return 1;
  }
  if (!quiet) {
    printf(
        "%s: %zu bytes, rotation %d, 4Base stream %llu bytes, 16Base stream %llu bytes, "
        "%llu residuals clipped\n",
        output, pac.bytes.size(), pac.rotation, static_cast<unsigned long long>(pac.stream4Bytes),
        static_cast<unsigned long long>(pac.stream16Bytes),
        static_cast<unsigned long long>(pac.clipped));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // A very large picture: its planes do not fit in memory.
    fprintf(stderr, "pcdwrite: out of memory\n");
    return 1;
  }
}
