// Recording test doubles of the Photo CD library and the imaging kernel.
//
// Both doubles log every call they receive (operation, arguments, calling
// thread) in one shared log, so a test can check the order of calls across
// the two components, and both follow one Script that says what the "file"
// answers and which single call to refuse. The control functions below have
// C linkage and take plain records: natively they are linked statically,
// under wine they come from pcddoubles.dll, which the PCDLIB32.dll and
// TARNKERN.dll doubles share.
#ifndef PCDFILTER_TESTS_DOUBLES_DOUBLES_H_
#define PCDFILTER_TESTS_DOUBLES_DOUBLES_H_

#include <stdint.h>

#if defined(_WIN32) && defined(PCDDOUBLES_BUILD)
#define DBL_API __declspec(dllexport)
#elif defined(_WIN32)
#define DBL_API __declspec(dllimport)
#else
#define DBL_API
#endif

enum DblOp : int32_t {
  DBL_OPEN = 1,
  DBL_CLOSE,
  DBL_SELECT_RESOLUTION,
  DBL_QUERY_RESOLUTION,
  DBL_QUERY_FORMAT,
  DBL_QUERY_ORIENTATION,
  DBL_SET_ORIENTATION,
  DBL_READ_BAND,
  DBL_READ_WHOLE_IMAGE,
  DBL_RELEASE_WHOLE_IMAGE,
  DBL_ALLOCATE,
  DBL_ALLOCATE_BLOCK,
  DBL_INIT_BITMAP,
  DBL_CREATE_PALETTE,
  DBL_RELEASE,
  DBL_OP_COUNT
};

// Handles of open doubled files are DBL_HANDLE_BASE + n; palette objects
// from create palette are DBL_PALETTE_TOKEN_BASE + n, n counting from 1 the
// palettes made since the last reset (a refused call returns 0).
enum : uint32_t {
  DBL_HANDLE_BASE = 0x00F11E00u,
  DBL_PALETTE_TOKEN_BASE = 0x9A1E0000u,
  DBL_WATCH_MAX = 256,
};

// What the doubled file and kernel do. dblDefaultScript() gives: the file
// opens, holds rungs 0-5, starts at rung 3, format code 0 (24-bit),
// orientation 0; nothing refused; statuses carry 0xBEEF in their upper half
// (only the low 16 bits may be looked at); refusals have low half 1; a new
// block from allocate block holds 2.
//
// The doubled image in force measures (96 << r) x (64 << r) for the rung r
// in force, exchanged while the orientation in force (the script's until set
// orientation changes it) is 4 or 7. Read band delivers 8 bits per pixel for
// format codes 10 and 13, else 24; the decoded whole image uses
// wholeImageBitsPerPixel when that is set. Both reads refuse while no rung
// 0-5 is in force and refuse a rectangle that is not rows [top, bottom) of
// the image with left 0 and right the width, or a stride shorter than a row.
// A refused call writes nothing through its pointers. Close and release
// whole image still close and release when refused.
struct DblScript {
  int32_t formatCode;          // reported by query format
  int32_t initialResolution;   // in force after open
  int32_t orientation;         // reported by query orientation
  uint32_t rungsHeld;          // bit j: select resolution j succeeds
  uint32_t rungsQueryRefused;  // bit j: query resolution refused while rung j is in force
  int32_t refuseOp;            // DblOp whose call number refuseCall is refused; 0 for none
  int32_t refuseCall;          // 1 for the first call of that op, 2 for the second, ...
  uint32_t statusHigh;         // upper 16 bits of every status the library returns
  uint32_t refusalStatus;      // low 16 bits of a refusal (non-zero)
  int32_t wholeImageColors;    // colour entries in a decoded whole image; -1: 256 for 8-bit, else 0
  int32_t wholeImageBitsPerPixel;  // 0: from the format code (8 or 24); else 8, 24 or 32
  int32_t globalLockFails;         // nonzero: GlobalLock of the decoded whole image yields null
  int32_t freshBlockValue;         // the int32 a new block from allocate block holds
  // A decoded whole image that holds less than was asked for (all 0: as asked):
  int32_t wholeImageWidth;         // nonzero: the width it holds and its header states
  int32_t wholeImageRows;          // nonzero: the rows it holds and its header states
  uint32_t wholeImageExtraColors;  // colour entries its header states beyond those it holds
  uint32_t wholeImageBlockBytes;   // nonzero: the global block's size; what lies past it is lost
};

// One call as the doubles saw it. For ReadBand and ReadWholeImage `rect`
// holds the BandRect as passed; args hold the 32-bit arguments in order.
struct DblCall {
  int32_t op;
  uint32_t args[4];
  int16_t rect[4];  // top, left, bottom, right
  uint32_t thread;  // the calling thread's id
  uint32_t result;  // what the call returned (status, address or token)
};

// Counts of what is outstanding, for balance checks.
struct DblBalance {
  int32_t openHandles;  // opens that succeeded minus closes
  int32_t wholeImages;  // decoded whole images not yet released
  int32_t locks;        // GlobalLock minus GlobalUnlock on whole images
  int32_t allocations;  // allocate minus release of those blocks
  int32_t blocks;       // allocate block minus release of those blocks
  int32_t strayCalls;   // closes, releases and reads naming a handle or block
                        // that is not (or no longer) outstanding
};

extern "C" {
DBL_API DblScript dblDefaultScript();
// Clears the log and the balance, frees anything outstanding, installs `script`
// (null: the default). Blocks from allocate block stay valid, since a thread
// of the module may still hold one; releasing such an older block later is
// not counted in the new balance.
DBL_API void dblReset(const DblScript* script);
DBL_API int32_t dblCallCount();
// Copies call `index` (0-based) of the log; returns 0 when out of range.
DBL_API int32_t dblGetCall(int32_t index, DblCall* call);
DBL_API DblBalance dblGetBalance();
// The last colour table passed to create palette (256 x 4 bytes) and its count.
DBL_API int32_t dblLastPalette(uint8_t* table1024);
// The value of the pixel byte at (row, byte) that the doubled library writes
// for the image in force: image row `row` counted from the top as the
// picture is delivered, byte offset `byte` within the row.
DBL_API uint8_t dblPixel(int32_t row, int32_t byte);
// Makes allocate (DBL_ALLOCATE) or allocate block (DBL_ALLOCATE_BLOCK) return
// null on its next `count` calls.
DBL_API void dblFailAllocations(int32_t op, int32_t count);
// Watches host memory: from now until the next reset, every call of `op`
// first copies `bytes` (at most DBL_WATCH_MAX) from `address`, so a test can
// see what the module had written by the time it made that call.
DBL_API void dblWatch(int32_t op, const void* address, int32_t bytes);
// The number of copies taken, and copy `index` (0-based) into `out`;
// returns 0 when out of range.
DBL_API int32_t dblWatchCount();
DBL_API int32_t dblGetWatch(int32_t index, uint8_t* out);
}

#endif  // PCDFILTER_TESTS_DOUBLES_DOUBLES_H_
