// pcdconvert: a command-line host for the Photo CD filter module. It loads
// pcdfilter.dll, asks it about a file, and converts the file to PNG through
// a bitmap of our imaging kernel, the way an imaging toolkit's filter
// manager drives the module.
//
// Colour order. Our Photo CD library delivers 24-bit rows in the order blue,
// green, red, as device-independent bitmaps hold them. The host enters the
// load with BitmapDesc.colorOrder -1 ("no preference"), so the loader sets
// its default: 1 for images deeper than 8 bits, 0 otherwise. The host then
// reads the code the bitmap ends with: 1 means the row bytes are blue,
// green, red (swapped to red, green, blue for PNG), 0 means they are red,
// green, blue already. 8-bit rows are palette indexes whatever the code.
#include <io.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "filter_module.h"
#include "png_output.h"
#include "tarnkern/tarnkern.h"

namespace pcdconvert {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What our RowCallback returns to stop a load; the module hands it back
// from fltLoad unchanged. Chosen far from every FLT_ code.
constexpr int32_t kStopNoStorage = -1001;  // the kernel gave the bitmap no storage
constexpr int32_t kStopBadRow = -1002;     // a row the bitmap has no place for

// BitmapDesc.colorOrder on entry: neither 0 nor 1, so the loader decides.
constexpr int32_t kColorOrderLoaderDefault = -1;
constexpr int32_t kColorOrderBgr = 1;

// Loads shorter than this show no progress line.
constexpr DWORD kProgressDelayMs = 500;
constexpr DWORD kProgressIntervalMs = 100;

// Where the Photo CD signature of an Image Pac sits.
constexpr DWORD kSignatureOffset = 0x800;
constexpr char kSignature[] = "PCD_IPI";

const char kUsage[] =
    "Usage:\n"
    "  pcdconvert info FILE.pcd\n"
    "  pcdconvert convert FILE.pcd OUT.png [--resolution N]\n"
    "  pcdconvert --help\n";

const char kHelp[] =
    "\n"
    "Reads Photo CD Image Pac files through the filter module pcdfilter.dll,\n"
    "which is loaded from the folder this program is in.\n"
    "\n"
    "Commands:\n"
    "  info      Lists the six resolutions with their sizes, which of them the\n"
    "            file holds, and what the module describes at each held one:\n"
    "            size, bits per pixel and row origin.\n"
    "  convert   Loads the image at one resolution and writes it as PNG:\n"
    "            24-bit images in colour, 8-bit grey images in grey, 8-bit\n"
    "            colour images through their palette. The PNG is written to\n"
    "            a temporary file beside OUT.png and renamed when complete,\n"
    "            so a failure never leaves a partial OUT.png.\n"
    "\n"
    "Options:\n"
    "  --resolution N   0 to 5: 0 is 96 x 64, 1 192 x 128, 2 384 x 256,\n"
    "                   3 768 x 512, 4 1536 x 1024, 5 3072 x 2048 pixels\n"
    "                   (exchanged for upright portraits). Default: the\n"
    "                   largest the file holds.\n"
    "  --kernel-counts  At the end, print to standard error what the imaging\n"
    "                   kernel still has outstanding (blocks, bitmaps,\n"
    "                   palettes). The module keeps one block per thread\n"
    "                   that has called it, so 1 block is expected.\n"
    "  -h, --help       This text.\n"
    "\n"
    "Whether the image is 24-bit colour, 8-bit grey or 8-bit colour is the\n"
    "Photo CD library's setting: its environment variable PCDLIB_OUTPUT,\n"
    "rgb24 (the default), grey8 or palette8.\n"
    "\n"
    "A load that takes more than a moment shows its progress on standard\n"
    "error when that is a terminal.\n"
    "\n"
    "Exit status: 0 on success; 1 on failure, with one line on standard\n"
    "error naming the file, what went wrong and the module's result code;\n"
    "2 for a usage error.\n";

struct Options {
  std::string command;
  std::string input;
  std::string output;
  int32_t resolution = -1;  // -1: the largest the file holds
  bool kernelCounts = false;
};

int UsageError(const std::string& message) {
  fprintf(stderr, "pcdconvert: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

int Failure(const std::string& file, const std::string& message) {
  fprintf(stderr, "%s: %s\n", file.c_str(), message.c_str());
  return kExitFailure;
}

// Parses the command line; returns -1 to go on, else the exit status.
int ParseArguments(int argc, char** argv, Options* options) {
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      printf("%s%s", kUsage, kHelp);
      return kExitSuccess;
    }
    if (arg == "--kernel-counts") {
      options->kernelCounts = true;
    } else if (arg == "--resolution" || arg.rfind("--resolution=", 0) == 0) {
      std::string value;
      if (arg == "--resolution") {
        if (i + 1 >= argc) return UsageError("--resolution needs a value, 0 to 5");
        value = argv[++i];
      } else {
        value = arg.substr(strlen("--resolution="));
      }
      if (value.size() != 1 || value[0] < '0' || value[0] > '5') {
        return UsageError("--resolution must be 0 to 5, not '" + value + "'");
      }
      options->resolution = value[0] - '0';
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.empty()) return UsageError("no command given");
  options->command = operands[0];
  if (options->command == "info") {
    if (operands.size() != 2) return UsageError("info takes one file");
    if (options->resolution >= 0) return UsageError("--resolution belongs to convert");
    options->input = operands[1];
  } else if (options->command == "convert") {
    if (operands.size() != 3) return UsageError("convert takes an input and an output file");
    options->input = operands[1];
    options->output = operands[2];
  } else {
    return UsageError("unknown command '" + options->command + "'");
  }
  return -1;
}

// Why the module may have refused a file, as far as the host can tell.
std::string DiagnoseInput(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "no such file";
    return SystemErrorText(error);
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "is a directory";
  if (data.nFileSizeHigh == 0 && data.nFileSizeLow == 0) return "empty file";

  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SystemErrorText(GetLastError());
  char signature[sizeof kSignature - 1] = {};
  DWORD got = 0;
  const bool read =
      SetFilePointer(file, kSignatureOffset, nullptr, FILE_BEGIN) == kSignatureOffset &&
      ReadFile(file, signature, sizeof signature, &got, nullptr) && got == sizeof signature;
  CloseHandle(file);
  if (!read || memcmp(signature, kSignature, sizeof signature) != 0) {
    return "not a Photo CD Image Pac";
  }
  return "damaged or truncated Image Pac";
}

int32_t RungWidth(int32_t rung) { return kBaseWidth << rung; }
int32_t RungHeight(int32_t rung) { return kBaseHeight << rung; }

const char* RowOriginWords(int32_t rowOrigin) {
  switch (rowOrigin) {
    case ROW_ORIGIN_TOP: return "top row first";
    case ROW_ORIGIN_BOTTOM: return "bottom row first";
    default: return "unknown";
  }
}

std::string Size(int32_t width, int32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// fltGetRes: which rungs the file holds.
int32_t HeldRungs(const FilterModule& module, const std::string& file, int32_t held[kRungCount]) {
  ResRequest request = {};
  request.fileName = file.c_str();
  request.available = held;
  for (int32_t j = 0; j < kRungCount; ++j) held[j] = 0;
  return module.getRes(&request);
}

int32_t Describe(const FilterModule& module, const std::string& file, int32_t rung,
                 ImageInfo* info) {
  InfoRequest request = {};
  request.fileName = file.c_str();
  request.info = info;
  request.resolution = rung;
  *info = ImageInfo();
  return module.info(&request);
}

int Info(const FilterModule& module, const std::string& file) {
  int32_t held[kRungCount];
  const int32_t res = HeldRungs(module, file, held);
  if (res != FLT_SUCCESS) {
    return Failure(file, "cannot read: " + DiagnoseInput(file) + ": " + ResultName(res));
  }
  DimensionPair pairs[kRungCount] = {};
  int32_t count = 0;
  EnumDimRequest enumRequest = {file.c_str(), pairs, &count};
  const int32_t enumResult = module.enumDimensions(&enumRequest);
  if (enumResult != FLT_SUCCESS) {
    return Failure(file, "cannot list the resolutions: " + ResultName(enumResult));
  }

  int32_t heldCount = 0;
  for (int32_t j = 0; j < kRungCount; ++j) heldCount += held[j] ? 1 : 0;
  if (count != heldCount) {
    return Failure(file, "the module lists " + std::to_string(count) + " resolutions but holds " +
                             std::to_string(heldCount));
  }

  printf("%s: Photo CD Image Pac\n", file.c_str());
  printf("  rung  size          held  described by the module\n");
  int status = kExitSuccess;
  int32_t pair = 0;
  for (int32_t j = 0; j < kRungCount; ++j) {
    int32_t width = 0;
    int32_t height = 0;
    std::string line;
    if (held[j]) {
      width = pairs[pair].width;
      height = pairs[pair].height;
      ++pair;
      ImageInfo info;
      const int32_t infoResult = Describe(module, file, j, &info);
      if (infoResult == FLT_SUCCESS) {
        line = Size(info.width, info.height) + ", " + std::to_string(info.bitsPerPixel) +
               " bits per pixel, row origin " + std::to_string(info.rowOrigin) + " (" +
               RowOriginWords(info.rowOrigin) + ")";
      } else {
        line = "refused: " + ResultName(infoResult);
        status = kExitFailure;
      }
    } else {
      DimRequest dimRequest = {&width, &height, static_cast<uint32_t>(j)};
      module.getDimension(&dimRequest);
    }
    printf("  %-4d  %-12s  %-4s  %s\n", j, Size(width, height).c_str(), held[j] ? "yes" : "no",
           line.c_str());
  }
  ImageInfo defaults;
  if (Describe(module, file, -1, &defaults) == FLT_SUCCESS) {
    printf("  without a resolution asked for: %s\n", Size(defaults.width, defaults.height).c_str());
  }
  return status;
}

// What the RowCallback needs besides the bitmap.
struct LoadProgress {
  const char* file;
  int32_t nextRow;
  bool show;
  bool shown;
  DWORD start;
  DWORD last;
};

void ShowProgress(LoadProgress* progress, int32_t rows, int32_t total, bool done) {
  if (!progress->show) return;
  const DWORD now = GetTickCount();
  if (done) {
    if (!progress->shown) return;
  } else if (now - progress->start < kProgressDelayMs ||
             now - progress->last < kProgressIntervalMs) {
    return;
  }
  fprintf(stderr, "\r%s: %d of %d rows%s", progress->file, rows, total, done ? "\n" : "");
  fflush(stderr);
  progress->shown = true;
  progress->last = now;
}

// Places each row in the kernel's storage, which holds the image top row
// first: with row origin 2 the rows arrive bottom row first.
int32_t FLT_CDECL PlaceRow(ImageInfo* /*info*/, BitmapDesc* desc, const uint8_t* row,
                           int32_t /*rowFlags*/, int32_t rowIndex, int32_t rowCount,
                           uint32_t userValue) {
  LoadProgress* progress = reinterpret_cast<LoadProgress*>(static_cast<uintptr_t>(userValue));
  TkBitmap* bitmap = AsTkBitmap(desc);
  if (bitmap->pixels == nullptr) return kStopNoStorage;
  const int32_t rowBytes = bitmap->width * (bitmap->bitsPerPixel / 8);
  if (rowCount != 1 || rowIndex != progress->nextRow || rowIndex >= bitmap->height ||
      rowBytes > bitmap->stride) {
    return kStopBadRow;
  }
  int32_t y;
  switch (bitmap->rowOrigin) {
    case ROW_ORIGIN_TOP: y = rowIndex; break;
    case ROW_ORIGIN_BOTTOM: y = bitmap->height - 1 - rowIndex; break;
    default: return kStopBadRow;
  }
  memcpy(bitmap->pixels + static_cast<size_t>(y) * bitmap->stride, row, rowBytes);
  ++progress->nextRow;
  ShowProgress(progress, progress->nextRow, bitmap->height, false);
  return FLT_SUCCESS;
}

std::string LoadFailure(int32_t result, const std::string& file) {
  switch (result) {
    case FLT_ERR_FILE_OPEN:
      return "cannot open: " + DiagnoseInput(file) + ": " + ResultName(result);
    case FLT_ERR_FILE_READ:
      return "cannot read the pixels: damaged or truncated Image Pac: " + ResultName(result);
    case FLT_ERR_NO_MEMORY: return "out of memory while loading: " + ResultName(result);
    case FLT_ERR_FILE_BPP:
      return "the module cannot deliver the image at its depth: " + ResultName(result);
    case FLT_ERR_BITMAP_BPP: return "the bitmap's depth was refused: " + ResultName(result);
    case kStopNoStorage: return "out of memory: the imaging kernel gave the bitmap no storage";
    case kStopBadRow: return "the module delivered a row out of place";
    default: return "cannot load: " + ResultName(result);
  }
}

// Turns the loaded bitmap into PNG rows: red, green, blue, or grey. 24- and
// 32-bit images and grey 8-bit images are converted in the kernel's storage
// itself; 8-bit colour images go through the palette into `rgb`. Returns the
// channel count and sets `pixels` and `stride`; 0 when the bitmap announces
// a palette that cannot be read.
int PngPixels(TkBitmap* bitmap, std::vector<uint8_t>* rgb, const uint8_t** pixels, int* stride) {
  const int32_t width = bitmap->width;
  const int32_t height = bitmap->height;
  *pixels = bitmap->pixels;
  *stride = bitmap->stride;
  if (bitmap->bitsPerPixel == 24 || bitmap->bitsPerPixel == 32) {
    const int32_t step = bitmap->bitsPerPixel / 8;
    const bool bgr = bitmap->colorOrder == kColorOrderBgr;
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = bitmap->pixels + static_cast<size_t>(y) * bitmap->stride;
      // Writing 3 bytes per pixel never overtakes reading `step` bytes.
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t a = row[x * step], b = row[x * step + 1], c = row[x * step + 2];
        row[x * 3] = bgr ? c : a;
        row[x * 3 + 1] = b;
        row[x * 3 + 2] = bgr ? a : c;
      }
    }
    return 3;
  }

  // An 8-bit image without a palette holds grey levels.
  if (bitmap->colorCount <= 0) return 1;
  uint8_t entries[kTkPaletteEntries * kTkPaletteEntryBytes] = {};
  const int32_t count = TkReadPalette(bitmap->palette, entries);
  if (count == 0) return 0;
  bool grey = true;
  for (int32_t i = 0; i < count && grey; ++i) {
    grey = entries[i * 4] == entries[i * 4 + 1] && entries[i * 4 + 1] == entries[i * 4 + 2];
  }
  if (grey) {
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = bitmap->pixels + static_cast<size_t>(y) * bitmap->stride;
      for (int32_t x = 0; x < width; ++x) row[x] = entries[row[x] * 4];
    }
    return 1;
  }
  rgb->resize(static_cast<size_t>(width) * height * 3);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = bitmap->pixels + static_cast<size_t>(y) * bitmap->stride;
    uint8_t* out = rgb->data() + static_cast<size_t>(y) * width * 3;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* entry = entries + row[x] * 4;  // blue, green, red, 0
      out[x * 3] = entry[2];
      out[x * 3 + 1] = entry[1];
      out[x * 3 + 2] = entry[0];
    }
  }
  *pixels = rgb->data();
  *stride = width * 3;
  return 3;
}

