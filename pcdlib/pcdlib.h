// What our Photo CD library (PCDLIB32.dll) tells a host beyond the ten
// operations the filter module binds by ordinal: what the last file a thread
// closed needed repairing, what an Image Pac's header records, why the last
// call a thread made was refused, what the library holds right now, and
// what a highlight rendering does with a file's highlights; what a host may
// choose for the files a thread opens (the output, the highlight rendering,
// the pixel kernels) without touching the process's environment; the
// seventh size, 64Base (6144 x 4096), which the module's ladder does not
// carry; and the thumbnails of a disc's overview. All are exported by name
// only, in the library's C calling convention, so a host finds them with
// GetProcAddress on the loaded PCDLIB32.dll and does without them when a
// library lacks them. The module's ordinal interface is unchanged by them.
//
// All may be called on any thread and with any file; a damaged file is a
// refusal or a damage report, never a crash. Statuses are those of the ten
// operations: only the low 16 bits count, 0 for success (PcdSucceeded).
//
// Every record starts with its own size, which the caller sets before the
// call (structBytes = sizeof the record); the library refuses a smaller
// value and fills only what it knows of a larger one. A record that has
// grown by fields appended to it also takes the size it first had, and
// fills only the fields that size holds. Fields are 32-bit or byte arrays
// only, so the layout is the same in every 32-bit build.
#ifndef PCDLIB_PCDLIB_H_
#define PCDLIB_PCDLIB_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/callconv.h"
#include "platform/pcd_library.h"

// The two residual levels, as indexes of the damage report's arrays.
enum : int32_t {
  kPcdLevel4Base = 0,   // 1536 x 1024
  kPcdLevel16Base = 1,  // 3072 x 2048
  kPcdResidualLevels = 2,
};

// What the last file that the calling thread closed needed repairing while
// it was open. A thread that has closed no file yet, and a clean file, report
// all zeros but `fileClosed` (and `words` empty). The record has grown
// twice; a host that passes one of its earlier sizes,
// kPcdDamageReportFirstBytes or kPcdDamageReportWordlessBytes, gets the
// fields that form has.
struct PcdDamageReport {
  uint32_t structBytes;  // in: sizeof(PcdDamageReport)
  uint32_t fileClosed;   // 1 when the thread has closed a file: the report is about it
  // Per residual level, when its rows were read: its height (1024, 2048),
  // else 0; and how many of those luma rows were delivered with all or part
  // of their residuals missing (no record, or a damaged one), so rebuilt from
  // the level below by prediction alone.
  int32_t rowsInLevel[kPcdResidualLevels];
  int32_t rowsRebuilt[kPcdResidualLevels];
  // Damaged residual records skipped to the next sync, per level.
  int32_t recordsDropped[kPcdResidualLevels];
  // Bit kPcdLevel4Base / kPcdLevel16Base set: the attribute byte claims the
  // level, but its tables or stream cannot be read, so it is not offered.
  uint32_t levelsWithheld;
  // 1 when the file ends before data it announces (a residual stream cut
  // short, a file of the extension shorter than its records), 0 otherwise.
  uint32_t endedEarly;
  // 64Base, when the file was read there (pcdOpen64Base): its height
  // (4096) once its rows were read, else 0; the luma rows delivered with
  // all or part of their residuals missing (kept at their prediction from
  // 16Base); the records in the extension's files that could not be
  // applied (no record at its pointer, another record there, codes that do
  // not decode).
  int32_t rows64Base;
  int32_t rowsRebuilt64Base;
  int32_t recordsDropped64Base;
  // Pointer entries naming no listed file or a place past the end of
  // theirs.
  int32_t pointersPastFile;
  // Bit k: the k-th file the extension lists cannot be opened; is shorter
  // than its list entry says, or ends inside a record.
  uint32_t filesMissing;
  uint32_t filesCut;
  // All of the above in words, as the library's trace says it at close and
  // as a host may show it: "16Base: 1010 of 2048 rows rebuilt from 4Base,
  // 1 damaged record skipped; the file ends before the data it announces";
  // a level withheld reads "16Base (3072 x 2048) claimed by the file but
  // unreadable". NUL-terminated, "" when there is nothing to say.
  char words[256];
  // The plain levels (Base/16, Base/4, Base; bit and index kPcdLevelBase16
  // and so on). Sectors of their pixel data that hold nothing but zeros,
  // what a copy of a failing disc holds where the disc could not be read
  // (no picture holds such a sector: zeros there are luma 0 with chroma 0,
  // a colour no film or print has), found among the rows read: how many,
  // in how many runs of consecutive sectors, the first run's bytes (from
  // `zeroFirstByte` up to, not including, `zeroEndByte`), and the levels
  // they lie in; per level the luma rows rebuilt for lying in one (from
  // the level below, enlarged; Base/16's from Base/4, reduced).
  uint32_t zeroSectors;
  uint32_t zeroRuns;
  uint32_t zeroFirstByte;
  uint32_t zeroEndByte;
  uint32_t zeroLevels;
  int32_t plainRowsRebuilt[3];
  // When the file ends inside its plain levels: the byte it ends at (0
  // when it does not), and the levels wholly before it, which it serves.
  uint32_t endsInPlainLevelsAt;
  uint32_t plainLevelsWhole;
};
// The plain levels, as bits and indexes of the report's plain fields.
enum : int32_t {
  kPcdLevelBase16 = 0,  // 192 x 128
  kPcdLevelBase4 = 1,   // 384 x 256
  kPcdLevelBase = 2,    // 768 x 512
};
// The sizes the record had before, which the library takes too: without
// the 64Base fields and the words, without the plain levels' fields.
constexpr uint32_t kPcdDamageReportFirstBytes = 40;
constexpr uint32_t kPcdDamageReportWordlessBytes = 64;
constexpr uint32_t kPcdDamageReportResidualBytes = 64 + 256;
static_assert(sizeof(PcdDamageReport) == kPcdDamageReportResidualBytes + 40,
              "PcdDamageReport layout");
