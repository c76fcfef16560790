// An Image Pac and its extension from the writer, held in memory, and the
// opener that hands the extension's files to the decoder from there (with
// names in any letter case, as a folder of a case-blind system would).
#ifndef PCDFILTER_TESTS_RESIDUAL_EXTENSION_FIXTURE_H_
#define PCDFILTER_TESTS_RESIDUAL_EXTENSION_FIXTURE_H_

#include <strings.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_sources.h"
#include "residual/extension.h"
#include "writer/extension_writer.h"

namespace pcd_test {

class MemoryExtensionFiles : public pcd::ExtensionFiles {
 public:
  // Serves `files` (borrowed: they must outlive the opener).
  explicit MemoryExtensionFiles(const std::vector<pcd::WrittenExtension::File>* files)
      : files_(files) {}

  std::unique_ptr<pcd::ByteSource> Open(const char* name, pcd::Status* status) override {
    opened.push_back(name);
    for (const pcd::WrittenExtension::File& f : *files_) {
      if (strcasecmp(f.name.c_str(), name) == 0) {
        *status = pcd::Status::kOk;
        return std::make_unique<pcd::MemoryByteSource>(f.bytes.data(), f.bytes.size());
      }
    }
    *status = pcd::Status::kIoError;
    return nullptr;
  }

  std::vector<std::string> opened;

 private:
  const std::vector<pcd::WrittenExtension::File>* files_;
};

// Parses `ext`'s descriptor with its files served from memory.
inline std::unique_ptr<pcd::Extension> ParseExtension(const pcd::WrittenExtension& ext,
                                                      pcd::Status* status,
                                                      pcd::ExtensionProblem* problem = nullptr) {
  pcd::MemoryByteSource info(ext.info.data(), ext.info.size());
  pcd::ExtensionProblem ignored;
  return pcd::Extension::Parse(&info, std::make_unique<MemoryExtensionFiles>(&ext.files), status,
                               problem ? problem : &ignored);
}

}  // namespace pcd_test

#endif  // PCDFILTER_TESTS_RESIDUAL_EXTENSION_FIXTURE_H_
