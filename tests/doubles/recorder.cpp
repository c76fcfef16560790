// The recording doubles of the Photo CD library and the imaging kernel: one
// log, one script, one balance, shared by both and guarded by one mutex,
// since the module may call them from several threads at once.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <set>
#include <vector>

#include "platform/win32_api.h"
#include "plugin/filter_api.h"
#include "tests/doubles/double_ops.h"
#include "tests/doubles/doubles.h"

namespace {

constexpr int kMaxHandles = 64;
constexpr uint32_t kDefaultStatusHigh = 0xBEEF;

struct FileState {
  bool open;
  int32_t rung;
  int32_t orientation;
};

struct State {
  DblScript script;
  std::vector<DblCall> log;
  int32_t callsPerOp[DBL_OP_COUNT];
  int32_t failAllocate;
  int32_t failAllocateBlock;
  FileState files[kMaxHandles];
  std::set<HGLOBAL> wholeImages;
  std::set<void*> allocations;
  std::set<void*> blocks;
  std::set<void*> olderBlocks;  // made before the last reset
  DblBalance balance;
  int32_t locksAtRelease;  // lock counts the released whole images still had
  uint32_t paletteCount;
  uint8_t palette[1024];
  int32_t paletteEntries;
  int32_t watchOp;
  const uint8_t* watchAddress;
  int32_t watchBytes;
  std::vector<std::vector<uint8_t>> watched;
};

DblScript DefaultScript() {
  DblScript s = {};
  s.formatCode = 0;
  s.initialResolution = 3;
  s.orientation = 0;
  s.rungsHeld = 0x3F;
  s.rungsQueryRefused = 0;
  s.refuseOp = 0;
  s.refuseCall = 0;
  s.statusHigh = kDefaultStatusHigh;
  s.refusalStatus = 1;
  s.wholeImageColors = -1;
  s.wholeImageBitsPerPixel = 0;
  s.globalLockFails = 0;
  s.freshBlockValue = 2;
  s.wholeImageWidth = 0;
  s.wholeImageRows = 0;
  s.wholeImageExtraColors = 0;
  s.wholeImageBlockBytes = 0;
  return s;
}

std::mutex g_mutex;

// Built on first use: the module's DLL asks for a block while the process
// attaches it, before any test code runs.
State& S() {
  static State* state = [] {
    State* s = new State();
    s->script = DefaultScript();
    return s;
  }();
  return *state;
}

uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Logs the call and says whether the script refuses it.
bool Record(int32_t op, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, size_t* index,
            const BandRect* rect = nullptr) {
  State& s = S();
  DblCall call = {};
  call.op = op;
  call.args[0] = a0;
  call.args[1] = a1;
  call.args[2] = a2;
  call.args[3] = a3;
  if (rect) {
    call.rect[0] = rect->top;
    call.rect[1] = rect->left;
    call.rect[2] = rect->bottom;
    call.rect[3] = rect->right;
  }
  call.thread = GetCurrentThreadId();
  s.log.push_back(call);
  *index = s.log.size() - 1;
  if (s.watchOp == op && s.watchAddress) {
    s.watched.emplace_back(s.watchAddress, s.watchAddress + s.watchBytes);
  }
  int32_t n = ++s.callsPerOp[op];
  return s.script.refuseOp == op && s.script.refuseCall == n;
}

uint32_t Finish(size_t index, uint32_t result) {
  S().log[index].result = result;
  return result;
}

PcdStatus Ok() { return (S().script.statusHigh << 16); }

PcdStatus Refusal() {
  uint32_t low = S().script.refusalStatus & 0xFFFFu;
  if (low == 0) low = 1;
  return (S().script.statusHigh << 16) | low;
}

FileState* FindFile(PcdHandle handle) {
  uint32_t n = handle - DBL_HANDLE_BASE;
  if (n >= static_cast<uint32_t>(kMaxHandles) || !S().files[n].open) return nullptr;
  return &S().files[n];
}

int32_t FileBitsPerPixel() {
  int32_t format = S().script.formatCode;
  return (format == PCD_FORMAT_GREY8 || format == PCD_FORMAT_PALETTE8) ? 8 : 24;
}

// The doubled image's size for the rung and orientation in force; false
// while no rung of the ladder is in force.
bool ImageSize(const FileState& file, int32_t* width, int32_t* height) {
  if (file.rung < 0 || file.rung >= kPcdRungCount) return false;
  *width = PcdRungWidth(file.rung);
  *height = PcdRungHeight(file.rung);
  if (PcdOrientationExchanges(file.orientation)) {
    int32_t t = *width;
    *width = *height;
    *height = t;
  }
  return true;
}

bool ValidRect(const BandRect* rect, int32_t width, int32_t height) {
  return rect && rect->top >= 0 && rect->left == 0 && rect->bottom > rect->top &&
         rect->bottom <= height && rect->right == width;
}

uint8_t Pixel(int32_t row, int32_t byte) {
  return static_cast<uint8_t>((row * 31 + byte * 7 + 1) & 0xFF);
}

void* NewBlock(uint32_t size) {
  void* p = malloc(size ? size : 1);
  if (p) memset(p, 0xCD, size);  // never zero: callers may not count on it
  return p;
}

void FreeOutstanding(State& s) {
  for (FileState& f : s.files) f.open = false;
  for (HGLOBAL h : s.wholeImages) GlobalFree(h);
  s.wholeImages.clear();
  for (void* p : s.allocations) free(p);
  s.allocations.clear();
  s.olderBlocks.insert(s.blocks.begin(), s.blocks.end());
  s.blocks.clear();
}

}  // namespace