static_assert(offsetof(PcdDamageReport, zeroSectors) == kPcdDamageReportResidualBytes,
              "PcdDamageReport layout");
static_assert(offsetof(PcdDamageReport, endsInPlainLevelsAt) == kPcdDamageReportResidualBytes + 32,
              "PcdDamageReport layout");
static_assert(offsetof(PcdDamageReport, rowsRebuilt) == 16, "PcdDamageReport layout");
static_assert(offsetof(PcdDamageReport, levelsWithheld) == 32, "PcdDamageReport layout");
static_assert(offsetof(PcdDamageReport, rows64Base) == kPcdDamageReportFirstBytes,
              "PcdDamageReport layout");
static_assert(offsetof(PcdDamageReport, filesCut) == 60, "PcdDamageReport layout");
static_assert(offsetof(PcdDamageReport, words) == kPcdDamageReportWordlessBytes,
              "PcdDamageReport layout");

// Bits of PcdMetadata.recorded: which of the numeric fields the file
// records. A field whose bit is clear holds 0 and means "not recorded".
enum : uint32_t {
  kPcdHasScanTime = 1u << 0,
  kPcdHasModifiedTime = 1u << 1,
  kPcdHasMedium = 1u << 2,
  kPcdHasPixelSize = 1u << 3,
  kPcdHasFilmTerm = 1u << 4,
  kPcdHasCopyright = 1u << 5,
  // In the fields appended to the record's first form:
  kPcdHasVersion = 1u << 6,          // version
  kPcdHasSoftwareRelease = 1u << 7,  // softwareRelease
  kPcdHasMagnification = 1u << 8,    // magnification
  kPcdHasCharacterSet = 1u << 9,     // characterSet, characterSetName
  // sceneBalanceRevision, sceneBalanceCommand and its name (with the scene
  // balance data, sceneBalance 1)
  kPcdHasSceneBalanceFacts = 1u << 10,
  // The attribute byte: quarterTurns, highestRung, compressionClass and
  // its name (the file reaches it)
  kPcdHasAttributes = 1u << 11,
};

// The Image Pack Information a user would want to see. Text fields are
// UTF-8, NUL-terminated, trimmed of padding; "" means not recorded (the field
// held only 0xFF bytes, NULs or blanks).
struct PcdMetadata {
  uint32_t structBytes;  // in: sizeof(PcdMetadata)
  uint32_t recorded;     // kPcdHas* bits
  uint32_t scanTime;     // seconds since 1970-01-01 00:00 UTC
  uint32_t modifiedTime;
  // 0 colour negative, 1 colour reversal, 2 colour hard copy, 3 thermal hard
  // copy, 4 black-and-white negative, 5 black-and-white reversal,
  // 6 black-and-white hard copy, 7 internegative, 8 synthetic image.
  int32_t medium;
  int32_t pixelSizeHundredthsUm;  // scanner pixel size, 1148 = 11.48 micrometres
  uint32_t sceneBalance;          // 1 when scene balance data is present
  int32_t filmTerm;               // its film term number (film type code)
  // With kPcdHasCopyright: 1 restrictions apply (see copyrightFile), 0 the
  // file says its copyright is not specified (status byte 0xFF).
  uint32_t copyrightRestricted;
  char mediumName[32];  // words for `medium`, "" when not recorded
  char productType[24];
  char scannerVendor[24];
  char scannerProduct[24];
  char scannerFirmware[8];
  char scannerFirmwareDate[12];
  char scannerSerial[24];
  char workstation[24];     // imaging workstation maker
  char photofinisher[128];  // photofinisher name (60 bytes in the file)
  char copyrightFile[16];
  // Appended; a record of the first form (kPcdMetadataFirstBytes) ends
  // above. Numbers of two parts as the file holds them, {0, 6} = 0.6,
  // {7, 61} = 7.61.
  uint8_t version[2];               // of the format the file follows
  uint8_t softwareRelease[2];       // of the software that wrote it
  uint8_t magnification[2];         // image magnification: whole, fraction
  uint8_t sceneBalanceRevision[2];  // of the scene balance algorithm
  int32_t sceneBalanceCommand;      // 0-3, see sceneBalanceCommandName
  int32_t characterSet;             // of the photofinisher's name, 1-6
  // The turn the stored picture needs to be upright, in quarter turns
  // counter-clockwise: 0 none, 1 a quarter turn counter-clockwise, 2 a half
  // turn, 3 a quarter turn clockwise (the orientation codes 0, 4, 5, 7).
  int32_t quarterTurns;
  int32_t highestRung;               // the largest size the attribute byte claims: 3, 4 or 5
  int32_t compressionClass;          // 1-4, see compressionClassName
  char sceneBalanceCommandName[48];  // "neutral and colour balance on", ...
  char characterSetName[40];         // "95 characters of ISO 646", ...
  char compressionClassName[48];     // "35 mm film, pictorial hard copy", ...
};
// The size the record first had, which the library takes too.
constexpr uint32_t kPcdMetadataFirstBytes = 36 + 32 + 24 * 3 + 8 + 12 + 24 * 2 + 128 + 16;
static_assert(sizeof(PcdMetadata) == kPcdMetadataFirstBytes + 8 + 5 * 4 + 48 + 40 + 48,
              "PcdMetadata layout");
