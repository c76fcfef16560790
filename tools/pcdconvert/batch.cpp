#include "batch.h"

#include <string.h>

#include <windows.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "console.h"
#include "file_names.h"
#include "imagewrite/work_pool.h"
#include "output_file.h"
#include "progress.h"
#include "thumbnails.h"

namespace pcdconvert {
namespace {

struct Item {
  Input input;
  std::wstring folder;  // where its output goes
  std::wstring output;
  std::string clash;  // why it cannot be converted, found before any is
};

// What a run converts, as found before anything is converted.
struct Found {
  std::vector<Item> items;
  int failed = 0;  // inputs, or parts of discs, that cannot be read at all
};

bool EndsWithPcd(const std::string& path) {
  return path.size() >= 4 && discread::UpperAscii(path.substr(path.size() - 4)) == ".PCD";
}

// A folder name for a disc called `name`: the characters a Windows name
// cannot hold, and trailing dots and blanks, replaced; a device's name
// (CON, NUL, COM1, ...) kept from being one.
std::wstring SafeFolderName(const std::string& name) {
  std::string safe;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    safe += u < 0x20 || strchr("<>:\"/\\|?*", c) != nullptr ? '_' : c;
  }
  while (!safe.empty() && (safe.back() == '.' || safe.back() == ' ')) safe.back() = '_';
  const std::string upper = discread::UpperAscii(safe.substr(0, safe.find('.')));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  bool device = false;
  for (const char* d : kDevices) device = device || upper == d;
  if (upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
      upper[3] >= '1' && upper[3] <= '9') {
    device = true;
  }
  if (device) safe += "_";
  return WideFromUtf8(safe.empty() ? std::string("disc") : safe);
}

// The disc's folder inside `folder`: named after the disc, and one no other
// disc of the run has taken (a second "PHOTOCD" becomes "PHOTOCD (name of
// its image)", then "... 2" and so on).
std::wstring DiscFolder(const std::wstring& folder, const std::string& discName,
                        const std::wstring& given, std::set<std::wstring>* taken) {
  std::wstring name = SafeFolderName(discName);
  if (taken->count(FoldCase(name)) != 0) {
    name = SafeFolderName(discName + " (" + Utf8FromWide(StemOf(given)) + ")");
  }
  const std::wstring first = name;
  for (int n = 2; taken->count(FoldCase(name)) != 0; ++n) {
    name = first + L" " + std::to_wstring(n);
  }
  taken->insert(FoldCase(name));
  return JoinPath(folder, name);
}

// The Image Pacs of the disc `opened`, into `found`; what the disc reader
// refused is said, and counts as failed when it may hide an image (an
// Image Pac, a folder, a session).
void AddDisc(const std::shared_ptr<const OpenedDisc>& opened, const std::wstring& into,
             Found* found) {
  const std::string name = Utf8FromWide(opened->path);
  for (const discread::Refusal& refusal : opened->disc->Refused()) {
    const bool lost = refusal.about == discread::Refused::kFolder ||
                      refusal.about == discread::Refused::kSession ||
                      (refusal.about == discread::Refused::kFile && EndsWithPcd(refusal.where));
    if (lost) {
      PrintErr(name + ": " + refusal.where + ": cannot read: " + refusal.what);
      ++found->failed;
    } else {
      PrintErr(name + ": warning: " + refusal.Text());
    }
  }
  for (const discread::DiscFile& file : opened->disc->Files()) {
    if (!EndsWithPcd(file.path)) continue;
    Item item;
    item.input = DiscInput(opened, &file);
    item.folder = into;
    found->items.push_back(item);
  }
}

// The thumbnails of the overview pack `path`, given by name, into `found`:
// each is a picture of its own, named after its image (IMG0001 ...).
void AddOverview(const FilterModule& module, const std::wstring& path, const std::wstring& into,
                 Found* found) {
  const Input input = FileInput(path);
  OpenedInput opened(module, input);
  std::string error;
  PcdOverview overview;
  if (!opened.Open(&error) || !DescribeOverview(module, opened.ModuleName(), &overview, &error)) {
    PrintErr(input.Name() + ": cannot read the overview: " + error);
    ++found->failed;
    return;
  }
  // Those its header counts but the file does not hold whole are lost.
  const std::string lost = LostThumbnails(overview);
  if (!lost.empty()) {
    PrintErr(input.Name() + ": cannot read: " + lost);
    found->failed += overview.stated - overview.thumbnails;
  }
  for (int32_t n = 0; n < overview.thumbnails; ++n) {
    Item item;
    item.input = input;
    item.input.thumbnail = n;
    item.folder = into;
    found->items.push_back(item);
  }
}

// Every input, its folders searched and its discs listed, into `found`.
void FindInputs(const FilterModule& module, const std::vector<std::wstring>& inputs,
                const std::wstring& folder, bool discFolders, Found* found) {
  std::vector<std::pair<std::wstring, std::wstring>> files;  // and the folder each goes to
  SearchedFolders searched;
  std::vector<SearchTrouble> troubles;
  std::set<std::wstring> taken;
  for (const std::wstring& input : inputs) {
    if (KindOfPath(input) == PathKind::kFolder) {
      std::vector<std::wstring> pacs;
      FindImagePacs(input, &searched, &pacs, &troubles);
      const std::wstring into =
          discFolders
              ? DiscFolder(folder, discread::FolderDiscName(Utf8FromWide(input)), input, &taken)
              : folder;
      for (const std::wstring& pac : pacs) files.emplace_back(pac, into);
      continue;
    }
    if (KindOfPath(input) == PathKind::kFile && IsOverviewFile(input)) {
      AddOverview(module, input, folder, found);
      continue;
    }
    if (KindOfPath(input) == PathKind::kFile && !IsPhotoCdFile(input)) {
      discread::Refusal refusal;
      std::shared_ptr<const OpenedDisc> disc = OpenDisc(input, &refusal);
      if (disc) {
        const std::wstring into =
            discFolders ? DiscFolder(folder, disc->disc->Name(), input, &taken) : folder;
        AddDisc(disc, into, found);
        continue;
      }
      if (NamedLikeDiscImage(input)) {
        PrintErr(Utf8FromWide(input) + ": not a disc image it can read: " + refusal.Text());
        ++found->failed;
        continue;
      }
    }
    files.emplace_back(input, folder);
  }
  for (const SearchTrouble& trouble : troubles) PrintErr(trouble.name + ": " + trouble.words);
  found->failed += static_cast<int>(troubles.size());

  // One file by several names (a link to it, a file named that a folder
  // given also holds) is converted once: under its own name when one of
  // the names is that, else under the first.
  std::vector<Item> unique;
  std::map<std::wstring, size_t> byFinal;
  for (const auto& file : files) {
    Item item;
    item.input = FileInput(file.first);
    item.folder = file.second;
    std::wstring final;
    if (!FinalPath(file.first, &final)) {
      unique.push_back(item);
      continue;
    }
    const auto met = byFinal.find(final);
    if (met == byFinal.end()) {
      byFinal[final] = unique.size();
      unique.push_back(item);
    } else if (BaseName(file.first) == BaseName(final) &&
               BaseName(unique[met->second].input.file) != BaseName(final)) {
      unique[met->second] = item;
    }
  }
  found->items.insert(found->items.begin(), unique.begin(), unique.end());
}

}  // namespace

