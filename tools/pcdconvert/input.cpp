/*
 * Gives the rest of the program one way to read a Photo CD image, whether it is a file of its own
 * or a member of a disc. The Windows file calls sit behind the disc reader's file system
 * interface, and one shared instance serves both disc opening and the signature checks. An Input
 * only says which image is meant; an OpenedInput makes it readable under a name the filter module
 * accepts. Open must succeed before a Lend is made, and the Lend registers the disc callbacks for
 * as long as it lives.
 */
#include "input.h"

#include <stdio.h>
#include <string.h>

#include <windows.h>

#include "console.h"
#include "file_names.h"

namespace pcdconvert {
namespace {

// A file read through the wide file functions, at any offset.
class WideFile : public discread::ByteSource {
 public:
  // Takes over the handle, which the destructor closes; copying is deleted so that it is closed
  // once. The size is fixed here, so later growth of the file is not seen.
  WideFile(HANDLE handle, uint64_t size, std::string name)
      : handle_(handle), size_(size), name_(std::move(name)) {}
  ~WideFile() override { CloseHandle(handle_); }
  WideFile(const WideFile&) = delete;
  WideFile& operator=(const WideFile&) = delete;

  uint64_t Size() const override { return size_; }
  std::string Problem() const override { return problem_; }

  // Returns the bytes read, which may be fewer than asked. Stopping at the known size is no
  // problem and leaves Problem() empty; a failed read or a file that has shrunk sets it, and the
  // bytes already read still count.
  size_t ReadAt(uint64_t offset, void* out, size_t n) override {
    problem_.clear();
    if (offset >= size_) return 0;
    // The subtraction cannot wrap, since offset is below size_ here; offset + n could.
    if (n > size_ - offset) n = static_cast<size_t>(size_ - offset);
    size_t done = 0;
    while (done < n) {
      const uint64_t at = offset + done;
      // The offset travels with each call, so no read depends on where an earlier one left the
      // file pointer.
      OVERLAPPED place = {};
      place.Offset = static_cast<DWORD>(at);
      place.OffsetHigh = static_cast<DWORD>(at >> 32);
      // ReadFile counts in 32 bits, so larger requests go in pieces of at most 1 GiB: 2.5 GiB
      // takes three passes when each is filled.
      const DWORD ask = static_cast<DWORD>(n - done > (1u << 30) ? (1u << 30) : n - done);
      DWORD got = 0;
      if (!ReadFile(handle_, static_cast<uint8_t*>(out) + done, ask, &got, &place)) {
        problem_ = name_ + ": " + SystemErrorText(GetLastError());
        break;
      }
      // Without this stop, a read that succeeds with no bytes would repeat forever.
      if (got == 0) {
        problem_ = name_ + ": ends at byte " + std::to_string(at) + " (it was cut while read)";
        break;
      }
      done += got;
    }
    return done;
  }

 private:
  HANDLE handle_;
  uint64_t size_;
  std::string name_;
  std::string problem_;
};

class Wide : public discread::FileSystem {
 public:
  std::unique_ptr<discread::ByteSource> Open(const std::string& path, std::string* error) override {
    // Only a file on a disk: never a device, a pipe or a console, whatever
    // a cue sheet names.
    HANDLE handle =
        CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      *error = path + ": " + SystemErrorText(GetLastError());
      return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // No WideFile owns the handle yet, so it has to be closed by hand.
      CloseHandle(handle);
      *error = path + ": not a regular file";
      return nullptr;
    }
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 5
    // give 4294967301.
    const uint64_t size = uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
    return std::unique_ptr<discread::ByteSource>(new WideFile(handle, size, path));
  }

  // Any failure to get the attributes counts as missing. The size is written for a file only, and
  // may be null when the caller has no use for it.
  discread::PathKind KindOf(const std::string& path, uint64_t* size) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data)) {
      return discread::PathKind::kMissing;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return discread::PathKind::kFolder;
    }
    if (size != nullptr) *size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    return discread::PathKind::kFile;
  }

  // On failure the entries are left as they were; they are cleared only once the folder could be
  // opened.
  bool List(const std::string& path, std::vector<discread::FolderEntry>* entries,
            std::string* error) override {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((WideFromUtf8(path) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      *error = path + ": cannot read the folder: " + SystemErrorText(GetLastError());
      return false;
    }
    entries->clear();
    do {
      const std::wstring name = found.cFileName;
      // In a do-while, continue goes to the condition, so the search still moves on to the next
      // name.
      if (name == L"." || name == L"..") continue;
      discread::FolderEntry entry;
      entry.name = Utf8FromWide(name);
      entry.kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                       ? discread::PathKind::kFolder
                       : discread::PathKind::kFile;
      entry.size = uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow;
      entries->push_back(entry);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
  }

  // The folder's final path, every link on the way followed.
  std::string FolderIdentity(const std::string& path) override {
    std::wstring final;
    // An empty string says that the final path could not be found.
    return FinalPath(WideFromUtf8(path), &final) ? Utf8FromWide(final) : std::string();
  }
};

}  // namespace

