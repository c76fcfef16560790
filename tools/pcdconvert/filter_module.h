// The filter module as the host sees it: pcdfilter.dll loaded at run time,
// its entry points found by name, words for its result codes, and the
// by-name exports of the Photo CD library the module loaded, which the host
// uses when that library has them.
#ifndef PCDCONVERT_FILTER_MODULE_H_
#define PCDCONVERT_FILTER_MODULE_H_

#include <stdint.h>

#include <string>

#include "pcdlib/pcdlib.h"
#include "plugin/filter_api.h"

namespace pcdconvert {

typedef int32_t(FLT_STDCALL* InfoEntry)(InfoRequest*);
typedef int32_t(FLT_STDCALL* LoadEntry)(LoadRequest*);
typedef int32_t(FLT_STDCALL* GetResEntry)(ResRequest*);
typedef int32_t(FLT_STDCALL* EnumDimensionsEntry)(EnumDimRequest*);
typedef int32_t(FLT_STDCALL* GetDimensionEntry)(DimRequest*);

// The loaded module. Every entry point is non-null once LoadFilterModule has
// succeeded; the library's exports are null when it lacks them.
struct FilterModule {
  void* library = nullptr;  // the module's HMODULE
  InfoEntry info = nullptr;
  LoadEntry load = nullptr;
  GetResEntry getRes = nullptr;
  EnumDimensionsEntry enumDimensions = nullptr;
  GetDimensionEntry getDimension = nullptr;
  PcdGetDamageReportFn damageReport = nullptr;
  PcdReadMetadataFn readMetadata = nullptr;
  PcdSetThreadOptionsFn setOptions = nullptr;
  PcdGetLastRefusalFn lastRefusal = nullptr;
  PcdReadHighlightsFn readHighlights = nullptr;
  PcdSetNextSourceFn setNextSource = nullptr;
  PcdSetNextExtensionFn setNextExtension = nullptr;  // a disc member's 64Base
  // 64Base, which the module's ladder does not carry: the one way the host
  // reads pixels without the module (all four, or none, are used).
  PcdDescribe64BaseFn describe64 = nullptr;
  PcdOpen64BaseFn open64 = nullptr;
  PcdRead64BaseFn read64 = nullptr;
  PcdClose64BaseFn close64 = nullptr;
  // 16 bits a channel: ycc24 rows into 16-bit samples.
  PcdRender16Fn render16 = nullptr;
  // A disc's overview of thumbnails, and an Image Pac's Base/16 as one,
  // upright (the module has no notion of either).
  PcdDescribeOverviewFn describeOverview = nullptr;
  PcdReadThumbnailFn readThumbnail = nullptr;
};

// Loads pcdfilter.dll from the folder this program lives in and resolves the
// entry points. On failure returns false with `error` saying why, and
// nothing stays loaded.
bool LoadFilterModule(FilterModule* module, std::string* error);
void UnloadFilterModule(FilterModule* module);

// "FLT_ERR_FILE_OPEN (-10)", or "result 42" for a code the module's
// interface does not name (a RowCallback's own value, say).
std::string ResultName(int32_t result);

}  // namespace pcdconvert

#endif  // PCDCONVERT_FILTER_MODULE_H_