const char* KindWords(int channels, int32_t bitsPerPixel) {
  if (bitsPerPixel == 8) return channels == 1 ? "8-bit grey" : "8-bit colour through its palette";
  return bitsPerPixel == 32 ? "32-bit colour" : "24-bit colour";
}

// Gives back what the kernel made for the bitmap.
void FreeBitmap(TkBitmap* bitmap) {
  TkFreeBitmap(bitmap);
  if (bitmap->colorCount > 0 && bitmap->palette != 0) TkFreePalette(bitmap->palette);
  bitmap->palette = 0;
}

int ConvertLoaded(const std::string& input, const std::string& output, int32_t rung,
                  const ImageInfo& described, TkBitmap* bitmap, PendingOutput* pending) {
  if (bitmap->pixels == nullptr) {
    return Failure(input, "out of memory: the imaging kernel gave the bitmap no storage");
  }
  if (bitmap->width != described.width || bitmap->height != described.height) {
    return Failure(input, "the bitmap measures " + Size(bitmap->width, bitmap->height) +
                              ", the module described " + Size(described.width, described.height));
  }
  std::vector<uint8_t> rgb;
  const uint8_t* pixels = nullptr;
  int stride = 0;
  const int channels = PngPixels(bitmap, &rgb, &pixels, &stride);
  if (channels == 0) return Failure(input, "the imaging kernel made no palette for the image");
  std::string error;
  if (!WritePng(pending, pixels, bitmap->width, bitmap->height, channels, stride, &error) ||
      !CommitOutput(pending, &error)) {
    return Failure(output, "cannot write: " + error);
  }
  printf("%s: %s, %s, resolution %d, from %s\n", output.c_str(),
         Size(bitmap->width, bitmap->height).c_str(), KindWords(channels, bitmap->bitsPerPixel),
         rung, input.c_str());
  return kExitSuccess;
}

