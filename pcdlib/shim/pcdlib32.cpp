// PCDLIB32: the library's ten operations in the C calling convention, each
// a thin check-and-delegate over pcd::Decoder. A handle is the address of a
// heap object holding one Decoder; nothing is shared between handles, so
// several threads may each use their own. No exception leaves an operation.
//
// The output format is chosen per open by the environment variable
// PCDLIB_OUTPUT: "rgb24" (the default; data format code 0, blue-green-red),
// "grey8" (code 10) or "palette8" (code 13, the palette of
// platform/pcd_palette.h). Any other value means rgb24.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "common/live_set.h"
#include "core/byte_sources.h"
#include "decoder/decoder.h"
#include "platform/pcd_library.h"
#include "platform/win32_api.h"

namespace {

// Statuses: 0 is success; a refusal carries the decoder's reason in the low
// byte so that it can be told apart in a debugger.
constexpr PcdStatus kOk = 0;
constexpr PcdStatus kRefusedBase = 0x100;
constexpr PcdStatus kBadHandle = kRefusedBase | 0x80;
constexpr PcdStatus kInternal = kRefusedBase | 0x81;

PcdStatus FromStatus(pcd::Status status) {
  return pcd::Ok(status) ? kOk : kRefusedBase | static_cast<PcdStatus>(status);
}

struct PcdFile {
  std::unique_ptr<pcd::Decoder> decoder;
};

// A handle is the address of its state, so the library is 32-bit only.
static_assert(sizeof(PcdFile*) <= sizeof(PcdHandle), "a handle must hold an address");

// The file handles open now and the decoded whole images not yet released:
// every operation checks its handle here before using it. Made on first use
// and never destroyed, so that a handle closed while another DLL detaches
// still finds them.
common::LiveSet& OpenFiles() {
  static common::LiveSet* files = new common::LiveSet();
  return *files;
}
common::LiveSet& WholeImages() {
  static common::LiveSet* images = new common::LiveSet();
  return *images;
}

PcdFile* AsFile(PcdHandle handle) {
  return reinterpret_cast<PcdFile*>(static_cast<uintptr_t>(handle));
}

PcdFile* FromHandle(PcdHandle handle) {
  return OpenFiles().Contains(AsFile(handle)) ? AsFile(handle) : nullptr;
}

// Runs `body` and turns anything thrown inside it (an allocation failure in
// a standard container) into a refusal.
template <typename Body>
PcdStatus Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return kInternal;
  }
}

}  // namespace

