#include "filter_module.h"

#include <windows.h>

namespace pcdconvert {
namespace {

// The folder of this program, with its trailing backslash; empty if unknown.
std::string ProgramFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return std::string();
  std::string folder(path, length);
  const size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

template <typename Entry>
bool Resolve(HMODULE library, const char* name, Entry* entry, std::string* error) {
  *entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(library, name)));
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
  const std::string path = ProgramFolder() + "pcdfilter.dll";
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) {
    const DWORD loadError = GetLastError();
    // The module is there but a DLL it imports is not: say which to look for.
    const bool present = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    const std::string missing =
        present && loadError == ERROR_MOD_NOT_FOUND
            ? ", or a DLL it needs (PCDLIB32.dll, TARNKERN.dll) is missing beside it"
            : "";
    *error = "cannot load " + path + missing + ": " + SystemErrorText(loadError);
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

std::string SystemErrorText(uint32_t error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result =
      length != 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  return result;
}

}  // namespace pcdconvert
