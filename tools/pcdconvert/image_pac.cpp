#include "image_pac.h"

#include <string.h>

#include <windows.h>

#include "file_names.h"

namespace pcdconvert {
namespace {

// The signatures of the two Photo CD files that hold no picture, at their
// start: a disc's overview pack and its information file. (An Image Pac's
// the library checks itself.)
constexpr char kOverviewSignature[] = "PCD_OPA";
constexpr char kDiscInfoSignature[] = "PHOTO_CD";
constexpr DWORD kOverviewSignatureBytes = 7;
constexpr DWORD kDiscInfoSignatureBytes = 8;

// The library's last refusal on this thread; false when it cannot tell.
bool LastRefusal(const FilterModule& module, PcdRefusal* refusal) {
  if (module.lastRefusal == nullptr) return false;
  *refusal = PcdRefusal();
  refusal->structBytes = sizeof *refusal;
  return PcdSucceeded(module.lastRefusal(refusal));
}

}  // namespace

std::string Size(int32_t width, int32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

int32_t HeldRungs(const FilterModule& module, const std::string& file,
                  int32_t held[kPcdRungCount]) {
  ResRequest request = {};
  request.fileName = file.c_str();
  request.available = held;
  for (int32_t j = 0; j < kPcdRungCount; ++j) held[j] = 0;
  return module.getRes(&request);
}

int32_t Describe(const FilterModule& module, const std::string& file, int32_t rung,
                 ImageInfo* info) {
  InfoRequest request = {};
  request.fileName = file.c_str();
  request.info = info;
  request.resolution = rung;
  *info = ImageInfo();
  return module.info(&request);
}

int32_t LargestRung(const int32_t held[kPcdRungCount]) {
  int32_t largest = -1;
  for (int32_t j = 0; j < kPcdRungCount; ++j) {
    if (held[j]) largest = j;
  }
  return largest;
}

namespace {

// What the first bytes of a file say it is, when not an Image Pac.
InputTrouble TroubleOfStart(const char* start, size_t got, std::string* words) {
  if (got >= kOverviewSignatureBytes &&
      memcmp(start, kOverviewSignature, kOverviewSignatureBytes) == 0) {
    *words = "a disc's overview of thumbnails (OVERVIEW.PCD), not an Image Pac";
    return InputTrouble::kOverview;
  }
  if (got >= kDiscInfoSignatureBytes &&
      memcmp(start, kDiscInfoSignature, kDiscInfoSignatureBytes) == 0) {
    *words = "a disc's information file (INFO.PCD), not an Image Pac";
    return InputTrouble::kDiscInfo;
  }
  words->clear();
  return InputTrouble::kNone;
}

InputTrouble DiagnoseMember(const Input& input, std::string* words) {
  if (input.member->size == 0) {
    *words = "empty file";
    return InputTrouble::kEmpty;
  }
  std::string error;
  std::unique_ptr<discread::ByteSource> bytes = input.disc->disc->Open(*input.member, &error);
  if (!bytes) {
    *words = error;
    return InputTrouble::kUnreadable;
  }
  char start[kDiscInfoSignatureBytes] = {};
  const size_t got = bytes->ReadAt(0, start, sizeof start);
  if (got < sizeof start && got < input.member->size) {
    *words = bytes->Problem();
    return InputTrouble::kUnreadable;
  }
  return TroubleOfStart(start, got, words);
}

}  // namespace

InputTrouble DiagnoseInput(const Input& input, std::string* words) {
  if (input.InDisc()) return DiagnoseMember(input, words);
  const std::wstring& path = input.file;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      *words = "no such file";
      return InputTrouble::kMissing;
    }
    *words = SystemErrorText(error);
    return InputTrouble::kUnreadable;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *words = "is a directory";
    return InputTrouble::kFolder;
  }
  if (data.nFileSizeHigh == 0 && data.nFileSizeLow == 0) {
    *words = "empty file";
    return InputTrouble::kEmpty;
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *words = SystemErrorText(GetLastError());
    return InputTrouble::kUnreadable;
  }
  char start[kDiscInfoSignatureBytes] = {};
  DWORD got = 0;
  const bool read = ReadFile(file, start, sizeof start, &got, nullptr);
  CloseHandle(file);
  return TroubleOfStart(start, read ? got : 0, words);
}

bool IsNotAnImage(InputTrouble trouble) {
  return trouble == InputTrouble::kOverview || trouble == InputTrouble::kDiscInfo;
}

bool SetLibraryOptions(const FilterModule& module, int32_t output, int32_t highlights,
                       std::string* error) {
  if (module.setOptions == nullptr) {
    *error = "the PCDLIB32.dll the module loaded takes no options (it has no " +
             std::string(kPcdSetThreadOptionsName) + "); use the one that came with pcdconvert";
    return false;
  }
  const uint32_t mark = RefusalMark(module);
  const PcdOptions options = {sizeof options, output, highlights, kPcdFromEnvironment};
  if (PcdSucceeded(module.setOptions(&options))) return true;
  PcdRefusal refusal;
  *error = "the library refuses its options" +
           (LibraryRefusal(module, mark, &refusal) ? ": " + std::string(refusal.reason) : "");
  return false;
}

uint32_t RefusalMark(const FilterModule& module) {
  PcdRefusal refusal;
  return LastRefusal(module, &refusal) ? refusal.refusals : 0;
}

bool LibraryRefusal(const FilterModule& module, uint32_t mark, PcdRefusal* refusal) {
  return LastRefusal(module, refusal) && refusal->refusals != mark;
}

std::string RefusalWords(const FilterModule& module, uint32_t mark, const Input& input,
                         InputTrouble* trouble) {
  std::string words;
  const InputTrouble seen = DiagnoseInput(input, &words);
  if (trouble != nullptr) *trouble = seen;
  if (seen != InputTrouble::kNone) return words;
  PcdRefusal refusal;
  if (LibraryRefusal(module, mark, &refusal)) return refusal.reason;
  return "the module refuses it";
}

Damage ReadDamage(const FilterModule& module, bool largestAsked) {
  Damage damage;
  if (module.damageReport == nullptr) return damage;
  PcdDamageReport report = {};
  report.structBytes = sizeof report;
  if (!PcdSucceeded(module.damageReport(&report)) || report.fileClosed == 0) return damage;
  damage.known = true;
  for (int level = 0; level < kPcdResidualLevels; ++level) {
    if (report.rowsRebuilt[level] > 0 || report.recordsDropped[level] > 0) damage.damaged = true;
    if ((report.levelsWithheld & (1u << level)) != 0 && largestAsked) damage.damaged = true;
  }
  // The plain levels' damage counts whatever was asked: sectors of zeros
  // found in the rows read, a file cut before its largest level.
  if (report.zeroSectors > 0 || report.endsInPlainLevelsAt != 0) damage.damaged = true;
  // 64Base's damage counts whatever was asked: a file read there.
  if (report.rowsRebuilt64Base > 0 || report.recordsDropped64Base > 0 ||
      report.pointersPastFile > 0 || report.filesMissing != 0 || report.filesCut != 0) {
    damage.damaged = true;
  }
  report.words[sizeof report.words - 1] = '\0';
  damage.words = report.words;
  return damage;
}

bool Describe64Base(const FilterModule& module, const std::string& file, Pcd64BaseInfo* info) {
  if (module.describe64 == nullptr || module.open64 == nullptr || module.read64 == nullptr ||
      module.close64 == nullptr) {
    return false;
  }
  memset(info, 0, sizeof *info);
  info->structBytes = sizeof *info;
  return PcdSucceeded(module.describe64(file.c_str(), info));
}

}  // namespace pcdconvert
