// What convert and info read: an Image Pac (or any Photo CD file) that is a
// file of its own, or one inside a disc image, which the disc reader
// (discread/) finds and the module reads through the library's byte source
// for the next open, so that no copy of it is ever written.
#ifndef PCDCONVERT_INPUT_H_
#define PCDCONVERT_INPUT_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "discread/disc.h"
#include "filter_module.h"

namespace pcdconvert {

// The disc reader's view of files, through the wide file functions: paths in
// UTF-8, '\' or '/' between components.
discread::FileSystem& WideFiles();

// A disc opened for the whole run; read-only, shared by every thread.
struct OpenedDisc {
  std::wstring path;  // as given
  std::unique_ptr<discread::Disc> disc;
};

// Opens `path` as a disc (a folder tree or a disc image). Null, with
// `refusal`, when it is none.
std::shared_ptr<const OpenedDisc> OpenDisc(const std::wstring& path, discread::Refusal* refusal);

// Whether the file at `path` is one of a Photo CD's own files by its
// signature (an Image Pac, an overview, a disc's information file): such a
// file is never taken for a disc image.
bool IsPhotoCdFile(const std::wstring& path);

// Whether the file at `path` is an overview pack by its signature.
bool IsOverviewFile(const std::wstring& path);

// Whether the name of `path` says it is meant as a disc image (.iso, .bin,
// .img, .cue, .ccd, .mdf): only to choose the words when it cannot be read
// as one; what a file is is always found from its bytes.
bool NamedLikeDiscImage(const std::wstring& path);

// An input: `file` alone, or `member` of `disc`.
struct Input {
  std::wstring file;  // the file itself; for a member, the disc as given
  std::shared_ptr<const OpenedDisc> disc;
  const discread::DiscFile* member = nullptr;
  // Of an overview pack: the thumbnail (0 for image 1) converted; -1 for
  // any other file.
  int32_t thumbnail = -1;

  bool InDisc() const { return member != nullptr; }
  // For messages: "IMG0001.PCD" as given, "disc.cue: PHOTO_CD/IMAGES/IMG0001.PCD",
  // or "OVERVIEW.PCD: thumbnail 3" (image 3's).
  std::string Name() const;
  // Its last component ("IMG0001.PCD"), and that without its extension; a
  // thumbnail's are its image's name ("IMG0003").
  std::wstring BaseName() const;
  std::wstring Stem() const;
};

// "IMG0003": the name of image `number` (1 for the first) of a disc.
std::string ImageName(int32_t number);

Input FileInput(const std::wstring& path);
Input DiscInput(std::shared_ptr<const OpenedDisc> disc, const discread::DiscFile* member);

// Whether writing `output` would destroy the input: it is the input file
// itself by any name, or, for a disc member, one of the disc image's files.
bool IsInputFile(const Input& input, const std::wstring& output);

// An input opened for the calling thread's calls into the module: the name
// the module is given for it, and for a disc member its bytes, which the
// library reads through a byte source set before each call (Lend), and the
// files of its extension on the disc, which the library opens through the
// extension source set beside it.
class OpenedInput {
 public:
  OpenedInput(const FilterModule& module, const Input& input);
  ~OpenedInput();
  OpenedInput(const OpenedInput&) = delete;
  OpenedInput& operator=(const OpenedInput&) = delete;

  // Finds the module's name for the input and, for a disc member, opens its
  // bytes. False, with `error` in words, when it cannot be read through the
  // module.
  bool Open(std::string* error);
  const std::string& ModuleName() const { return moduleName_; }
  // The input's size in bytes; -1 when it cannot be had.
  int64_t Size() const;
  // Why the last read of a disc member's bytes fell short ("" when none
  // did, and for a file of its own).
  std::string Problem() const { return bytes_ ? bytes_->Problem() : std::string(); }
  // The library's words with each name it made from ModuleName() (its
  // extension's INFO.IC, say) as messages name a disc's files:
  // "two.cue|PHOTO_CD/IPE/..." as "two.cue: PHOTO_CD/IPE/...".
  std::string Shown(const std::string& words) const;
  // The same for the descriptor's path and the problem of `info`.
  void ShowNamesIn(Pcd64BaseInfo* info) const;

  // While one lives, the calling thread's next open of ModuleName() reads the
  // member's bytes and finds its extension's files on the disc (nothing for
  // a file of its own); it clears the thread's sources when it goes,
  // whether or not the library took them.
  class Lend {
   public:
    explicit Lend(const OpenedInput& input);
    ~Lend();
    Lend(const Lend&) = delete;
    Lend& operator=(const Lend&) = delete;

   private:
    const OpenedInput& input_;
  };

 private:
  static uint32_t FLT_CDECL ReadAt(void* context, uint32_t low, uint32_t high, void* out,
                                   uint32_t bytes);
  // The library's opener of the extension's files: a path it asks is the
  // module name's disc part ("two.cue|") and a path on the disc.
  static uint32_t FLT_CDECL OpenOnDisc(void* context, const char* path, PcdByteSource* file);
  static void FLT_CDECL CloseOnDisc(void* context, void* file);

  const FilterModule& module_;
  const Input& input_;
  std::string moduleName_;
  std::string discPart_;  // of moduleName_, up to and with its '|'
  std::unique_ptr<discread::ByteSource> bytes_;
};

}  // namespace pcdconvert

#endif  // PCDCONVERT_INPUT_H_
