#include "filter_module.h"

#include <windows.h>

#include "console.h"
#include "file_names.h"

namespace pcdconvert {
namespace {

// The folder of this program, with its trailing backslash; empty if unknown.
std::wstring ProgramFolder() {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  if (length == 0 || length >= sizeof path / sizeof path[0]) return std::wstring();
  return FolderOf(std::wstring(path, length));
}

template <typename Entry>
Entry Find(HMODULE library, const char* name) {
  return reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

template <typename Entry>
bool Resolve(HMODULE library, const char* name, Entry* entry, std::string* error) {
  *entry = Find<Entry>(library, name);
  if (*entry == nullptr) {
    *error = std::string("pcdfilter.dll has no entry point ") + name;
    return false;
  }
  return true;
}

}  // namespace

bool LoadFilterModule(FilterModule* module, std::string* error) {
  *module = FilterModule();
  // The module beside this program, not whichever one the search path finds.
  const std::wstring path = ProgramFolder() + L"pcdfilter.dll";
  HMODULE library = LoadLibraryW(path.c_str());
  if (library == nullptr) {
    const DWORD loadError = GetLastError();
    // The module is there but a DLL it imports is not: say which to look for.
    const bool present = KindOfPath(path) == PathKind::kFile;
    const std::string missing =
        present && loadError == ERROR_MOD_NOT_FOUND
            ? ", or a DLL it needs (PCDLIB32.dll, TARNKERN.dll) is missing beside it"
            : "";
    *error = "cannot load " + Utf8FromWide(path) + missing + ": " + SystemErrorText(loadError);
    return false;
  }
  if (!Resolve(library, "fltInfo", &module->info, error) ||
      !Resolve(library, "fltLoad", &module->load, error) ||
      !Resolve(library, "fltGetRes", &module->getRes, error) ||
      !Resolve(library, "fltEnumDimensions", &module->enumDimensions, error) ||
      !Resolve(library, "fltGetDimension", &module->getDimension, error)) {
    FreeLibrary(library);
    *module = FilterModule();
    return false;
  }
  module->library = library;
  // The library the module itself bound, not one of our own choosing.
  HMODULE pcdlib = GetModuleHandleW(L"PCDLIB32.dll");
  if (pcdlib != nullptr) {
    module->damageReport = Find<PcdGetDamageReportFn>(pcdlib, kPcdGetDamageReportName);
    module->readMetadata = Find<PcdReadMetadataFn>(pcdlib, kPcdReadMetadataName);
    module->setOptions = Find<PcdSetThreadOptionsFn>(pcdlib, kPcdSetThreadOptionsName);
    module->lastRefusal = Find<PcdGetLastRefusalFn>(pcdlib, kPcdGetLastRefusalName);
    module->readHighlights = Find<PcdReadHighlightsFn>(pcdlib, kPcdReadHighlightsName);
    module->describe64 = Find<PcdDescribe64BaseFn>(pcdlib, kPcdDescribe64BaseName);
    module->open64 = Find<PcdOpen64BaseFn>(pcdlib, kPcdOpen64BaseName);
    module->read64 = Find<PcdRead64BaseFn>(pcdlib, kPcdRead64BaseName);
    module->close64 = Find<PcdClose64BaseFn>(pcdlib, kPcdClose64BaseName);
    module->setNextSource = Find<PcdSetNextSourceFn>(pcdlib, kPcdSetNextSourceName);
    module->setNextExtension = Find<PcdSetNextExtensionFn>(pcdlib, kPcdSetNextExtensionName);
    module->render16 = Find<PcdRender16Fn>(pcdlib, kPcdRender16Name);
    module->describeOverview = Find<PcdDescribeOverviewFn>(pcdlib, kPcdDescribeOverviewName);
    module->readThumbnail = Find<PcdReadThumbnailFn>(pcdlib, kPcdReadThumbnailName);
  }
  return true;
}

void UnloadFilterModule(FilterModule* module) {
  if (module->library != nullptr) FreeLibrary(static_cast<HMODULE>(module->library));
  *module = FilterModule();
}

std::string ResultName(int32_t result) {
  const char* name = nullptr;
  switch (result) {
    case FLT_SUCCESS: name = "FLT_SUCCESS"; break;
    case FLT_ERR_NO_MEMORY: name = "FLT_ERR_NO_MEMORY"; break;
    case FLT_ERR_FILE_READ: name = "FLT_ERR_FILE_READ"; break;
    case FLT_ERR_FILE_BPP: name = "FLT_ERR_FILE_BPP"; break;
    case FLT_ERR_FILE_OPEN: name = "FLT_ERR_FILE_OPEN"; break;
    case FLT_ERR_NOT_SUPPORTED: name = "FLT_ERR_NOT_SUPPORTED"; break;
    case FLT_ERR_BITMAP_BPP: name = "FLT_ERR_BITMAP_BPP"; break;
    default: break;
  }
  const std::string number = std::to_string(result);
  return name != nullptr ? std::string(name) + " (" + number + ")" : "result " + number;
}

}  // namespace pcdconvert