static_assert(offsetof(PcdMetadata, mediumName) == 36, "PcdMetadata layout");
static_assert(offsetof(PcdMetadata, version) == kPcdMetadataFirstBytes, "PcdMetadata layout");
static_assert(offsetof(PcdMetadata, sceneBalanceCommandName) == kPcdMetadataFirstBytes + 28,
              "PcdMetadata layout");

// What the files a thread opens next are rendered as. Each field either
// names a choice or is kPcdFromEnvironment, which takes the choice from the
// library's environment variable for it, read at each open as without any
// options (an unknown value there means the default, and is traced). A
// thread that has set no options, or has cleared them, takes every field
// from the environment; a file keeps what it was opened with.
enum : int32_t {
  kPcdFromEnvironment = 0,
};
// PcdOptions.output, as PCDLIB_OUTPUT names it.
enum : int32_t {
  kPcdOutputRgb24 = 1,     // "rgb24" (the default): data format code 0, blue-green-red
  kPcdOutputGrey8 = 2,     // "grey8": code 10, grey level i shown as grey i
  kPcdOutputPalette8 = 3,  // "palette8": code 13, dithered to the fixed RRRGGGBB palette
  // "ycc24": data format code kPcdFormatYcc24, 24 bits, each pixel the
  // stored Y, C1, C2 in that byte order, chroma brought to full size as for
  // the other outputs; no highlight rendering applies. For pcdRender16.
  kPcdOutputYcc24 = 4,
};
// The data format code of the ycc24 output (pcdQueryFormat). The module,
// to which every code but those of grey and palette means 24 bits, carries
// its rows as 24-bit rows.
enum : int32_t {
  kPcdFormatYcc24 = 1,
};
// PcdOptions.highlights, as PCDLIB_HIGHLIGHTS names it. More renderings may
// follow, each with the next code.
enum : int32_t {
  kPcdHighlightsClip = 1,     // "clip" (the default): the plain conversion, clipped
  kPcdHighlightsRolloff = 2,  // "rolloff": a shoulder above 200.5 that keeps hue
  kPcdHighlightsAuto = 3,     // "auto": a shoulder chosen per file from its highlights, or clip
};
// PcdOptions.kernels, as PCDLIB_SIMD names it: the most the pixel kernels
// may use (never more than the processor has). The bytes are the same
// whichever kernels run.
enum : int32_t {
  kPcdKernelsScalar = 1,  // "off": the scalar reference kernels
  kPcdKernelsSse2 = 2,    // "sse2": SSE2 at most
  kPcdKernelsBest = 3,    // anything else: the best the processor has
};

struct PcdOptions {
  uint32_t structBytes;  // in: sizeof(PcdOptions)
  int32_t output;        // kPcdOutput* or kPcdFromEnvironment
  int32_t highlights;    // kPcdHighlights* or kPcdFromEnvironment
  int32_t kernels;       // kPcdKernels* or kPcdFromEnvironment
};
static_assert(sizeof(PcdOptions) == 16, "PcdOptions layout");
static_assert(offsetof(PcdOptions, kernels) == 12, "PcdOptions layout");