int Convert(const FilterModule& module, const Options& options) {
  const std::string& input = options.input;
  int32_t held[kRungCount];
  const int32_t res = HeldRungs(module, input, held);
  if (res != FLT_SUCCESS) {
    return Failure(input, "cannot read: " + DiagnoseInput(input) + ": " + ResultName(res));
  }
  int32_t rung = options.resolution;
  if (rung < 0) {
    for (int32_t j = 0; j < kRungCount; ++j) {
      if (held[j]) rung = j;
    }
    if (rung < 0) return Failure(input, "the module reports no resolution in this file");
  } else if (!held[rung]) {
    std::string list;
    for (int32_t j = 0; j < kRungCount; ++j) {
      if (held[j]) list += (list.empty() ? "" : " ") + std::to_string(j);
    }
    return Failure(input, "resolution " + std::to_string(rung) + " (" +
                              Size(RungWidth(rung), RungHeight(rung)) +
                              ") is not in this file; it holds " + list);
  }

  ImageInfo info;
  const int32_t infoResult = Describe(module, input, rung, &info);
  if (infoResult != FLT_SUCCESS) {
    return Failure(input, "cannot read: " + DiagnoseInput(input) + ": " + ResultName(infoResult));
  }
  const bool sizeOfRung = (info.width == RungWidth(rung) && info.height == RungHeight(rung)) ||
                          (info.width == RungHeight(rung) && info.height == RungWidth(rung));
  if (!sizeOfRung) {
    return Failure(input, "the module describes " + Size(info.width, info.height) +
                              " for resolution " + std::to_string(rung));
  }
  if (info.bitsPerPixel != 8 && info.bitsPerPixel != 24 && info.bitsPerPixel != 32) {
    return Failure(input, "images of " + std::to_string(info.bitsPerPixel) +
                              " bits per pixel cannot be written");
  }

  PendingOutput pending;
  std::string error;
  if (!BeginOutput(options.output, &pending, &error)) {
    return Failure(options.output, "cannot write: " + error);
  }

  TkBitmap bitmap = {};
  bitmap.bitsPerPixel = info.bitsPerPixel;
  bitmap.colorOrder = kColorOrderLoaderDefault;
  LoadProgress progress = {input.c_str(),  0, _isatty(_fileno(stderr)) != 0, false,
                           GetTickCount(), 0};
  LoadRequest request = {};
  request.fileName = input.c_str();
  request.bitmap = AsBitmapDesc(&bitmap);
  request.rowCallback = PlaceRow;
  request.userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&progress));
  request.info = &info;
  const int32_t loadResult = module.load(&request);
  ShowProgress(&progress, progress.nextRow, info.height, true);

  int status;
  if (loadResult != FLT_SUCCESS) {
    status = Failure(input, LoadFailure(loadResult, input));
  } else if (progress.nextRow != info.height) {
    status = Failure(input, "the module delivered " + std::to_string(progress.nextRow) + " of " +
                                std::to_string(info.height) + " rows");
  } else {
    status = ConvertLoaded(input, options.output, rung, info, &bitmap, &pending);
  }
  AbandonOutput(&pending);  // nothing left to remove after a commit
  FreeBitmap(&bitmap);
  return status;
}

int Run(int argc, char** argv) {
  Options options;
  const int parsed = ParseArguments(argc, argv, &options);
  if (parsed >= 0) return parsed;

  FilterModule module;
  std::string error;
  if (!LoadFilterModule(&module, &error)) {
    fprintf(stderr, "pcdconvert: %s\n", error.c_str());
    return kExitFailure;
  }
  const int status =
      options.command == "info" ? Info(module, options.input) : Convert(module, options);
  UnloadFilterModule(&module);
  if (options.kernelCounts) {
    TkCounts counts = {};
    TkGetCounts(&counts);
    fprintf(stderr, "pcdconvert: kernel outstanding: %d blocks, %d bitmaps, %d palettes\n",
            counts.blocks, counts.bitmaps, counts.palettes);
  }
  return status;
}

}  // namespace
}  // namespace pcdconvert

int main(int argc, char** argv) { return pcdconvert::Run(argc, argv); }
