// Runs the fuzz target over files named on the command line, without
// libFuzzer: the corpus as a regression test in the ordinary builds.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    FILE* f = fopen(argv[i], "rb");
    if (f == nullptr) {
      fprintf(stderr, "cannot open %s\n", argv[i]);
      return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    fclose(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    printf("ran %s (%zu bytes)\n", argv[i], bytes.size());
  }
  return 0;
}
