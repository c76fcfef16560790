// mkraw: wraps the 2048-byte sectors of an ISO image (or of one session of
// one) into raw sectors, for test images of the disc reader and the
// converter (raw_image.h says what each sector gets).
//
//   mkraw [--layout mode1|mode2|2336|2448] [--lba N] [--pregap N]
//         [--zero FIRST-LAST]... [--form2 FIRST-LAST]... IN.iso OUT.bin
//
// --lba is the disc address of IN's first sector, --pregap the number of
// empty sectors written before it; --zero and --form2 take disc addresses.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "raw_image.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: mkraw [--layout mode1|mode2|2336|2448] [--lba N] [--pregap N]\n"
          "             [--zero FIRST-LAST]... [--form2 FIRST-LAST]... IN.iso OUT.bin\n");
  return 2;
}

bool Number(const char* text, uint32_t* value) {
  char* end = nullptr;
  const unsigned long n = strtoul(text, &end, 10);
  if (end == text || *end != '\0' || n > 0xFFFFFFFFul) return false;
  *value = static_cast<uint32_t>(n);
  return true;
}

bool Span(const char* text, std::set<uint32_t>* into) {
  const char* dash = strchr(text, '-');
  uint32_t first = 0, last = 0;
  if (dash == nullptr) {
    if (!Number(text, &first)) return false;
    last = first;
  } else if (!Number(std::string(text, dash).c_str(), &first) || !Number(dash + 1, &last) ||
             last < first || last - first > 1000000) {
    return false;
  }
  for (uint32_t s = first; s <= last; ++s) into->insert(s);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  disc_fixture::RawOptions options;
  int i = 1;
  for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    bool ok = true;
    if (option == "--layout") {
      const std::string v = value;
      if (v == "mode1")
        options.layout = disc_fixture::RawLayout::kMode1;
      else if (v == "mode2")
        options.layout = disc_fixture::RawLayout::kMode2;
      else if (v == "2336")
        options.layout = disc_fixture::RawLayout::k2336;
      else if (v == "2448")
        options.layout = disc_fixture::RawLayout::k2448;
      else
        ok = false;
    } else if (option == "--lba") {
      ok = Number(value, &options.firstLba);
    } else if (option == "--pregap") {
      ok = Number(value, &options.pregap) && options.pregap <= options.firstLba + 150;
    } else if (option == "--zero") {
      ok = Span(value, &options.zeroed);
    } else if (option == "--form2") {
      ok = Span(value, &options.form2);
    } else {
      ok = false;
    }
    if (!ok) return Usage();
  }
  if (argc - i != 2) return Usage();
  std::vector<uint8_t> iso;
  if (!disc_fixture::ReadFile(argv[i], &iso) || iso.size() % 2048 != 0) {
    fprintf(stderr, "mkraw: %s: cannot read, or not whole 2048-byte sectors\n", argv[i]);
    return 1;
  }
  if (!disc_fixture::WriteFile(argv[i + 1], disc_fixture::WrapSectors(iso, options))) {
    fprintf(stderr, "mkraw: %s: cannot write\n", argv[i + 1]);
    return 1;
  }
  return 0;
}