extern "C" {

PcdStatus FLT_CDECL pcdOpen(const char* fileName, PcdHandle* handle) {
  return Guarded([&]() -> PcdStatus {
    if (handle == nullptr) return FromStatus(pcd::Status::kBadArgument);
    pcd::Status status = pcd::Status::kOk;
    std::unique_ptr<pcd::ByteSource> source = pcd::OpenFileSource(fileName, &status);
    if (!source) return FromStatus(status);
    const pcd::OutputFormat format = pcd::ParseOutputFormat(getenv("PCDLIB_OUTPUT"));
    std::unique_ptr<PcdFile> file(new (std::nothrow) PcdFile());
    if (!file) return FromStatus(pcd::Status::kNoMemory);
    file->decoder = pcd::Decoder::Open(std::move(source), format, &status);
    if (!file->decoder) return FromStatus(status);
    if (!OpenFiles().Add(file.get())) return FromStatus(pcd::Status::kNoMemory);
    *handle = static_cast<PcdHandle>(reinterpret_cast<uintptr_t>(file.release()));
    return kOk;
  });
}

PcdStatus FLT_CDECL pcdClose(PcdHandle handle) {
  if (!OpenFiles().Remove(AsFile(handle))) return kBadHandle;
  delete AsFile(handle);
  return kOk;
}

PcdStatus FLT_CDECL pcdSelectResolution(PcdHandle handle, int32_t resolution) {
  PcdFile* file = FromHandle(handle);
  if (file == nullptr) return kBadHandle;
  return Guarded([&] { return FromStatus(file->decoder->SelectRung(resolution)); });
}

PcdStatus FLT_CDECL pcdQueryResolution(PcdHandle handle, int32_t* resolution) {
  PcdFile* file = FromHandle(handle);
  if (file == nullptr) return kBadHandle;
  if (resolution == nullptr) return FromStatus(pcd::Status::kBadArgument);
  *resolution = file->decoder->Rung();
  return kOk;
}

PcdStatus FLT_CDECL pcdQueryFormat(PcdHandle handle, int32_t* format) {
  PcdFile* file = FromHandle(handle);
  if (file == nullptr) return kBadHandle;
  if (format == nullptr) return FromStatus(pcd::Status::kBadArgument);
  *format = file->decoder->FormatCode();
  return kOk;
}

PcdStatus FLT_CDECL pcdQueryOrientation(PcdHandle handle, int32_t* orientation) {
  PcdFile* file = FromHandle(handle);
  if (file == nullptr) return kBadHandle;
  if (orientation == nullptr) return FromStatus(pcd::Status::kBadArgument);
  *orientation = file->decoder->FileOrientation();
  return kOk;
}

PcdStatus FLT_CDECL pcdSetOrientation(PcdHandle handle, int32_t orientation) {
  PcdFile* file = FromHandle(handle);
  if (file == nullptr) return kBadHandle;
  return FromStatus(file->decoder->SetOrientation(orientation));
}

PcdStatus FLT_CDECL pcdReadBand(PcdHandle handle, BandRect* rect, uint8_t* buffer,
                                int32_t bytesPerRow) {
  PcdFile* file = FromHandle(handle);
  if (file == nullptr) return kBadHandle;
  if (rect == nullptr) return FromStatus(pcd::Status::kBadArgument);
  return Guarded([&] {
    return FromStatus(file->decoder->ReadBand(rect->top, rect->left, rect->bottom, rect->right,
                                              buffer, bytesPerRow));
  });
}

PcdStatus FLT_CDECL pcdReadWholeImage(PcdHandle handle, BandRect* rect, PcdImageHandle* image) {
  PcdFile* file = FromHandle(handle);
  if (file == nullptr) return kBadHandle;
  if (rect == nullptr || image == nullptr) return FromStatus(pcd::Status::kBadArgument);
  return Guarded([&]() -> PcdStatus {
    pcd::Decoder& decoder = *file->decoder;
    if (rect->top != 0 || rect->left != 0 || rect->bottom != decoder.Height() ||
        rect->right != decoder.Width()) {
      return FromStatus(pcd::Status::kBadArgument);
    }
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, decoder.WholeImageBytes());
    if (memory == nullptr) return FromStatus(pcd::Status::kNoMemory);
    uint8_t* bytes = static_cast<uint8_t*>(GlobalLock(memory));
    pcd::Status status = pcd::Status::kNoMemory;
    if (bytes != nullptr) {
      // Caught here rather than by Guarded, which would leave the block
      // allocated and locked.
      try {
        status = decoder.ReadWholeImage(rect->top, rect->left, rect->bottom, rect->right, bytes);
      } catch (...) {
        status = pcd::Status::kNoMemory;
      }
      GlobalUnlock(memory);
    }
    if (pcd::Ok(status) && !WholeImages().Add(memory)) status = pcd::Status::kNoMemory;
    if (!pcd::Ok(status)) {
      GlobalFree(memory);
      return FromStatus(status);
    }
    *image = memory;
    return kOk;
  });
}

PcdStatus FLT_CDECL pcdReleaseWholeImage(PcdImageHandle image) {
  if (image == nullptr || !WholeImages().Remove(image)) return kBadHandle;
  GlobalFree(image);
  return kOk;
}

}  // extern "C"
