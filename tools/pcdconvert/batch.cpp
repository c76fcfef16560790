#include "batch.h"

#include <atomic>
#include <map>
#include <thread>

#include "console.h"
#include "file_names.h"
#include "imagewrite/work_pool.h"
#include "output_file.h"
#include "progress.h"

namespace pcdconvert {
namespace {

struct Item {
  std::wstring input;
  std::wstring output;
  std::string clash;  // why it cannot be converted, found before any is
};

}  // namespace

int ConvertAll(const FilterModule& module, const ConvertSettings& settings,
               const std::vector<std::wstring>& inputs, const std::wstring& folder, int jobs) {
  RemoveLeftovers(folder);
  std::vector<std::wstring> found;
  SearchedFolders searched;
  std::vector<SearchTrouble> troubles;
  for (const std::wstring& input : inputs) {
    if (KindOfPath(input) == PathKind::kFolder) {
      FindImagePacs(input, &searched, &found, &troubles);
    } else {
      found.push_back(input);
    }
  }
  for (const SearchTrouble& trouble : troubles) PrintErr(trouble.name + ": " + trouble.words);
  int failed = static_cast<int>(troubles.size());
  // One file by several names is converted once.
  const std::vector<std::wstring> files = OnePerFile(found);

  if (files.empty()) {
    PrintErr("pcdconvert: no Image Pac (*.pcd) found in what was given");
    return 1;
  }

  // Two inputs of one name (IMG0001.PCD of two discs) would write the same
  // output: the later ones are refused before anything is converted.
  const std::wstring extension =
      WideFromUtf8(imagewrite::FormatOf(settings.write.format).extensions[0]);
  std::vector<Item> items;
  std::map<std::wstring, size_t> byOutput;
  for (const std::wstring& file : files) {
    Item item;
    item.input = file;
    item.output = JoinPath(folder, StemOf(file) + L"." + extension);
    const auto found = byOutput.find(FoldCase(item.output));
    if (found != byOutput.end()) {
      item.clash = "its output " + Utf8FromWide(item.output) + " would also be that of " +
                   Utf8FromWide(items[found->second].input);
    } else {
      byOutput[FoldCase(item.output)] = items.size();
    }
    items.push_back(item);
  }

  const int total = static_cast<int>(items.size());
  const int threads = std::max(1, std::min(jobs, total));
  // The processors that no file thread takes compress for the files being
  // converted (so does the remainder of --jobs beyond the files).
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  imagewrite::WorkPool pool(std::max(jobs, processors) - threads);
  Progress progress(total, true);
  std::atomic<int> next{0};
  std::atomic<int> counts[4] = {{0}, {0}, {0}, {0}};
  auto work = [&] {
    for (;;) {
      const int index = next++;
      if (index >= total) return;
      const Item& item = items[static_cast<size_t>(index)];
      Outcome outcome;
      if (!item.clash.empty()) {
        PrintErr(Utf8FromWide(item.input) + ": not converted: " + item.clash);
        outcome = Outcome::kFailed;
      } else {
        outcome = ConvertFile(module, settings, item.input, item.output, &pool, &progress);
      }
      ++counts[static_cast<int>(outcome)];
    }
  };
  std::vector<std::thread> workers;
  for (int i = 1; i < threads; ++i) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();

  const int converted = counts[static_cast<int>(Outcome::kConverted)];
  const int damaged = counts[static_cast<int>(Outcome::kDamaged)];
  const int skipped = counts[static_cast<int>(Outcome::kSkipped)];
  failed += counts[static_cast<int>(Outcome::kFailed)];
  PrintOut("pcdconvert: " + std::to_string(total) + (total == 1 ? " file: " : " files: ") +
           std::to_string(converted) + " converted, " + std::to_string(damaged) + " damaged, " +
           std::to_string(skipped) + " skipped, " + std::to_string(failed) + " failed");
  if (failed > 0) return 1;
  return damaged > 0 ? 3 : 0;
}

}  // namespace pcdconvert
