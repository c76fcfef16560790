#include "plugin/filter_api.h"

// Placeholder until the loader is built.
extern "C" int32_t FLT_STDCALL fltLoad(LoadRequest*) { return FLT_ERR_NOT_SUPPORTED; }
