// pcdwrite: turns a picture into an Image Pac.
//
//   pcdwrite [options] INPUT.png|INPUT.ppm OUTPUT.pcd
//   pcdwrite [options] --synthetic photo|pattern|flat OUTPUT.pcd
//   pcdwrite [options] (INPUT | --synthetic NAME) --disc-root FOLDER
//
// Options:
//   --rotation N      attribute rotation bits 0-3 (default: 1 for a portrait
//                     picture, which is stored turned 90 degrees clockwise;
//                     0 otherwise)
//   --levels L        base, 4base, 16base (default) or 64base: the highest
//                     level; 64base writes the Image Pac's extension too,
//                     where a disc keeps it: beside the Image Pac's folder,
//                     IPE/<stem>/64BASE/ (lower case for a lower-case stem)
//   --disc-root D     instead of OUTPUT.pcd: D/PHOTO_CD/IMAGES/IMGnnnn.PCD
//   --image N         nnnn of that name (default 1)
//   --lower-case      the disc tree's names in lower case, as copied discs
//                     often have them (the extension's INFO.IC still lists
//                     upper-case names)
//   --size WxH        size of a synthetic picture (default 3072x2048,
//                     6144x4096 with 64base)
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

#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "image_input.h"
#include "residual/extension_files.h"
#include "writer/pac_writer.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: pcdwrite [--rotation 0-3] [--levels base|4base|16base|64base] [--sparse N]\n"
          "                [--order interleaved|planar|reversed] [--scan-time SECONDS]\n"
          "                [--gain 1-2] [--save-picture PICTURE.ppm] [--quiet]\n"
          "                (INPUT.png|INPUT.ppm | --synthetic photo|pattern|flat [--size WxH])\n"
          "                (OUTPUT.pcd | --disc-root FOLDER [--image N] [--lower-case])\n");
  return 2;
}

// Writes `bytes` to `path`; false (the file removed) when that fails.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = fclose(f) == 0;
  if (!written || !closed) remove(path.c_str());
  return written && closed;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Writes the extension of the Image Pac `output` where a reader looks for
// it: names in lower case when the stem has lower-case letters. Returns
// its folder, or "" with a message printed.
std::string WriteExtensionFiles(const std::string& output, const pcd::WrittenExtension& ext) {
  const bool lower = pcd::LowerCaseStem(output.c_str());
  char folder[pcd::kExtensionPathBytes];
  if (!pcd::ExtensionFolder(output.c_str(), lower, folder, sizeof folder)) {
    fprintf(stderr, "pcdwrite: %s has no name to put its extension under\n", output.c_str());
    return "";
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    fprintf(stderr, "pcdwrite: cannot create %s: %s\n", folder, error.message().c_str());
    return "";
  }
  const std::string base = folder;
  const auto name = [lower](const std::string& n) { return lower ? Lower(n) : n; };
  if (!WriteFile(base + name("INFO.IC"), ext.info)) {
    fprintf(stderr, "pcdwrite: cannot write %s%s\n", folder, name("INFO.IC").c_str());
    return "";
  }
  for (const pcd::WrittenExtension::File& f : ext.files) {
    if (!WriteFile(base + name(f.name), f.bytes)) {
      fprintf(stderr, "pcdwrite: cannot write %s%s\n", folder, name(f.name).c_str());
      return "";
    }
  }
  return base;
}

int Run(int argc, char** argv) {
  pcd::WriterOptions options;
  const char* synthetic = nullptr;
  int width = 0, height = 0;
  bool quiet = false;
  const char* discRoot = nullptr;
  int image = 1;
  bool lowerCase = false;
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
      } else if (!strcmp(v, "64base")) {
        options.topRung = 6;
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
    } else if (!strcmp(a, "--disc-root") && has_value) {
      discRoot = argv[++i];
    } else if (!strcmp(a, "--image") && has_value) {
      char* end = nullptr;
      const long n = strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || n < 1 || n > 9999) return Usage();
      image = static_cast<int>(n);
    } else if (!strcmp(a, "--lower-case")) {
      lowerCase = true;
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
  const int inputs = synthetic ? 0 : 1;
  if (npaths != inputs + (discRoot ? 0 : 1)) return Usage();
  if ((lowerCase || image != 1) && !discRoot) return Usage();
  std::string output;
  if (discRoot) {
    char name[32];
    snprintf(name, sizeof name, "IMG%04d.PCD", image);
    const std::string tree = lowerCase ? "photo_cd/images/" : "PHOTO_CD/IMAGES/";
    std::string root = discRoot;
    if (!root.empty() && root.back() != '/' && root.back() != '\\') root += '/';
    output = root + tree + (lowerCase ? Lower(name) : name);
    std::error_code error;
    std::filesystem::create_directories(root + tree, error);
    if (error) {
      fprintf(stderr, "pcdwrite: cannot create %s%s: %s\n", root.c_str(), tree.c_str(),
              error.message().c_str());
      return 1;
    }
  } else {
    output = paths[npaths - 1];
  }
  if (width == 0) {
    width = options.topRung == 6 ? 6144 : 3072;
    height = options.topRung == 6 ? 4096 : 2048;
  }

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
  if (!WriteFile(output, pac.bytes)) {
    fprintf(stderr, "pcdwrite: cannot write %s\n", output.c_str());
    return 1;
  }
  std::string extension;
  if (options.topRung == 6) {
    extension = WriteExtensionFiles(output, pac.extension);
    if (extension.empty()) return 1;
  }
  if (!quiet) {
    printf(
        "%s: %zu bytes, rotation %d, 4Base stream %llu bytes, 16Base stream %llu bytes, "
        "%llu residuals clipped\n",
        output.c_str(), pac.bytes.size(), pac.rotation,
        static_cast<unsigned long long>(pac.stream4Bytes),
        static_cast<unsigned long long>(pac.stream16Bytes),
        static_cast<unsigned long long>(pac.clipped));
    if (options.topRung == 6) {
      uint64_t bytes = pac.extension.info.size();
      for (const pcd::WrittenExtension::File& f : pac.extension.files) bytes += f.bytes.size();
      printf("%s: 64Base extension, %zu files, %llu bytes\n", extension.c_str(),
             pac.extension.files.size() + 1, static_cast<unsigned long long>(bytes));
    }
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
