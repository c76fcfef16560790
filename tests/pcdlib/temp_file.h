// A file of given bytes in the working directory, removed at scope end; the
// library's tests open Image Pacs by name. A write that falls short (a full
// disk) fails the test that made the file, where it happened, rather than
// later as an odd refusal.
#ifndef PCDFILTER_TESTS_PCDLIB_TEMP_FILE_H_
#define PCDFILTER_TESTS_PCDLIB_TEMP_FILE_H_

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace pcd_test {

class TempFile {
 public:
  TempFile(const std::string& name, const std::vector<uint8_t>& bytes) : path_(name) {
    FILE* f = fopen(path_.c_str(), "wb");
    if (f == nullptr) {
      ADD_FAILURE() << "cannot create " << path_;
      return;
    }
    const bool written = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (fclose(f) != 0 || !written) ADD_FAILURE() << "cannot write " << path_;
  }
  ~TempFile() { remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

}  // namespace pcd_test

#endif  // PCDFILTER_TESTS_PCDLIB_TEMP_FILE_H_
