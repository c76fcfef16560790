// A Photo CD as people keep it, opened for reading: a copied folder tree, or
// a disc image of any kind image.h knows, with every session's files.
//
// On a disc that was added to in several sessions, each session wrote a new
// volume descriptor set 16 sectors into itself, whose directories list the
// files of every session so far, at addresses counted from the start of the
// disc. So the last session is the one to read. Sessions are found one
// after the other: where a track or a run of the image begins, and where the
// session before ends (its start plus its volume space size, with or
// without the gap a recorder leaves between sessions); the first place
// after a session that holds a volume whose root directory is where its
// descriptor says is the next session.
//
// A Disc is read-only once opened: any number of threads may list it and
// open its files at once; each opened file reads on its own.
#ifndef DISCREAD_DISC_H_
#define DISCREAD_DISC_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discread/byte_source.h"
#include "discread/file_system.h"
#include "discread/image.h"
#include "discread/iso9660.h"
#include "discread/refusal.h"

namespace discread {

struct DiscSession {
  int number = 0;      // 1, 2, ...
  uint32_t start = 0;  // its first sector
  std::string volumeName;
  std::string created;  // "YYYY-MM-DD HH:MM:SS" or ""
};

struct DiscFile {
  // Its path on the disc, components joined by '/', without version (";1");
  // in a folder tree, its path below the folder.
  std::string path;
  uint64_t size = 0;
  int session = 0;  // the session that added it; 0 in a folder tree
  std::vector<Extent> extents;
  std::string hostPath;  // in a folder tree: the file itself
};

class Disc {
 public:
  DiscKind Kind() const { return kind_; }
  // What the disc is called: its volume name, else the image's (or the
  // folder's) name without extension.
  const std::string& Name() const { return name_; }
  // The image's sector layouts in words ("" for a folder tree).
  const std::string& Layout() const { return layout_; }
  // The files the image is read from: the image, or a cue sheet's files
  // (none for a folder tree, whose files are each a DiscFile's hostPath).
  std::vector<std::string> ImageFiles() const;
  const std::vector<DiscSession>& Sessions() const { return sessions_; }
  // Every file, in the order the disc lists them.
  const std::vector<DiscFile>& Files() const { return files_; }
  // What could not be read: a file or folder of the disc, a damaged
  // session, the end of a cut image.
  const std::vector<Refusal>& Refused() const { return refused_; }

  // The file at `path`, compared without regard to letter case and without
  // versions; '\' counts as '/'. Null when there is none.
  const DiscFile* Find(const std::string& path) const;

  // Opens `file` (one of Files()) for reading. Null, with `error`, when the
  // image's files cannot be opened again.
  std::unique_ptr<ByteSource> Open(const DiscFile& file, std::string* error) const;

 private:
  friend std::unique_ptr<Disc> OpenDisc(FileSystem* files, const std::string& path,
                                        Refusal* refusal);

  FileSystem* fileSystem_ = nullptr;
  DiscKind kind_ = DiscKind::kFolder;
  std::string name_;
  std::string layout_;
  std::shared_ptr<const SectorMap> map_;
  std::vector<DiscSession> sessions_;
  std::vector<DiscFile> files_;
  std::vector<Refusal> refused_;
  std::map<std::string, size_t> byPath_;
};

// What a folder tree of a disc at `path` is called: the folder's name, or,
// for a disc's own PHOTO_CD folder, the name of the folder holding it.
std::string FolderDiscName(const std::string& path);

// Opens the folder tree or the image at `path`. Null, with `refusal`
// saying what and where, when it is neither or cannot be read at all.
// `files` must outlive the Disc.
std::unique_ptr<Disc> OpenDisc(FileSystem* files, const std::string& path, Refusal* refusal);

}  // namespace discread

#endif  // DISCREAD_DISC_H_