// 16-bit samples from ycc24 rows (pcdRender16): what to make of them.
enum : int32_t {
  kPcdSamplesRgb = 1,   // 3 samples a pixel: red, green, blue
  kPcdSamplesGrey = 2,  // 1 sample a pixel: the grey of Y alone
};
// PcdRender16.highlights takes the kPcdHighlights* codes and this one, which
// only 16-bit samples can hold: the whole stored range, linear, with the
// neutral top (1.3584 * 255) at 65535, so that a neutral pixel of luma Y is
// 257 Y. Not a choice of PcdOptions.
enum : int32_t {
  kPcdHighlightsNone = 0x100,
};
// What pcdRender16 renders: each channel at 16-bit precision, 65535 for
// 255 of the 8-bit output. Clip and the shoulders are the 8-bit renderings
// before their rounding: reduced to 8 bits (round(s / 257)) they are within
// a level of the 8-bit output, and the stored levels an 8-bit curve folds
// together stay apart.
struct PcdRender16 {
  uint32_t structBytes;  // in: sizeof(PcdRender16)
  int32_t samples;       // in: kPcdSamples*
  int32_t highlights;    // in: a kPcdHighlights* code (not kPcdFromEnvironment)
  // auto: the file's robust peak, PcdHighlights.peak16 of pcdReadHighlights
  // (0-5542), which chooses its shoulder as at 8 bits; the other renderings
  // ignore it.
  int32_t peak16;
};
static_assert(sizeof(PcdRender16) == 16, "PcdRender16 layout");
static_assert(offsetof(PcdRender16, peak16) == 12, "PcdRender16 layout");

// Why the last refused call of the calling thread was refused: the same
// words the trace writes for it (see the library's PCDLIB_TRACE), whether
// or not a trace file is named. Every refusal of the ten operations and of
// the exports here counts, a handle that is not open included; a call that
// succeeds leaves the record as it was. `refusals` tells one refusal from
// the next: a host that notes it before a call knows afterwards whether the
// record is about that call.
struct PcdRefusal {
  uint32_t structBytes;  // in: sizeof(PcdRefusal)
  uint32_t refusals;     // refusals on this thread so far; 0: none, all else zero
  PcdStatus status;      // what the refused call returned
  uint32_t hasOffset;    // 1 when the reason is about byte `offset` of the file
  uint32_t offsetLow;    // the byte, low and high 32 bits
  uint32_t offsetHigh;
  char operation[24];   // "open", "select resolution", "read band", ...
  char statusName[16];  // "NotAnImagePac", "Truncated", "Corrupt", "NotHeld", ...
  // The reason, e.g. "the file ends before its Base image does (byte
  // 786432)" or "no PCD_IPI signature"; NUL-terminated, cut to fit.
  char reason[192];
};
static_assert(sizeof(PcdRefusal) == 24 + 24 + 16 + 192, "PcdRefusal layout");
static_assert(offsetof(PcdRefusal, operation) == 24, "PcdRefusal layout");
static_assert(offsetof(PcdRefusal, reason) == 64, "PcdRefusal layout");

// What the library holds for its callers right now, for balance checks (a
// host's tests, a hunt for a leak). The counts cover the whole process.
struct PcdCounts {
  uint32_t structBytes;   // in: sizeof(PcdCounts)
  int32_t openFiles;      // opened and not yet closed
  int32_t wholeImages;    // decoded whole images not yet released
  int32_t threadRecords;  // what is kept per thread (damage report, options,
                          // last refusal): one record per thread that has
                          // stored any of it and not yet ended
};
static_assert(sizeof(PcdCounts) == 16, "PcdCounts layout");

// 64Base: the Image Pac Extension of an Image Pac, found beside it as a
// disc lays it out (PHOTO_CD/IMAGES/IMG0001.PCD and
// PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC with its record files; a tree copied
// with lower-case names too).
// 64Base is the ladder's doubling one step past its top rung.
enum : int32_t {
  kPcd64BaseWidth = PcdRungWidth(kPcdRungCount),    // 6144
  kPcd64BaseHeight = PcdRungHeight(kPcdRungCount),  // 4096
  kPcdExtensionMaxFiles = 10,
  kPcdExtensionMaxLayers = 3,
};

// One layer of the extension (Y, C1, C2): the area its records cover, in
// the plane's own samples (chroma planes are 3072 x 2048), from column
// `columnOffset` (luma columns), `sequenceLength` residuals a record.
struct Pcd64BaseLayer {
  int32_t width;
  int32_t height;
  int32_t columnOffset;
  int32_t sequenceLength;
  int32_t records;  // entries of its pointer table
};
static_assert(sizeof(Pcd64BaseLayer) == 20, "Pcd64BaseLayer layout");

// One file the extension lists.
struct Pcd64BaseFile {
  char name[16];         // as listed, NUL-terminated
  uint32_t listedBytes;  // the size its list entry gives
  uint32_t bytes;        // its size in the folder (0 when it cannot be opened)
  uint32_t present;      // 1 when it can be opened
  uint32_t records;      // pointer entries that name it
};
static_assert(sizeof(Pcd64BaseFile) == 32, "Pcd64BaseFile layout");

