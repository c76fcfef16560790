// Cue sheets: the text beside a raw image that says which files hold the
// disc's tracks and where each track starts. The lines read:
//   FILE "name" BINARY          a file of sectors (names relative to the sheet)
//   TRACK nn MODE2/2352         a track of the file before it, and its layout
//                               (MODE1/2048, MODE1/2352, MODE2/2336,
//                               MODE2/2352, CDI/2352; AUDIO and CDG hold sound)
//   INDEX 00 mm:ss:ff           where its pregap starts in the file
//   INDEX 01 mm:ss:ff           where the track itself starts
//   PREGAP mm:ss:ff             a pregap not held in the file
//   REM SESSION nn              the session the tracks after it belong to
// A sheet with several files restarts the count of sectors in each. Other
// lines (TITLE, PERFORMER, FLAGS, ...) say nothing a reader of data needs.
#ifndef DISCREAD_CUE_SHEET_H_
#define DISCREAD_CUE_SHEET_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "discread/refusal.h"
#include "discread/sectors.h"

namespace discread {

struct CueFile {
  std::string name;  // as the sheet writes it
  std::string type;  // BINARY, MOTOROLA, WAVE, ...: only BINARY holds data
  int line = 0;
};

struct CueTrack {
  int number = 0;
  std::string mode;  // "MODE2/2352", upper case
  int file = 0;      // index into CueSheet::files
  int session = 1;
  int64_t index0 = -1;  // sectors into its file; -1 when not given
  int64_t index1 = -1;
  uint32_t pregap = 0;  // sectors of PREGAP
  int line = 0;
};

struct CueSheet {
  std::vector<CueFile> files;
  std::vector<CueTrack> tracks;
};

// Whether `text` reads as a cue sheet at all (it has a FILE and a TRACK
// line); used to tell a sheet from an image.
bool LooksLikeCueSheet(const std::string& text);

// Parses the sheet named `sheetName` (for messages). False, with
// `refusal`, for a sheet that is malformed or cut short (a track without
// INDEX 01, a FILE without tracks).
bool ParseCueSheet(const std::string& text, const std::string& sheetName, CueSheet* sheet,
                   Refusal* refusal);

// The layout of a data track's mode; false for a sound track (AUDIO, CDG)
// and for a mode not known.
bool LayoutOfMode(const std::string& mode, Layout* layout, bool* known);

}  // namespace discread

#endif  // DISCREAD_CUE_SHEET_H_
