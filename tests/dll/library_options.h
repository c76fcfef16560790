// What a host beside the module does to choose how our PCDLIB32.dll renders
// the files the module opens on its thread: look up pcdSetThreadOptions by
// name on the loaded library and set the thread's options. For the tests
// and benchmarks that run the real DLLs under wine.
#ifndef PCDFILTER_TESTS_DLL_LIBRARY_OPTIONS_H_
#define PCDFILTER_TESTS_DLL_LIBRARY_OPTIONS_H_

#include <windows.h>

#include "pcdlib.h"

namespace library_options {

// Sets the calling thread's options; false when PCDLIB32.dll is not loaded,
// lacks the export or refuses them.
inline bool Set(int32_t output, int32_t highlights = kPcdFromEnvironment,
                int32_t kernels = kPcdFromEnvironment) {
  HMODULE library = GetModuleHandleA("PCDLIB32.dll");
  if (library == nullptr) return false;
  const PcdSetThreadOptionsFn set = reinterpret_cast<PcdSetThreadOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(library, kPcdSetThreadOptionsName)));
  const PcdOptions options = {sizeof options, output, highlights, kernels};
  return set != nullptr && PcdSucceeded(set(&options));
}

// Every option from the environment again.
inline bool Clear() { return Set(kPcdFromEnvironment, kPcdFromEnvironment); }

}  // namespace library_options

#endif  // PCDFILTER_TESTS_DLL_LIBRARY_OPTIONS_H_