// What an Image Pac's extension holds, looked at without decoding it.
struct Pcd64BaseInfo {
  uint32_t structBytes;  // in: sizeof(Pcd64BaseInfo)
  // 1 when pcdOpen64Base reads the file at 64Base: the descriptor holds
  // together and the Image Pac holds 16Base to build it on. Damage in the
  // record files (below) still leaves it held, its rows predicted there.
  uint32_t held;
  int32_t width;        // 6144 when held, else 0 (stored, landscape)
  int32_t height;       // 4096 when held, else 0
  int32_t orientation;  // the code that turns the picture upright
  int32_t layers;       // 1 (luma only) or 3; 0 when no descriptor was parsed
  int32_t fileCount;    // files listed
  // Found by checking the pointer tables against the files, as the damage
  // report counts them.
  int32_t pointersPastFile;
  uint32_t filesMissing;
  uint32_t filesCut;
  uint32_t descriptorBytes;  // INFO.IC's size, 0 when none was opened
  Pcd64BaseLayer layer[kPcdExtensionMaxLayers];
  Pcd64BaseFile file[kPcdExtensionMaxFiles];
  // INFO.IC's path as opened, or the first one looked for.
  char descriptor[260];
  // Why there is no 64Base, in words ("no 64Base: ... cannot be opened");
  // "" when held.
  char problem[160];
};
static_assert(offsetof(Pcd64BaseInfo, layer) == 44, "Pcd64BaseInfo layout");
static_assert(offsetof(Pcd64BaseInfo, file) == 104, "Pcd64BaseInfo layout");
static_assert(offsetof(Pcd64BaseInfo, descriptor) == 424, "Pcd64BaseInfo layout");
static_assert(sizeof(Pcd64BaseInfo) == 844, "Pcd64BaseInfo layout");

// What pcdOpen64Base tells of the picture it opened.
struct Pcd64BasePicture {
  uint32_t structBytes;  // in: sizeof(Pcd64BasePicture)
  int32_t width;         // 6144 (stored, landscape)
  int32_t height;        // 4096
  int32_t orientation;   // the code that turns the picture upright
  int32_t format;        // data format code of the rows (PCD_FORMAT_*)
  int32_t bytesPerPixel;
};
static_assert(sizeof(Pcd64BasePicture) == 24, "Pcd64BasePicture layout");
// What a highlight rendering does with one file's highlights. Levels are in
// sixteenths of an output level of the plain conversion before it is
// clipped, where the stored range reaches 1.3584 x 255 = 346.4 for grey
// (5542 sixteenths): a pixel's largest channel m is rendered unchanged
// below `knee16`, bent onto the shoulder from there, and brought to 255 at
// `white16` (every pixel brighter is scaled so that its largest channel is
// 255). Without a shoulder (clip, and auto for a file whose highlights do
// not pass white) everything from 255 up is flat white.
struct PcdHighlights {
  uint32_t structBytes;  // in: sizeof(PcdHighlights)
  int32_t highlights;    // the rendering the facts are for: kPcdHighlights*
  uint32_t shoulder;     // 1: a shoulder; 0: clipped flat at 255
  int32_t knee16;        // where the shoulder starts; 0 without one
  int32_t white16;       // the largest channel brought to 255
  // The file's robust peak, measured on its Base image whatever the
  // rendering: the 99.9th percentile over its 2 x 2 blocks of each block's
  // least largest channel, taken as the least over the 3 x 3 blocks around
  // it (about 6 x 6 pixels), at most 5542; auto bends
  // a file whose peak passes 255 (4087 sixteenths) so that it reaches 255
  // there. And the neutral luma Y (0-255) whose level is nearest to it.
  int32_t peak16;
  int32_t peakLuma;
};
static_assert(sizeof(PcdHighlights) == 28, "PcdHighlights layout");
static_assert(offsetof(PcdHighlights, peak16) == 20, "PcdHighlights layout");

// A file's bytes as the host holds them, for a file the library is to read
// without opening it by name: an Image Pac inside a disc image, say. The
// library calls `readAt` only from the thread that opened the file, and
// only while the file is open.
typedef uint32_t(FLT_CDECL* PcdReadAtFn)(void* context, uint32_t offsetLow, uint32_t offsetHigh,
                                         void* out, uint32_t bytes);
struct PcdByteSource {
  uint32_t structBytes;  // in: sizeof(PcdByteSource)
  uint32_t sizeLow;      // the file's size in bytes, low and high 32 bits
  uint32_t sizeHigh;
  void* context;  // handed back to readAt
  // Copies up to `bytes` bytes of the file from `offset` (low and high 32
  // bits) into `out`; returns how many it copied, fewer only at the end of
  // the file or when reading failed.
  PcdReadAtFn readAt;
};
static_assert(sizeof(void*) != 4 || sizeof(PcdByteSource) == 20, "PcdByteSource layout");
static_assert(sizeof(void*) != 4 || offsetof(PcdByteSource, readAt) == 16, "PcdByteSource layout");