discread::FileSystem& WideFiles() {
  static Wide files;
  return files;
}

std::shared_ptr<const OpenedDisc> OpenDisc(const std::wstring& path, discread::Refusal* refusal) {
  std::shared_ptr<OpenedDisc> opened = std::make_shared<OpenedDisc>();
  opened->path = path;
  opened->disc = discread::OpenDisc(&WideFiles(), Utf8FromWide(path), refusal);
  if (!opened->disc) return nullptr;
  return opened;
}

// Goes by content, not by name. The buffer reaches just past the signature at 0x800, and each test
// first checks that enough bytes came: a file of 0x806 bytes can match only at its start.
bool IsPhotoCdFile(const std::wstring& path) {
  std::string error;
  std::unique_ptr<discread::ByteSource> file = WideFiles().Open(Utf8FromWide(path), &error);
  if (!file) return false;
  uint8_t start[0x808] = {};
  const size_t got = file->ReadAt(0, start, sizeof start);
  return (got >= 7 && memcmp(start, "PCD_OPA", 7) == 0) ||
         (got >= 8 && memcmp(start, "PHOTO_CD", 8) == 0) ||
         (got >= 0x807 && memcmp(start + 0x800, "PCD_IPI", 7) == 0);
}

bool IsOverviewFile(const std::wstring& path) {
  std::string error;
  std::unique_ptr<discread::ByteSource> file = WideFiles().Open(Utf8FromWide(path), &error);
  uint8_t start[7] = {};
  return file && file->ReadAt(0, start, sizeof start) == sizeof start &&
         memcmp(start, "PCD_OPA", 7) == 0;
}

bool NamedLikeDiscImage(const std::wstring& path) {
  const std::string extension = ExtensionOf(path);
  for (const char* known : {"iso", "bin", "img", "cue", "ccd", "mdf", "raw"}) {
    if (extension == known) return true;
  }
  return false;
}

// Pads to four digits but does not cut: 7 gives IMG0007 and 12345 gives IMG12345. Any 32-bit
// number fits the buffer.
std::string ImageName(int32_t number) {
  char name[16];
  snprintf(name, sizeof name, "IMG%04d", static_cast<int>(number));
  return name;
}

// A negative thumbnail means none is chosen. The index counts from 0 but is shown from 1, so
// thumbnail 0 reads "thumbnail 1", matching the IMG0001 of BaseName and Stem.
std::string Input::Name() const {
  const std::string of = InDisc() ? Utf8FromWide(file) + ": " + member->path : Utf8FromWide(file);
  return thumbnail >= 0 ? of + ": thumbnail " + std::to_string(thumbnail + 1) : of;
}

std::wstring Input::BaseName() const {
  if (thumbnail >= 0) return WideFromUtf8(ImageName(thumbnail + 1));
  if (!InDisc()) return pcdconvert::BaseName(file);
  return WideFromUtf8(discread::LastComponent(member->path));
}

std::wstring Input::Stem() const {
  if (thumbnail >= 0) return WideFromUtf8(ImageName(thumbnail + 1));
  if (!InDisc()) return StemOf(file);
  return WideFromUtf8(discread::StemOf(member->path));
}

Input FileInput(const std::wstring& path) {
  Input input;
  input.file = path;
  return input;
}

Input DiscInput(std::shared_ptr<const OpenedDisc> disc, const discread::DiscFile* member) {
  Input input;
  // Copied before disc is moved from below, after which it is null.
  input.file = disc->path;
  input.member = member;
  input.disc = std::move(disc);
  return input;
}

// Tells whether writing to output would overwrite what is being read. For a disc that means the
// operand itself, the member's own file where it has one, and each file the disc image is made of.
bool IsInputFile(const Input& input, const std::wstring& output) {
  if (!input.InDisc() || SameFile(input.file, output)) return SameFile(input.file, output);
  // A disc's folder: the member is a file of its own.
  if (input.member != nullptr && !input.member->hostPath.empty() &&
      SameFile(WideFromUtf8(input.member->hostPath), output)) {
    return true;
  }
  for (const std::string& file : input.disc->disc->ImageFiles()) {
    if (SameFile(WideFromUtf8(file), output)) return true;
  }
  return false;
}

OpenedInput::OpenedInput(const FilterModule& module, const Input& input)
    : module_(module), input_(input) {}

OpenedInput::~OpenedInput() = default;