extern "C" {

// ---- control --------------------------------------------------------------

DblScript dblDefaultScript() { return DefaultScript(); }

void dblReset(const DblScript* script) {
  std::lock_guard<std::mutex> lock(g_mutex);
  State& s = S();
  FreeOutstanding(s);
  s.script = script ? *script : DefaultScript();
  s.log.clear();
  memset(s.callsPerOp, 0, sizeof s.callsPerOp);
  s.failAllocate = 0;
  s.failAllocateBlock = 0;
  s.balance = DblBalance{};
  s.locksAtRelease = 0;
  s.paletteCount = 0;
  memset(s.palette, 0, sizeof s.palette);
  s.paletteEntries = 0;
  s.watchOp = 0;
  s.watchAddress = nullptr;
  s.watchBytes = 0;
  s.watched.clear();
}

int32_t dblCallCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int32_t>(S().log.size());
}

int32_t dblGetCall(int32_t index, DblCall* call) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const State& s = S();
  if (index < 0 || static_cast<size_t>(index) >= s.log.size()) return 0;
  *call = s.log[index];
  return 1;
}

DblBalance dblGetBalance() {
  std::lock_guard<std::mutex> lock(g_mutex);
  State& s = S();
  DblBalance b = s.balance;
  // The lock count lives with the global memory block itself, so the
  // balance is whatever is still locked plus what was released locked.
  b.locks = s.locksAtRelease;
  for (HGLOBAL h : s.wholeImages) b.locks += static_cast<int32_t>(GlobalFlags(h) & GMEM_LOCKCOUNT);
  return b;
}

int32_t dblLastPalette(uint8_t* table1024) {
  std::lock_guard<std::mutex> lock(g_mutex);
  memcpy(table1024, S().palette, sizeof S().palette);
  return S().paletteEntries;
}

uint8_t dblPixel(int32_t row, int32_t byte) { return Pixel(row, byte); }

void dblFailAllocations(int32_t op, int32_t count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (op == DBL_ALLOCATE) S().failAllocate = count;
  if (op == DBL_ALLOCATE_BLOCK) S().failAllocateBlock = count;
}

void dblWatch(int32_t op, const void* address, int32_t bytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  State& s = S();
  s.watchOp = op;
  s.watchAddress = static_cast<const uint8_t*>(address);
  const int32_t most = static_cast<int32_t>(DBL_WATCH_MAX);
  s.watchBytes = bytes < 0 ? 0 : (bytes > most ? most : bytes);
  s.watched.clear();
}

