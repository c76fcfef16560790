#include "platform/win32_api.h"
#include "plugin/filter_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
extern "C" int32_t FLT_STDCALL fltInfo(InfoRequest*) { return FLT_ERR_NOT_SUPPORTED; }
extern "C" int32_t FLT_STDCALL fltGetRes(ResRequest*) { return FLT_ERR_NOT_SUPPORTED; }
extern "C" int32_t FLT_STDCALL fltEnumDimensions(EnumDimRequest*) { return FLT_ERR_NOT_SUPPORTED; }
extern "C" int32_t FLT_STDCALL fltGetDimension(DimRequest*) { return FLT_ERR_NOT_SUPPORTED; }