// The longest file name a source is set for, with its terminating NUL.
constexpr uint32_t kPcdSourceNameBytes = 1024;

// An overview pack (a disc's PHOTO_CD/OVERVIEW.PCD), which holds a 192 x
// 128 thumbnail of each image of the disc, each with a rotation of its own;
// thumbnail n is image n + 1's (IMG0001.PCD's is thumbnail 0).
struct PcdOverview {
  uint32_t structBytes;  // in: sizeof(PcdOverview)
  int32_t stated;        // the thumbnail count its header gives
  int32_t thumbnails;    // those it holds whole: thumbnails 0 to thumbnails - 1
  int32_t width;         // a thumbnail as stored: 192
  int32_t height;        // 128
};
static_assert(sizeof(PcdOverview) == 20, "PcdOverview layout");
static_assert(offsetof(PcdOverview, thumbnails) == 8, "PcdOverview layout");

// What pcdReadThumbnail delivered.
struct PcdThumbnail {
  uint32_t structBytes;  // in: sizeof(PcdThumbnail)
  int32_t width;         // upright: 192 x 128, or 128 x 192 for a portrait
  int32_t height;
  int32_t orientation;  // the code (0, 4, 5, 7) that turned it upright
  int32_t format;       // data format code of the rows (PCD_FORMAT_*)
  int32_t bytesPerPixel;
};
static_assert(sizeof(PcdThumbnail) == 24, "PcdThumbnail layout");
static_assert(offsetof(PcdThumbnail, orientation) == 12, "PcdThumbnail layout");

// The longest side of a thumbnail: room for kPcdThumbnailSide rows of
// kPcdThumbnailSide pixels holds any of them.
constexpr int32_t kPcdThumbnailSide = 192;

// The files of an Image Pac's extension as the host holds them, for an
// Image Pac whose extension the library is to read without opening files
// by name: one inside a disc image, say. The library asks `open` for the
// very paths it would open on disk for the Image Pac's name (the
// extension's INFO.IC, <root>/IPE/<stem>/64BASE/INFO.IC, in the letter
// cases it tries, and the files INFO.IC lists, in that folder), and the
// host answers from wherever it holds them. The library calls `open`,
// `close` and the files' readAt only from the thread that opened the Image
// Pac, and only while it is open.
//
// `open` fills `*file` (its structBytes set to sizeof(PcdByteSource), the
// rest zero, when it is called) and returns 1 for a file it holds, 0 for
// none. Each file it opened goes back to `close` (with its context) once,
// when the library is done with it, also when the record it filled is one
// the library cannot use (then the file counts as missing); `close` may be
// null when the host has nothing to release.
typedef uint32_t(FLT_CDECL* PcdOpenFileFn)(void* context, const char* path, PcdByteSource* file);
typedef void(FLT_CDECL* PcdCloseFileFn)(void* context, void* fileContext);
struct PcdExtensionSource {
  uint32_t structBytes;  // in: sizeof(PcdExtensionSource)
  void* context;         // handed back to open and close
  PcdOpenFileFn open;
  PcdCloseFileFn close;
};
static_assert(sizeof(void*) != 4 || sizeof(PcdExtensionSource) == 16, "PcdExtensionSource layout");
static_assert(sizeof(void*) != 4 || offsetof(PcdExtensionSource, close) == 12,
              "PcdExtensionSource layout");