int32_t dblWatchCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int32_t>(S().watched.size());
}

int32_t dblGetWatch(int32_t index, uint8_t* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const State& s = S();
  if (index < 0 || static_cast<size_t>(index) >= s.watched.size()) return 0;
  memcpy(out, s.watched[index].data(), s.watched[index].size());
  return 1;
}

// ---- the Photo CD library -------------------------------------------------

PcdStatus dblOpOpen(const char* fileName, PcdHandle* handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  if (Record(DBL_OPEN, Addr(fileName), Addr(handle), 0, 0, &i)) return Finish(i, Refusal());
  State& s = S();
  for (int n = 0; n < kMaxHandles; ++n) {
    if (!s.files[n].open) {
      s.files[n] = FileState{true, s.script.initialResolution, s.script.orientation};
      *handle = DBL_HANDLE_BASE + n;
      ++s.balance.openHandles;
      return Finish(i, Ok());
    }
  }
  return Finish(i, Refusal());
}

PcdStatus dblOpClose(PcdHandle handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  bool refused = Record(DBL_CLOSE, handle, 0, 0, 0, &i);
  FileState* file = FindFile(handle);
  if (!file) {
    ++S().balance.strayCalls;
    return Finish(i, Refusal());
  }
  file->open = false;
  --S().balance.openHandles;
  return Finish(i, refused ? Refusal() : Ok());
}

PcdStatus dblOpSelectResolution(PcdHandle handle, int32_t resolution) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  bool refused = Record(DBL_SELECT_RESOLUTION, handle, static_cast<uint32_t>(resolution), 0, 0, &i);
  FileState* file = FindFile(handle);
  if (!file) ++S().balance.strayCalls;
  bool held = resolution >= 0 && resolution < 32 && (S().script.rungsHeld >> resolution) & 1;
  if (refused || !file || !held) return Finish(i, Refusal());
  file->rung = resolution;
  return Finish(i, Ok());
}

PcdStatus dblOpQueryResolution(PcdHandle handle, int32_t* resolution) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  bool refused = Record(DBL_QUERY_RESOLUTION, handle, Addr(resolution), 0, 0, &i);
  FileState* file = FindFile(handle);
  if (!file) ++S().balance.strayCalls;
  if (refused || !file) return Finish(i, Refusal());
  int32_t r = file->rung;
  if (r >= 0 && r < 32 && (S().script.rungsQueryRefused >> r) & 1) return Finish(i, Refusal());
  *resolution = r;
  return Finish(i, Ok());
}

PcdStatus dblOpQueryFormat(PcdHandle handle, int32_t* format) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  bool refused = Record(DBL_QUERY_FORMAT, handle, Addr(format), 0, 0, &i);
  FileState* file = FindFile(handle);
  if (!file) ++S().balance.strayCalls;
  if (refused || !file) return Finish(i, Refusal());
  *format = S().script.formatCode;
  return Finish(i, Ok());
}

PcdStatus dblOpQueryOrientation(PcdHandle handle, int32_t* orientation) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  bool refused = Record(DBL_QUERY_ORIENTATION, handle, Addr(orientation), 0, 0, &i);
  FileState* file = FindFile(handle);
  if (!file) ++S().balance.strayCalls;
  if (refused || !file) return Finish(i, Refusal());
  // The file's own code, not one set since: that is what the library reports.
  *orientation = S().script.orientation;
  return Finish(i, Ok());
}

PcdStatus dblOpSetOrientation(PcdHandle handle, int32_t orientation) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  bool refused = Record(DBL_SET_ORIENTATION, handle, static_cast<uint32_t>(orientation), 0, 0, &i);
  FileState* file = FindFile(handle);
  if (!file) ++S().balance.strayCalls;
  if (refused || !file) return Finish(i, Refusal());
  file->orientation = orientation;
  return Finish(i, Ok());
}