int ConvertAll(const FilterModule& module, const ConvertSettings& settings,
               const std::vector<std::wstring>& inputs, const std::wstring& folder, int jobs,
               bool discFolders) {
  RemoveLeftovers(folder);
  Found found;
  FindInputs(module, inputs, folder, discFolders, &found);
  int failed = found.failed;
  std::vector<Item>& items = found.items;
  if (items.empty()) {
    PrintErr("pcdconvert: no Image Pac (*.pcd) found in what was given");
    return 1;
  }

  // The discs' own folders, made when missing (and cleared of what an
  // interrupted run left, as the output folder is).
  std::set<std::wstring> made;
  for (Item& item : items) {
    if (item.folder == folder || !made.insert(item.folder).second) continue;
    if (!CreateDirectoryW(item.folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      item.clash = "its folder " + Utf8FromWide(item.folder) +
                   " cannot be made: " + SystemErrorText(GetLastError());
      continue;
    }
    RemoveLeftovers(item.folder);
  }

  // Two inputs of one name (IMG0001.PCD of two discs) would write the same
  // output: the later ones are refused before anything is converted.
  const std::wstring extension =
      WideFromUtf8(imagewrite::FormatOf(settings.write.format).extensions[0]);
  std::map<std::wstring, size_t> byOutput;
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    item.output = JoinPath(item.folder, item.input.Stem() + L"." + extension);
    if (!item.clash.empty()) continue;
    const auto met = byOutput.find(FoldCase(item.output));
    if (met != byOutput.end()) {
      item.clash = "its output " + Utf8FromWide(item.output) + " would also be that of " +
                   items[met->second].input.Name() +
                   (discFolders ? "" : " (--disc-folders gives each disc a folder of its own)");
    } else {
      byOutput[FoldCase(item.output)] = i;
    }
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
        PrintErr(item.input.Name() + ": not converted: " + item.clash);
        outcome = Outcome::kFailed;
      } else {
        outcome = ConvertFile(module, settings, item.input, item.output, &pool, &progress);
      }
      ++counts[static_cast<int>(outcome)];
    }
  };
  std::vector<std::thread> workers;
  for (int i = 1; i < threads; ++i) workers.push_back(imagewrite::StartThread(work));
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