extern "C" {
// Fills `report` for the calling thread, in full or in one of its earlier
// forms (structBytes kPcdDamageReportFirstBytes or
// kPcdDamageReportWordlessBytes). Refused for a null record or any other
// size short of the full one.
typedef PcdStatus(FLT_CDECL* PcdGetDamageReportFn)(PcdDamageReport* report);
PcdStatus FLT_CDECL pcdGetDamageReport(PcdDamageReport* report);

// Reads the Image Pack Information of `fileName`. Refused, with nothing
// written, when the file cannot be opened or is no Image Pac, or for a null
// or short record.
typedef PcdStatus(FLT_CDECL* PcdReadMetadataFn)(const char* fileName, PcdMetadata* metadata);
PcdStatus FLT_CDECL pcdReadMetadata(const char* fileName, PcdMetadata* metadata);

// Makes `options` the calling thread's for the files it opens from now on;
// a null `options` clears them (every field from the environment again),
// and never fails. The record has one form, this one. Refused, with the
// thread's options as they were, for a value that is not listed above, a
// record shorter than this one or of more than 4096 bytes, bytes past the
// fields this library knows that are not all zero (a choice it cannot
// make), or no memory for the thread's record.
typedef PcdStatus(FLT_CDECL* PcdSetThreadOptionsFn)(const PcdOptions* options);
PcdStatus FLT_CDECL pcdSetThreadOptions(const PcdOptions* options);

// Fills `refusal` with the calling thread's last refusal. Refused, with
// nothing written, for a null or short record, and when the thread's record
// could not be kept (no memory).
typedef PcdStatus(FLT_CDECL* PcdGetLastRefusalFn)(PcdRefusal* refusal);
PcdStatus FLT_CDECL pcdGetLastRefusal(PcdRefusal* refusal);

// Fills `counts`. Refused for a null or short record.
typedef PcdStatus(FLT_CDECL* PcdGetCountsFn)(PcdCounts* counts);
PcdStatus FLT_CDECL pcdGetCounts(PcdCounts* counts);

// Looks for the extension of the Image Pac `fileName`, reads its
// descriptor and checks its files, decoding nothing. Fills `info` whether
// or not there is a 64Base (`held`, `problem`); refused, with nothing
// written, for a null or short record or a file that is no Image Pac.
typedef PcdStatus(FLT_CDECL* PcdDescribe64BaseFn)(const char* fileName, Pcd64BaseInfo* info);
PcdStatus FLT_CDECL pcdDescribe64Base(const char* fileName, Pcd64BaseInfo* info);

// Opens the Image Pac `fileName` at 64Base, with the output format and
// highlight rendering of an ordinary open, and describes the picture in
// `picture`. Refused (no handle made) when there is no 64Base:
// pcdDescribe64Base then says why. The handle is for the two calls below
// only.
typedef PcdStatus(FLT_CDECL* PcdOpen64BaseFn)(const char* fileName, PcdHandle* handle,
                                              Pcd64BasePicture* picture);
PcdStatus FLT_CDECL pcdOpen64Base(const char* fileName, PcdHandle* handle,
                                  Pcd64BasePicture* picture);

// Rows top (inclusive) to bottom (exclusive) of the picture turned by
// `orientation` (0, 4, 5, 7 as the ten operations take them), top row
// first: row y at buffer + (y - top) * stride, each of width x
// bytesPerPixel bytes, in the caller's memory. Orientation 0 takes any
// band, and bands asked for top to bottom read the files once, holding a
// few rows; a turned picture is read whole only (top 0, bottom its
// height, 6144 for codes 4 and 7). Damage is no refusal: the rows it
// touches keep their prediction and the damage report says so.
typedef PcdStatus(FLT_CDECL* PcdRead64BaseFn)(PcdHandle handle, int32_t orientation, int32_t top,
                                              int32_t bottom, uint8_t* buffer, int32_t stride);
PcdStatus FLT_CDECL pcdRead64Base(PcdHandle handle, int32_t orientation, int32_t top,
                                  int32_t bottom, uint8_t* buffer, int32_t stride);

// Closes a handle of pcdOpen64Base; what the file needed repairing becomes
// the calling thread's damage report, as when the ten operations close.
typedef PcdStatus(FLT_CDECL* PcdClose64BaseFn)(PcdHandle handle);
PcdStatus FLT_CDECL pcdClose64Base(PcdHandle handle);
// Measures the highlights of `fileName` on its Base image and fills `facts`
// with what rendering `highlights` does with them: a kPcdHighlights* code,
// or kPcdFromEnvironment for the rendering a file the calling thread opens
// now gets (its options, else PCDLIB_HIGHLIGHTS). Every resolution of the
// file is rendered with the same curve. Refused, with nothing written, when
// the file cannot be opened or is no Image Pac, for an unknown code, or for
// a null or short record.
typedef PcdStatus(FLT_CDECL* PcdReadHighlightsFn)(const char* fileName, int32_t highlights,
                                                  PcdHighlights* facts);
PcdStatus FLT_CDECL pcdReadHighlights(const char* fileName, int32_t highlights,
                                      PcdHighlights* facts);

// Sets what the calling thread's next open reads: the next pcdOpen,
// pcdOpen64Base, pcdDescribe64Base, pcdReadMetadata or pcdReadHighlights of
// this thread reads `source` instead when the name it is given is
// `fileName` byte for byte, and the file of that name when it is another;
// either way, and whether the call succeeds or is refused, the thread's
// source is gone after it (so a host wanting a source for several calls
// sets it before each, and a source never outlives the call it was meant
// for). A file opened from a source reads it until the file is
// closed; the host keeps `context` valid until then, or, when no open took
// the source, until it clears it: a null `source` clears the thread's
// source, and never fails. Refused, with the thread's source cleared, for a
// null or empty name, a name of kPcdSourceNameBytes bytes or more, a short
// record, a null readAt, or no memory for the thread's record. A thread
// keeps one source at most: a second call replaces the first.
typedef PcdStatus(FLT_CDECL* PcdSetNextSourceFn)(const char* fileName, const PcdByteSource* source);
PcdStatus FLT_CDECL pcdSetNextSource(const char* fileName, const PcdByteSource* source);

// Reads the header of the overview pack `fileName` into `overview`.
// Refused, with nothing written, when the file cannot be opened or is no
// overview pack, or for a null or short record.
typedef PcdStatus(FLT_CDECL* PcdDescribeOverviewFn)(const char* fileName, PcdOverview* overview);
PcdStatus FLT_CDECL pcdDescribeOverview(const char* fileName, PcdOverview* overview);

// Thumbnail `index` of the overview pack `fileName`, or (index 0) the
// Base/16 image (192 x 128) of the Image Pac `fileName`, turned upright
// (by its own rotation byte, or the Image Pac's), in the output format and
// highlight rendering of an open on this thread (auto measures the
// thumbnail itself, and an Image Pac's Base image as an open does): row y
// at buffer + y * stride, top row first, in the caller's `bufferBytes`
// bytes; `thumbnail` says what was delivered. What an Image Pac's read
// needed repairing becomes the thread's damage report, as when a file
// closes. Refused, with `thumbnail` as it was, for a null or short
// record, a file that cannot be opened or is neither, an index the file
// does not hold whole (NotHeld), a null buffer, a stride below a row's
// bytes or a buffer too small for the rows.
typedef PcdStatus(FLT_CDECL* PcdReadThumbnailFn)(const char* fileName, int32_t index,
                                                 PcdThumbnail* thumbnail, uint8_t* buffer,
                                                 int32_t stride, uint32_t bufferBytes);
PcdStatus FLT_CDECL pcdReadThumbnail(const char* fileName, int32_t index, PcdThumbnail* thumbnail,
                                     uint8_t* buffer, int32_t stride, uint32_t bufferBytes);

// Sets where the calling thread's next open finds the extension of the
// Image Pac `fileName`: the next pcdOpen64Base or pcdDescribe64Base of this
// thread opens the extension's files through `source` when the name it is
// given is `fileName` byte for byte (the Image Pac itself is read as
// pcdSetNextSource says). Used up like a byte source: by any open of this
// thread (pcdOpen, pcdReadMetadata, pcdReadHighlights and the two above),
// whichever name it is given and whether it succeeds or is refused, so it
// never outlives the call it was meant for. The host keeps `context` valid
// until pcdClose64Base of the handle the open made, or until the call
// returns when it made none (pcdDescribe64Base, a refused open), or, when
// no open took it, until it clears it: a null `source` clears the thread's,
// and never fails. Refused, with the thread's cleared, for a null or empty
// name, a name of kPcdSourceNameBytes bytes or more, a short record, a
// null open, or no memory for the thread's record. One at most per thread:
// a second call replaces the first.
typedef PcdStatus(FLT_CDECL* PcdSetNextExtensionFn)(const char* fileName,
                                                    const PcdExtensionSource* source);
PcdStatus FLT_CDECL pcdSetNextExtension(const char* fileName, const PcdExtensionSource* source);

// Renders `pixels` pixels of a ycc24 row (3 bytes each) as 16-bit samples
// (3 or 1 per pixel, as render->samples says) to `out`. Reads nothing but
// its arguments, so any thread may call it at any time. Refused, with
// nothing written, for a null or short record, a code not listed, auto
// without a peak in range, a negative count or a null row or output.
typedef PcdStatus(FLT_CDECL* PcdRender16Fn)(const PcdRender16* render, const uint8_t* ycc,
                                            int32_t pixels, uint16_t* out);
PcdStatus FLT_CDECL pcdRender16(const PcdRender16* render, const uint8_t* ycc, int32_t pixels,
                                uint16_t* out);
}