PcdStatus dblOpReadBand(PcdHandle handle, BandRect* rect, uint8_t* buffer, int32_t bytesPerRow) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  bool refused = Record(DBL_READ_BAND, handle, Addr(rect), Addr(buffer),
                        static_cast<uint32_t>(bytesPerRow), &i, rect);
  FileState* file = FindFile(handle);
  if (!file) ++S().balance.strayCalls;
  int32_t width = 0, height = 0;
  if (refused || !file || !ImageSize(*file, &width, &height) || !ValidRect(rect, width, height) ||
      !buffer) {
    return Finish(i, Refusal());
  }
  int32_t rowBytes = width * (FileBitsPerPixel() / 8);
  if (bytesPerRow < rowBytes) return Finish(i, Refusal());
  // Bottom row of the band first, as the library delivers it.
  int32_t rows = rect->bottom - rect->top;
  for (int32_t k = 0; k < rows; ++k) {
    int32_t row = rect->bottom - 1 - k;
    uint8_t* out = buffer + static_cast<size_t>(k) * bytesPerRow;
    for (int32_t b = 0; b < rowBytes; ++b) out[b] = Pixel(row, b);
  }
  return Finish(i, Ok());
}

PcdStatus dblOpReadWholeImage(PcdHandle handle, BandRect* rect, PcdImageHandle* image) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  bool refused = Record(DBL_READ_WHOLE_IMAGE, handle, Addr(rect), Addr(image), 0, &i, rect);
  State& s = S();
  FileState* file = FindFile(handle);
  if (!file) ++s.balance.strayCalls;
  int32_t width = 0, height = 0;
  if (refused || !file || !ImageSize(*file, &width, &height) || !ValidRect(rect, width, height)) {
    return Finish(i, Refusal());
  }
  int32_t bpp =
      s.script.wholeImageBitsPerPixel ? s.script.wholeImageBitsPerPixel : FileBitsPerPixel();
  int32_t colors =
      s.script.wholeImageColors >= 0 ? s.script.wholeImageColors : (bpp == 8 ? 256 : 0);
  const DblScript& script = s.script;
  if (script.wholeImageWidth) width = script.wholeImageWidth;
  int32_t rows = script.wholeImageRows ? script.wholeImageRows : rect->bottom - rect->top;
  size_t rowBytes = static_cast<size_t>(width) * (bpp / 8);
  size_t bytes = kDibHeaderBytes + 4u * colors + rowBytes * rows;
  const size_t blockBytes = script.wholeImageBlockBytes ? script.wholeImageBlockBytes : bytes;

  HGLOBAL memory;
  if (s.script.globalLockFails) {
    // A moveable block of no bytes is one GlobalLock cannot lock, in both
    // the native stand-in and KERNEL32.
    memory = GlobalAlloc(GMEM_MOVEABLE, 0);
  } else {
    memory = GlobalAlloc(GMEM_MOVEABLE, blockBytes);
    uint8_t* block = memory ? static_cast<uint8_t*>(GlobalLock(memory)) : nullptr;
    if (!block) {
      if (memory) GlobalFree(memory);
      return Finish(i, Refusal());
    }
    // Made whole here, then as much of it as the block holds copied there.
    std::vector<uint8_t> whole(bytes, 0);
    uint8_t* dib = whole.data();
    const int32_t statedColors = colors + static_cast<int32_t>(script.wholeImageExtraColors);
    int32_t header[10] = {
        static_cast<int32_t>(kDibHeaderBytes), width, rows, 1 | (bpp << 16), 0,
        static_cast<int32_t>(rowBytes * rows), 0,     0,    statedColors,    statedColors};
    memcpy(dib, header, sizeof header);
    uint8_t* entries = dib + kDibHeaderBytes;
    for (int32_t c = 0; c < colors; ++c) {
      entries[4 * c + 0] = static_cast<uint8_t>(c);
      entries[4 * c + 1] = static_cast<uint8_t>(255 - c);
      entries[4 * c + 2] = static_cast<uint8_t>(c ^ 0x5A);
      entries[4 * c + 3] = 0;
    }
    // A bottom-up bitmap: the bottom row of the rectangle is stored first.
    uint8_t* pixels = entries + 4 * colors;
    for (int32_t k = 0; k < rows; ++k) {
      int32_t row = rect->bottom - 1 - k;
      uint8_t* out = pixels + rowBytes * k;
      for (size_t b = 0; b < rowBytes; ++b) out[b] = Pixel(row, static_cast<int32_t>(b));
    }
    memcpy(block, dib, bytes < blockBytes ? bytes : blockBytes);
    GlobalUnlock(memory);
  }
  if (!memory) return Finish(i, Refusal());
  s.wholeImages.insert(memory);
  ++s.balance.wholeImages;
  *image = memory;
  return Finish(i, Ok());
}

