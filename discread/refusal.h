// What the disc reader refused, and where: a whole disc it cannot read, or
// one file or folder of a disc it can. The reader never truncates: a file it
// cannot give whole is refused, never served in part.
#ifndef DISCREAD_REFUSAL_H_
#define DISCREAD_REFUSAL_H_

#include <string>

namespace discread {

// What a refusal is about, where a disc could be read in part.
enum class Refused {
  kFile,     // one file of the disc ("where" is its path)
  kFolder,   // a folder, and whatever it holds ("where" is its path)
  kSession,  // a session, and the files it added
  kImage,    // the image itself (its end cut short), or the whole disc
};

struct Refusal {
  std::string where;  // "disc.cue line 7", "PHOTO_CD/IMAGES/IMG0003.PCD"
  std::string what;   // "its extent, sectors 1200-1584, runs past the image's end (sector 1300)"
  Refused about = Refused::kImage;

  std::string Text() const { return where.empty() ? what : where + ": " + what; }
};

}  // namespace discread

#endif  // DISCREAD_REFUSAL_H_
