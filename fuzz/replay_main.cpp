// Runs a fuzz target over the files named on the command line, and over
// every file of the folders named there, without libFuzzer: the corpora as
// regression tests in the ordinary builds.
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool RunFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    fprintf(stderr, "cannot open %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  fclose(f);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  printf("ran %s (%zu bytes)\n", path.c_str(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat info;
    if (stat(argv[i], &info) == 0 && S_ISDIR(info.st_mode)) {
      DIR* dir = opendir(argv[i]);
      if (dir == nullptr) return 1;
      std::vector<std::string> names;
      while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') names.push_back(std::string(argv[i]) + "/" + entry->d_name);
      }
      closedir(dir);
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        if (!RunFile(name)) return 1;
        ++files;
      }
    } else {
      if (!RunFile(argv[i])) return 1;
      ++files;
    }
  }
  if (files == 0) {
    fprintf(stderr, "no inputs\n");
    return 1;
  }
  return 0;
}