PcdStatus dblOpReleaseWholeImage(PcdImageHandle image) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  bool refused = Record(DBL_RELEASE_WHOLE_IMAGE, Addr(image), 0, 0, 0, &i);
  State& s = S();
  auto it = s.wholeImages.find(image);
  if (it == s.wholeImages.end()) {
    ++s.balance.strayCalls;
    return Finish(i, Refusal());
  }
  s.locksAtRelease += static_cast<int32_t>(GlobalFlags(image) & GMEM_LOCKCOUNT);
  GlobalFree(image);
  s.wholeImages.erase(it);
  --s.balance.wholeImages;
  return Finish(i, refused ? Refusal() : Ok());
}

// ---- the imaging kernel ---------------------------------------------------

void* dblOpAllocate(uint32_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  bool refused = Record(DBL_ALLOCATE, size, 0, 0, 0, &i);
  State& s = S();
  if (s.failAllocate > 0) {
    --s.failAllocate;
    refused = true;
  }
  void* p = refused ? nullptr : NewBlock(size);
  if (p) {
    s.allocations.insert(p);
    ++s.balance.allocations;
  }
  Finish(i, Addr(p));
  return p;
}

void* dblOpAllocateBlock(uint32_t size, uint32_t kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  bool refused = Record(DBL_ALLOCATE_BLOCK, size, kind, 0, 0, &i);
  State& s = S();
  if (s.failAllocateBlock > 0) {
    --s.failAllocateBlock;
    refused = true;
  }
  void* p = refused ? nullptr : NewBlock(size);
  if (p) {
    if (size >= 4) memcpy(p, &s.script.freshBlockValue, 4);
    s.blocks.insert(p);
    ++s.balance.blocks;
  }
  Finish(i, Addr(p));
  return p;
}

int32_t dblOpInitBitmap(BitmapDesc* bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  bool refused = Record(DBL_INIT_BITMAP, Addr(bitmap), static_cast<uint32_t>(width),
                        static_cast<uint32_t>(height), static_cast<uint32_t>(bitsPerPixel), &i);
  if (refused) return static_cast<int32_t>(Finish(i, 0));
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  return static_cast<int32_t>(Finish(i, 1));
}

uint32_t dblOpCreatePalette(const uint8_t* colorTable, int32_t count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  bool refused =
      Record(DBL_CREATE_PALETTE, Addr(colorTable), static_cast<uint32_t>(count), 0, 0, &i);
  if (refused) return Finish(i, 0);
  State& s = S();
  int32_t entries = count < 0 ? 0 : (count > 256 ? 256 : count);
  memset(s.palette, 0, sizeof s.palette);
  if (colorTable) memcpy(s.palette, colorTable, 4u * entries);
  s.paletteEntries = count;
  return Finish(i, DBL_PALETTE_TOKEN_BASE + ++s.paletteCount);
}

int32_t dblOpRelease(void* block) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i;
  Record(DBL_RELEASE, Addr(block), 0, 0, 0, &i);
  State& s = S();
  if (s.allocations.erase(block)) {
    --s.balance.allocations;
  } else if (s.blocks.erase(block)) {
    --s.balance.blocks;
  } else if (!s.olderBlocks.erase(block)) {
    ++s.balance.strayCalls;
    return static_cast<int32_t>(Finish(i, 0));
  }
  free(block);
  return static_cast<int32_t>(Finish(i, 1));
}

}  // extern "C"
