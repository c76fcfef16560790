/*
 * Writes a PNG under a temporary name and gives it the final name at the end. BeginOutput creates
 * the file, WritePng has stb encode the picture with ZlibCompress as its compressor and WriteChunk
 * as its sink, and CommitOutput flushes, closes and renames. The PendingOutput carries the open
 * handle and the temporary name between these steps. After a failed WritePng the temporary file
 * still exists, and AbandonOutput is what removes it.
 */
#include "png_output.h"

#include <stdlib.h>

#include <windows.h>
#include <zlib.h>

#include "filter_module.h"

namespace {

// stb's own deflate is small but slow; zlib does the compressing. The
// result is freed by stb with free(), so it comes from malloc().
unsigned char* ZlibCompress(unsigned char* data, int dataLength, int* outLength, int level) {
  // compressBound gives the worst case, so the buffer suffices even for data that does not shrink;
  // compress2 then replaces length by the size used.
  uLongf length = compressBound(static_cast<uLong>(dataLength));
  unsigned char* out = static_cast<unsigned char*>(malloc(length));
  if (out == nullptr) return nullptr;
  if (compress2(out, &length, data, static_cast<uLong>(dataLength), level) != Z_OK) {
    free(out);
    return nullptr;
  }
  *outLength = static_cast<int>(length);
  return out;
}

}  // namespace

// These macros must stand before the include, since stb reads them while its implementation is
// compiled. The static option keeps its functions private to this source.
#define STBIW_ZLIB_COMPRESS ZlibCompress
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace pcdconvert {
namespace {

// Measured on 3072 x 2048 photographs: level 3 writes files 2-4 % larger
// than zlib's default of 6 in 60 % of the time (1.1 s instead of 1.7 s).
constexpr int kCompressionLevel = 3;

struct WriteState {
  HANDLE file;
  bool failed;
  DWORD error;
};

// stb's callback returns nothing, so a failure travels back to WritePng in the state. WriteFile
// may take fewer bytes than offered; the loop then goes on with the rest.
void WriteChunk(void* context, void* data, int size) {
  WriteState* state = static_cast<WriteState*>(context);
  const char* bytes = static_cast<const char*>(data);
  while (!state->failed && size > 0) {
    DWORD written = 0;
    if (!WriteFile(state->file, bytes, static_cast<DWORD>(size), &written, nullptr) ||
        written == 0) {
      state->failed = true;
      // A write that takes no byte may leave no error code behind.
      state->error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
      return;
    }
    bytes += written;
    size -= static_cast<int>(written);
  }
}

void CloseTemp(PendingOutput* output) {
  if (output->file != nullptr) CloseHandle(static_cast<HANDLE>(output->file));
  // Clearing the handle makes a second call do nothing, as when CommitOutput fails and goes on to
  // AbandonOutput.
  output->file = nullptr;
}

}  // namespace

bool BeginOutput(const std::string& path, PendingOutput* output, std::string* error) {
  *output = PendingOutput();
  // A directory of that name would not stop the temporary file from being created; the conflict
  // would only show at the rename, after all the work.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = "is a directory";
    return false;
  }
  // The process id keeps two conversions to the same name apart.
  const std::string temp = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
  HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = SystemErrorText(GetLastError());
    return false;
  }
  // Filled in only on success, so after a failure AbandonOutput finds nothing to remove.
  output->path = path;
  output->tempPath = temp;
  output->file = file;
  return true;
}

bool WritePng(PendingOutput* output, const uint8_t* pixels, int width, int height, int channels,
              int stride, std::string* error) {
  WriteState state = {static_cast<HANDLE>(output->file), false, 0};
  stbi_write_png_compression_level = kCompressionLevel;
  const int encoded =
      stbi_write_png_to_func(WriteChunk, &state, width, height, channels, pixels, stride);
  // Checked before the encoder's result, because stb reports success even when the callback could
  // not write.
  if (state.failed) {
    *error = SystemErrorText(state.error);
    return false;
  }
  if (encoded == 0) {
    *error = "cannot encode the PNG (out of memory)";
    return false;
  }
  return true;
}

bool CommitOutput(PendingOutput* output, std::string* error) {
  HANDLE file = static_cast<HANDLE>(output->file);
  const bool flushed = FlushFileBuffers(file) != 0;
  // Saved at once, as closing the handle may change the last error.
  const DWORD flushError = GetLastError();
  CloseTemp(output);
  if (!flushed) {
    *error = SystemErrorText(flushError);
    AbandonOutput(output);
    return false;
  }
  // The handle is closed by now; it was opened without sharing, which would block the rename.
  if (!MoveFileExA(output->tempPath.c_str(), output->path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = SystemErrorText(GetLastError());
    AbandonOutput(output);
    return false;
  }
  // The temporary name no longer exists, so a later AbandonOutput must not try to delete it.
  output->tempPath.clear();
  return true;
}

void AbandonOutput(PendingOutput* output) {
  CloseTemp(output);
  if (!output->tempPath.empty()) DeleteFileA(output->tempPath.c_str());
  output->tempPath.clear();
}

}  // namespace pcdconvert