// For a plain file only the module's name for it is set and bytes_ stays null, which makes Lend do
// nothing. For a disc member the name is made up and bytes_ holds the open member.
bool OpenedInput::Open(std::string* error) {
  if (!input_.InDisc()) return NameForModule(input_.file, &moduleName_, error);
  if (module_.setNextSource == nullptr) {
    *error =
        "the PCDLIB32.dll the module loaded cannot read files inside a disc image (it has no " +
        std::string(kPcdSetNextSourceName) + "); use the one that came with pcdconvert";
    return false;
  }
  // A name no file can have ('|' is no character of a Windows file name),
  // so that an open it was not meant for finds nothing.
  moduleName_ = Utf8FromWide(pcdconvert::BaseName(input_.file)) + "|" + input_.member->path;
  // The name needs room for its closing null. "disc|" is 5 characters and the path is cut to the
  // limit less 6, so the longest result is one below the limit.
  if (moduleName_.size() >= kPcdSourceNameBytes) {
    moduleName_ = input_.member->path;
    moduleName_ = "disc|" + moduleName_.substr(0, kPcdSourceNameBytes - 6);
  }
  // Everything up to and including the first '|': "a.iso|X/IMG0001.PCD" gives "a.iso|". OpenOnDisc
  // and Shown both recognise names on this disc by it.
  discPart_ = moduleName_.substr(0, moduleName_.find('|') + 1);
  bytes_ = input_.disc->disc->Open(*input_.member, error);
  return bytes_ != nullptr;
}

int64_t OpenedInput::Size() const {
  if (!input_.InDisc()) return FileSize(input_.file);
  return static_cast<int64_t>(input_.member->size);
}

uint32_t FLT_CDECL OpenedInput::ReadAt(void* context, uint32_t low, uint32_t high, void* out,
                                       uint32_t bytes) {
  discread::ByteSource* source = static_cast<discread::ByteSource*>(context);
  return static_cast<uint32_t>(source->ReadAt(uint64_t{high} << 32 | low, out, bytes));
}

// Puts the disc's real path in place of the made-up prefix: with D:\a.iso, "a.iso|IMG0001.PCD"
// becomes "D:\a.iso: IMG0001.PCD". Open must have set discPart_ first, because an empty one would
// match without ever moving on.
std::string OpenedInput::Shown(const std::string& words) const {
  if (!input_.InDisc()) return words;
  const std::string disc = Utf8FromWide(input_.file) + ": ";
  std::string shown;
  size_t from = 0;
  for (size_t at; (at = words.find(discPart_, from)) != std::string::npos;
       from = at + discPart_.size()) {
    shown += words.substr(from, at - from) + disc;
  }
  return shown + words.substr(from);
}

void OpenedInput::ShowNamesIn(Pcd64BaseInfo* info) const {
  // Shown returns a new string, so the field is not read while it is overwritten; a longer result
  // is cut to fit.
  snprintf(info->descriptor, sizeof info->descriptor, "%s", Shown(info->descriptor).c_str());
  snprintf(info->problem, sizeof info->problem, "%s", Shown(info->problem).c_str());
}

namespace {

// The source only borrows bytes, so whoever fills it in decides who frees them.
PcdByteSource SourceOf(discread::ByteSource* bytes, PcdReadAtFn readAt) {
  PcdByteSource source;
  source.structBytes = sizeof source;
  const uint64_t size = bytes->Size();
  source.sizeLow = static_cast<uint32_t>(size);
  source.sizeHigh = static_cast<uint32_t>(size >> 32);
  source.context = bytes;
  source.readAt = readAt;
  return source;
}

}  // namespace

// Opens a further file on the same disc when the module asks by name. It returns 0 for a name
// without this disc's prefix, or a file that is not found or cannot be opened. On success the
// released bytes belong to the caller until CloseOnDisc deletes them.
uint32_t FLT_CDECL OpenedInput::OpenOnDisc(void* context, const char* path, PcdByteSource* file) {
  const OpenedInput& input = *static_cast<const OpenedInput*>(context);
  const std::string& disc = input.discPart_;
  if (strncmp(path, disc.c_str(), disc.size()) != 0) return 0;
  const discread::DiscFile* found = input.input_.disc->disc->Find(path + disc.size());
  if (found == nullptr) return 0;
  std::string error;
  std::unique_ptr<discread::ByteSource> bytes = input.input_.disc->disc->Open(*found, &error);
  if (!bytes) return 0;
  *file = SourceOf(bytes.release(), ReadAt);
  return 1;
}

void FLT_CDECL OpenedInput::CloseOnDisc(void*, void* file) {
  delete static_cast<discread::ByteSource*>(file);
}

OpenedInput::Lend::Lend(const OpenedInput& input) : input_(input) {
  if (!input_.bytes_) return;
  const PcdByteSource source = SourceOf(input_.bytes_.get(), ReadAt);
  input_.module_.setNextSource(input_.moduleName_.c_str(), &source);
  if (input_.module_.setNextExtension != nullptr) {
    // The const_cast is there because the context is a plain void pointer; OpenOnDisc turns it
    // back to const and changes nothing.
    const PcdExtensionSource files = {sizeof files, const_cast<OpenedInput*>(&input_), OpenOnDisc,
                                      CloseOnDisc};
    input_.module_.setNextExtension(input_.moduleName_.c_str(), &files);
  }
}

// Withdraws both registrations under the same conditions as the constructor made them, so the
// module is not left with pointers into this input.
OpenedInput::Lend::~Lend() {
  if (!input_.bytes_) return;
  input_.module_.setNextSource(nullptr, nullptr);
  if (input_.module_.setNextExtension != nullptr) input_.module_.setNextExtension(nullptr, nullptr);
}

}  // namespace pcdconvert
