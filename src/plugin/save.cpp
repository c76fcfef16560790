#include "plugin/filter_api.h"

// Saving is not supported: every request is refused without being read.
extern "C" int32_t FLT_STDCALL fltSave(void* /*request*/) { return FLT_ERR_NOT_SUPPORTED; }