// The names hosts look the exports up by.
constexpr char kPcdGetDamageReportName[] = "pcdGetDamageReport";
constexpr char kPcdReadMetadataName[] = "pcdReadMetadata";
constexpr char kPcdSetThreadOptionsName[] = "pcdSetThreadOptions";
constexpr char kPcdGetLastRefusalName[] = "pcdGetLastRefusal";
constexpr char kPcdGetCountsName[] = "pcdGetCounts";
constexpr char kPcdDescribe64BaseName[] = "pcdDescribe64Base";
constexpr char kPcdOpen64BaseName[] = "pcdOpen64Base";
constexpr char kPcdRead64BaseName[] = "pcdRead64Base";
constexpr char kPcdClose64BaseName[] = "pcdClose64Base";
constexpr char kPcdReadHighlightsName[] = "pcdReadHighlights";
constexpr char kPcdSetNextSourceName[] = "pcdSetNextSource";
constexpr char kPcdSetNextExtensionName[] = "pcdSetNextExtension";
constexpr char kPcdRender16Name[] = "pcdRender16";
constexpr char kPcdDescribeOverviewName[] = "pcdDescribeOverview";
constexpr char kPcdReadThumbnailName[] = "pcdReadThumbnail";

#endif  // PCDLIB_PCDLIB_H_
