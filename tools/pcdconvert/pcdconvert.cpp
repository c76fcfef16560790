// pcdconvert: converts Photo CD images to common formats, and plays an
// imaging toolkit's filter manager while doing so: every image is read
// through the filter module pcdfilter.dll (LoadFilterModule), which drives
// the Photo CD library; the rows land in bitmaps of our imaging kernel.
//
// The command line is taken as wide characters, so any file name arrives
// as it is; the module is given 8-bit names (file_names.h).
#include <string.h>

#include <windows.h>

#include <algorithm>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "console.h"
#include "contact.h"
#include "convert.h"
#include "file_names.h"
#include "filter_module.h"
#include "image_pac.h"
#include "imagewrite/formats.h"
#include "imagewrite/work_pool.h"
#include "info.h"
#include "output_file.h"
#include "progress.h"
#include "tarnkern/tarnkern.h"

namespace pcdconvert {
namespace {

// Turns one command line into one run and one exit status. wmain hands the wide arguments to Run,
// where ParseArguments fills an Options and refuses what the words alone show to be wrong; Run
// then refuses what the named files or the output format rule out. Once those checks are passed it
// loads the filter module, tries the library options, and hands over to Info, Contact, ConvertAll
// or ConvertFile. That order lets --help and usage errors be answered without the module. A status
// of -1 inside the parsing means "go on"; 0 and above is what the process ends with.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Kept apart from failure so that a script can tell "converted, but with rebuilt rows" from "not
// converted". Status 130 has no constant here because EndRunOnInterrupt ends the process itself,
// without coming back through Run.
constexpr int kExitDamaged = 3;
// Caps only the number DefaultJobs works out from the processors; --jobs may go beyond it, up to
// kMaxJobs.
constexpr int kMaxDefaultJobs = 8;
constexpr int kMaxJobs = 64;

// The lines of help beside a column of `indent` characters: `text` wrapped
// at spaces to lines of at most kHelpWidth characters, `head` in front of
// the first line.
constexpr size_t kHelpWidth = 79;

// Fills lines greedily, with `column` holding the width of the line so far. `head` must fit in
// `indent` characters: resize pads a shorter one with spaces and would cut a longer one off. "
// --resolution N" has 16 characters, so at indent 20 it gets 4 spaces and the text starts right
// after them.
std::string Column(const std::string& head, size_t indent, const std::string& text) {
  std::string out = head;
  out.resize(indent, ' ');
  size_t column = indent;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // The 1 is the space that would go before the word. At column 68 a word of 10 characters still
    // fits (68 + 1 + 10 = 79); at column 69 it moves to the next line. The first test keeps a word
    // too long for any line from leaving an empty line before it: it stands alone, unbroken and
    // over the width.
    if (column > indent && column + 1 + word.size() > kHelpWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    }
    if (column > indent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    // Steps over the space just found. For the last word `end` is the size of the text, so `at`
    // ends one beyond it and the loop stops.
    at = end + 1;
  }
  return out + "\n";
}

// Builds the synopsis from the table of formats, so a format added there shows up here too. Each
// row gives its first extension followed by "|", and the "-" for standard output closes the list,
// as in OUT.png|.tif|-.
std::string Usage() {
  std::string outputs;
  for (const imagewrite::FormatRow& row : imagewrite::Formats()) {
    outputs += std::string(".") + row.extensions[0] + "|";
  }
  return "Usage:\n"
         "  pcdconvert convert FILE.pcd OUT" +
         outputs +
         "- [options]\n"
         "  pcdconvert convert IN... FOLDER [options]\n"
         "  pcdconvert info IN... [--json|--csv] [--highlights H]\n"
         "  pcdconvert contact IN... SHEET" +
         outputs +
         "- [--columns N]\n"
         "  pcdconvert --help";
}

// --resolution's lines, its sizes from the ladder's (each kept on one line).
std::string ResolutionHelp() {
  constexpr char kKeep = '\x01';  // a space the lines are not broken at
  std::string sizes;
  for (int32_t rung = 0; rung <= k64BaseResolution; ++rung) {
    // The separators keep ordinary spaces, so a line may break between two sizes but not inside
    // one. The result reads "A, B, C or D".
    const char* glue = rung == 0 ? "" : rung == k64BaseResolution ? " or " : ", ";
    sizes += glue + std::to_string(PcdRungWidth(rung)) + kKeep + "x" + kKeep +
             std::to_string(PcdRungHeight(rung));
  }
  const std::string last = std::to_string(k64BaseResolution);
  std::string lines =
      Column("  --resolution N", 20,
             "0 to " + last + ": " + sizes + " pixels (exchanged for portraits). " + last +
                 " is 64Base, which a professional disc keeps beside the Image Pac, in "
                 "PHOTO_CD\\IPE\\IMGnnnn\\64BASE (found from the Image Pac's own path, also "
                 "in a lower-case copy). Default: the largest the file holds, 64Base when it is "
                 "there.");
  // Has to come after Column has wrapped the text; done earlier, the sizes would be open to
  // breaking again.
  std::replace(lines.begin(), lines.end(), kKeep, ' ');
  return lines;
}

// Each format's extensions and what it holds, from the table of formats.
std::string FormatsHelp() {
  std::string out = "Formats, by the extension of OUT or by --format:\n";
  for (const imagewrite::FormatRow& row : imagewrite::Formats()) {
    std::string names;
    bool named = false;
    for (const char* extension : row.extensions) {
      // A row with fewer extensions than the array has places ends its list with null.
      if (extension == nullptr) break;
      names += (names.empty() ? "" : ", ") + std::string(extension);
      // Remembers whether some extension is spelled like the name --format takes. If none is, the
      // line below adds that name, since a reader could not tell it from the extensions.
      named = named || strcmp(extension, row.name) == 0;
    }
    if (!named) names += std::string(" (--format ") + row.name + ")";
    const std::string depth = row.sixteenBits ? "; 8 or 16 bits a channel (--depth)" : "";
    out += Column("  " + names, 14, std::string(row.words) + ": " + row.help + depth + ".");
  }
  return out;
}

// The help is one text in pieces, and ParseArguments joins them in a fixed order. This piece ends
// with the heading "Options of convert:", so the computed lines of ResolutionHelp must follow it
// directly as the first option, and kHelpOptions after those.
const char kHelp[] =
    "\n"
    "Converts Photo CD images (Image Pacs, .pcd files). Every image is read\n"
    "through the filter module pcdfilter.dll in this program's folder.\n"
    "\n"
    "Commands:\n"
    "  convert FILE.pcd OUT   Writes the image to OUT in the format its extension\n"
    "                         names (Formats below; --format overrides it). \"-\"\n"
    "                         writes to standard output (PNG unless --format says\n"
    "                         otherwise). OUT is written under a temporary name\n"
    "                         and renamed when complete, so a failure never leaves\n"
    "                         a partial file; the source itself is never written\n"
    "                         to.\n"
    "  convert IN... FOLDER   When the last argument is an existing folder:\n"
    "                         converts each file IN, each *.pcd under each\n"
    "                         folder IN (a disc's PHOTO_CD\\IMAGES, say), and each\n"
    "                         *.PCD of every session of each disc image IN (an\n"
    "                         .iso, a raw .bin or .img, a .cue sheet, a CloneCD\n"
    "                         .ccd), into FOLDER as NAME.png (or the extension of\n"
    "                         --format); with --disc-folders, each disc's into a\n"
    "                         folder of its own there.\n"
    "                         Outputs that exist are skipped unless --overwrite;\n"
    "                         a disc's OVERVIEW.PCD and INFO.PCD, which hold no\n"
    "                         image, are reported and skipped, while any other\n"
    "                         file that is no readable Image Pac fails. Each\n"
    "                         folder and file is taken once, however many links\n"
    "                         lead to it. Ends with one line counting the files\n"
    "                         converted, damaged, skipped and failed.\n"
    "  info IN...             For each file IN, each *.pcd under each folder IN\n"
    "                         and each image of each disc IN (a disc image or a\n"
    "                         disc's folder, its sessions, overview and what\n"
    "                         cannot be read first): the sizes it holds and the\n"
    "                         one convert writes, its 64Base extension (its files,\n"
    "                         layers, sizes), its orientation (and which way it is\n"
    "                         turned), whether it is damaged, how bright its\n"
    "                         highlights are and the curve convert gives them (for\n"
    "                         --highlights H, auto by default), and what its\n"
    "                         header records (format version, scan time, medium,\n"
    "                         scanner, photofinisher, scene balance, film term,\n"
    "                         copyright, compression class); the header also when\n"
    "                         the image cannot be read, beside the reason. --json\n"
    "                         prints one JSON object a line for each disc and each\n"
    "                         file (with \"error\" for one that cannot be read),\n"
    "                         --csv a header row and one row a file. Status 3\n"
    "                         when a file is damaged, 1 when one cannot be read.\n"
    "  contact IN... SHEET    Draws a contact sheet: the thumbnails of each disc\n"
    "                         IN (a disc image or a disc's folder: its overview's,\n"
    "                         else each image's own 192 x 128 size), of each\n"
    "                         OVERVIEW.PCD and of each Image Pac IN, upright on a\n"
    "                         grid (--columns N, default up to 6), each labelled\n"
    "                         with its image's name and scan time. SHEET is\n"
    "                         written as OUT is, and replaced. Status 3 when an\n"
    "                         image is damaged, 1 when one cannot be read (its\n"
    "                         cell is left empty).\n"
    "  convert OVERVIEW.PCD FOLDER\n"
    "                         Writes each thumbnail of a disc's overview, upright,\n"
    "                         as a picture named after its image (IMG0001.png ...).\n"
    "\n"
    "Options of convert:\n";

const char kHelpOptions[] =
    "  --format F        the format: one of those below.\n"
    "  --quality Q       JPEG quality, 1 to 100 (default 92).\n"
    "  --chroma C        JPEG colour: half (default: the colour at half the size\n"
    "                    both ways, 4:2:0, as the Image Pac holds it) or full\n"
    "                    (4:4:4).\n"
    "  --compression C   TIFF: lzw (default: the compression every TIFF reader\n"
    "                    and Exif know), deflate (smaller files, which most\n"
    "                    readers read) or none.\n"
    "  --grey            8-bit grey (a .pgm is always grey).\n"
    "  --palette         8-bit colour through a fixed palette of 256 colours.\n"
    "  --highlights H    How light above the film's white is shown:\n"
    "                    auto (default): chosen per file from the picture's own\n"
    "                    highlights. A picture that goes no brighter than white\n"
    "                    (a document, a file from pcdwrite) comes out exactly as\n"
    "                    with clip; a brighter one gets a shoulder that bends its\n"
    "                    brightest parts down to white and keeps their colour,\n"
    "                    so its white is white and its highlights keep detail.\n"
    "                    info says which curve a file gets.\n"
    "                    rolloff: one fixed shoulder for every file, from level\n"
    "                    200 up; it reaches white only at the top of the stored\n"
    "                    range, so most pictures have no white at all.\n"
    "                    clip: everything from the film's white up is cut off\n"
    "                    flat white, as most converters do.\n"
    "                    none (--depth 16 only): the whole stored range, from\n"
    "                    black to the brightest highlight the film holds,\n"
    "                    scaled linearly into the 16-bit range; nothing is cut\n"
    "                    off or bent, and the film's white lies near 46800 of\n"
    "                    65535, for grading in an editor.\n"
    "  --depth D         Bits a channel: 8 (default) or 16 (PNG, TIFF, PPM and\n"
    "                    PGM; colour and grey). 16 renders the same curves at\n"
    "                    16-bit precision, so every stored level the 8-bit\n"
    "                    curves fold together is kept apart.\n"
    "  --strict          Refuse a damaged file (nothing is written) instead of\n"
    "                    converting it with a warning.\n"
    "  --overwrite       Whole folders: replace outputs that exist (one OUT\n"
    "                    given by name is always replaced).\n"
    "  --disc-folders    Each disc's images (a disc image's, or a folder's given)\n"
    "                    go into a folder of its own in FOLDER, named after the\n"
    "                    disc (its volume name, else its file or folder name;\n"
    "                    made when missing), so that several discs, whose images\n"
    "                    share names, go into one FOLDER.\n"
    "  --jobs N          Files converted at once, each on a thread of its own\n"
    "                    (default: the processors, at most 8); processors that\n"
    "                    no file thread takes help compress. For one file: the\n"
    "                    threads that decode and compress it (default for JPEG:\n"
    "                    1, which encodes as it decodes).\n"
    "  --columns N       contact: thumbnails a row, 1 to 64 (default: as many as\n"
    "                    there are, at most 6).\n"
    "  -h, --help        This text.\n";

// Follows FormatsHelp, whose last line ends in a line break, so the line break this starts with
// makes the blank line between them.
const char kHelpEnd[] =
    "\n"
    "A damaged file (cut short, or with damaged data in its two largest sizes)\n"
    "is still converted: the library rebuilds the missing rows from the next\n"
    "smaller size, and one warning line says what was rebuilt, for example\n"
    "  IMG0001.PCD: warning: damaged: 16Base: 1064 of 2048 rows rebuilt from 4Base\n"
    "\n"
    "A progress line shows on standard error when it is a terminal.\n"
    "\n"
    "Ctrl-C ends a run at once; what was converted is kept, and no partial or\n"
    "temporary file is left.\n"
    "\n"
    "Exit status: 0 when everything was converted cleanly; 3 when some files\n"
    "were converted with damage and none failed; 1 when anything failed (a line\n"
    "on standard error names the file and says why); 2 for a usage error; 130\n"
    "when interrupted.";

// The picture the options ask for, before the output format has had its say: Run may still turn
// colour into grey for a format that holds no colour.
enum class PixelOutput { kColour, kGrey, kPalette };

// What the command line said, with "not given" kept distinct from any value that can be given. The
// checks depend on this: "contact ... --depth 8" is refused although 8 is the default depth,
// because depth is then 8 and not 0. Defaults are therefore filled in by Run and not here.
struct Options {
  std::string command;
  // The arguments after the command, in order and as the wide text received, so that a file name
  // does not pass through a conversion to UTF-8 and back.
  std::vector<std::wstring> operands;
  // -1 stands for "not given", since 0 is a valid rung of the ladder.
  int32_t resolution = -1;
  std::string format;  // as given to --format
  int quality = -1;    // -1: not given
  std::string chroma;  // as given to --chroma
  std::string compression;
  // Set by ParseArguments from the two flags below once all arguments are read, so the order of
  // --grey and --palette does not matter. For contact it stays at colour, as both flags are
  // refused there.
  PixelOutput pixels = PixelOutput::kColour;
  bool greyGiven = false;
  bool paletteGiven = false;
  int32_t highlights = kPcdHighlightsAuto;  // the library's code
  int32_t depth = 0;                        // 0: not given
  int jobs = 0;                             // 0: not given
  bool overwrite = false;
  bool strict = false;
  bool json = false;
  bool csv = false;
  bool discFolders = false;
  bool kernelCounts = false;
  int columns = 0;  // contact; 0: not given
};

// The highlight renderings --highlights takes: its words for each and the
// library's code for it.
constexpr struct {
  const char* name;
  int32_t code;
} kHighlights[] = {{"auto", kPcdHighlightsAuto},
                   {"rolloff", kPcdHighlightsRolloff},
                   {"clip", kPcdHighlightsClip},
                   {"none", kPcdHighlightsNone}};

// Translates the command line's choice into the image writer's kind. The return after the switch
// is reached only by a value that is none of the enumerators.
imagewrite::PixelKind KindAsked(PixelOutput pixels) {
  switch (pixels) {
    case PixelOutput::kColour: return imagewrite::PixelKind::kColour;
    case PixelOutput::kGrey: return imagewrite::PixelKind::kGrey;
    case PixelOutput::kPalette: return imagewrite::PixelKind::kIndexed;
  }
  return imagewrite::PixelKind::kColour;
}

// Returns the usage status so that a caller can report and leave in one statement, `return
// UsageError(...)`. Inside ParseArguments its 2 also serves as the "do not go on" answer, being
// above -1.
int UsageError(const std::string& message) {
  PrintErr("pcdconvert: " + message + "\n" + Usage());
  return kExitUsage;
}

// Reads an unsigned decimal number between `low` and `high`, both included. Signs, spaces and
// other characters are refused, and `*value` is left as it was on failure, which lets callers pass
// a field of Options directly.
bool ParseNumber(const std::string& text, int low, int high, int* value) {
  // Four digits at most, so the number stays at or below 9999 and the sum cannot overflow an int.
  // Leading zeros count as digits: "0092" is 92, while "00092" is refused.
  if (text.empty() || text.size() > 4) return false;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number < low || number > high) return false;
  *value = number;
  return true;
}

// Parses the command line; returns -1 to go on, else the exit status.
int ParseArguments(int argc, wchar_t** argv, Options* options) {
  // Reads the arguments from left to right and stops at the first one that is wrong. Options may
  // stand before, between or after the operands, and a repeated option that takes a value keeps
  // the last one given.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = Utf8FromWide(argv[i]);
    // Acts as soon as it is reached, before the command is checked, so "pcdconvert nonsense
    // --help" prints the help. A bad option further left is reported first.
    if (arg == "-h" || arg == "--help") {
      PrintOut(Usage() + "\n" + kHelp + ResolutionHelp() + kHelpOptions + "\n" + FormatsHelp() +
               kHelpEnd);
      return kExitSuccess;
    }
    // A lone "-" is shorter than two characters and so counts as an operand, which is how standard
    // output can be named. The first operand becomes the command, the others its files.
    if (arg.size() < 2 || arg[0] != '-') {
      if (options->command.empty()) {
        options->command = arg;
      } else {
        options->operands.push_back(argv[i]);
      }
      continue;
    }
    // --name value or --name=value.
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    // Splits at the first "=", so a later one stays in the value: "--format=a=b" has the value
    // "a=b". "--quality=" counts as having a value, an empty one, which ParseNumber refuses.
    const size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    }
    // Gets the option's value from behind the "=" or, failing that, from the next argument, moving
    // `i` on so that the loop does not read that argument again. The next argument is taken
    // whatever it looks like: in "--format --strict" the value is "--strict". Returns false only
    // when the arguments have run out.
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) return false;
      value = Utf8FromWide(argv[++i]);
      hasValue = true;
      return true;
    };
    // Sets a switch that has no value and returns -1 to go on; "--strict=yes" is a usage error.
    // The answer goes into `status`, which is looked at once, after the chain of options.
    auto flag = [&](bool* target) -> int {
      if (hasValue) return UsageError(name + " takes no value");
      *target = true;
      return -1;
    };
    int status = -1;
    // --kernel-counts, for the end-to-end tests and nobody else (so not in
    // --help): at the end, what the imaging kernel still has outstanding.
    if (name == "--kernel-counts") {
      status = flag(&options->kernelCounts);
    } else if (name == "--overwrite") {
      status = flag(&options->overwrite);
    } else if (name == "--strict") {
      status = flag(&options->strict);
    } else if (name == "--json") {
      status = flag(&options->json);
    } else if (name == "--csv") {
      status = flag(&options->csv);
    } else if (name == "--disc-folders") {
      status = flag(&options->discFolders);
    } else if (name == "--grey" || name == "--gray") {
      status = flag(&options->greyGiven);
    } else if (name == "--palette") {
      status = flag(&options->paletteGiven);
    } else if (name == "--resolution") {
      int rung = 0;
      const std::string range = "0 to " + std::to_string(k64BaseResolution);
      if (!takeValue()) return UsageError("--resolution needs a value, " + range);
      // ParseNumber would accept "03" as 3; the length test holds the value to a single digit.
      if (!ParseNumber(value, 0, k64BaseResolution, &rung) || value.size() != 1) {
        return UsageError("--resolution must be " + range + ", not '" + value + "'");
      }
      options->resolution = rung;
    } else if (name == "--format") {
      if (!takeValue()) return UsageError("--format needs a value");
      // Checked here, so Run may look the name up again later without testing for null.
      if (imagewrite::FindFormat(value) == nullptr) {
        return UsageError("--format '" + value + "' is not one of " + imagewrite::NameList("or"));
      }
      options->format = value;
    } else if (name == "--quality") {
      // takeValue runs first and sets `hasValue`, so the message can quote a wrong value and
      // leaves the quotation out when there was none. A refused value leaves quality at -1.
      if (!takeValue() || !ParseNumber(value, 1, 100, &options->quality)) {
        return UsageError("--quality must be 1 to 100" +
                          (hasValue ? ", not '" + value + "'" : std::string()));
      }
    } else if (name == "--chroma") {
      if (!takeValue() || (value != "half" && value != "full")) {
        return UsageError("--chroma must be half or full" +
                          (hasValue ? ", not '" + value + "'" : std::string()));
      }
      options->chroma = value;
    } else if (name == "--compression") {
      if (!takeValue() || (value != "lzw" && value != "deflate" && value != "none")) {
        return UsageError("--compression must be lzw, deflate or none");
      }
      options->compression = value;
    } else if (name == "--highlights") {
      std::string names;
      bool known = false;
      const bool given = takeValue();
      // Goes through the whole table even after a match, because the same pass collects the names
      // for the error message: "auto, rolloff, clip or none".
      for (const auto& h : kHighlights) {
        // Compares addresses, which works because `h` is a reference to the element in the table
        // and not a copy of it.
        const bool last = &h == &kHighlights[sizeof kHighlights / sizeof kHighlights[0] - 1];
        names += std::string(names.empty() ? "" : last ? " or " : ", ") + h.name;
        if (given && value == h.name) {
          options->highlights = h.code;
          known = true;
        }
      }
      // Covers both a missing value and an unknown word, as `known` stays false in either case.
      if (!known) return UsageError("--highlights must be " + names);
    } else if (name == "--depth") {
      if (!takeValue() || (value != "8" && value != "16")) {
        return UsageError("--depth must be 8 or 16 (bits a channel)");
      }
      options->depth = value == "16" ? 16 : 8;
    } else if (name == "--columns") {
      if (!takeValue() || !ParseNumber(value, 1, kMostContactColumns, &options->columns)) {
        return UsageError("--columns must be 1 to " + std::to_string(kMostContactColumns));
      }
    } else if (name == "--jobs") {
      if (!takeValue() || !ParseNumber(value, 1, kMaxJobs, &options->jobs)) {
        return UsageError("--jobs must be 1 to " + std::to_string(kMaxJobs));
      }
    } else {
      return UsageError("unknown option '" + arg + "'");
    }
    if (status >= 0) return status;
  }
  // What follows depends on the command together with the options, so it waits until all arguments
  // are read: "--json info FILE" is as good as "info FILE --json".
  if (options->command.empty()) return UsageError("no command given");
  if (options->command != "info" && options->command != "convert" &&
      options->command != "contact") {
    return UsageError("unknown command '" + options->command + "'");
  }
  // Contact is settled first and returns before the --columns test below, which is for the other
  // two commands. --format, --quality, --chroma and --compression are absent from the table
  // because a sheet is written like any other image; Run checks them against its format.
  if (options->command == "contact") {
    if (options->operands.size() < 2) return UsageError("contact takes an input and a sheet");
    const struct {
      bool given;
      const char* name;
    } notForSheets[] = {{options->resolution >= 0, "--resolution"},
                        {options->greyGiven, "--grey"},
                        {options->paletteGiven, "--palette"},
                        {options->overwrite, "--overwrite"},
                        {options->strict, "--strict"},
                        {options->discFolders, "--disc-folders"},
                        {options->depth > 0, "--depth"},
                        {options->jobs > 0, "--jobs"},
                        {options->json, "--json"},
                        {options->csv, "--csv"}};
    // Names the first option in the table's order that was given, which need not be the first on
    // the command line.
    for (const auto& option : notForSheets) {
      if (option.given) return UsageError(std::string(option.name) + " does not belong to contact");
    }
    if (options->highlights == kPcdHighlightsNone) {
      return UsageError("--highlights none belongs to convert --depth 16");
    }
    return -1;
  }
  // Reached by info and convert alone, since contact has returned above.
  if (options->columns > 0) return UsageError("--columns belongs to contact");
  if (options->greyGiven && options->paletteGiven) {
    return UsageError("--grey and --palette exclude each other");
  }
  // The two flags are known not to be set together by now, so the order of the tests does not
  // decide anything.
  options->pixels = options->greyGiven      ? PixelOutput::kGrey
                    : options->paletteGiven ? PixelOutput::kPalette
                                            : PixelOutput::kColour;
  // Returns before the checks of convert, so --json and --csv, refused further down, are accepted
  // here. The two exclude each other because one run prints one form.
  if (options->command == "info") {
    if (options->operands.empty()) return UsageError("info takes one file or more");
    if (options->json && options->csv) return UsageError("--json and --csv exclude each other");
    const struct {
      bool given;
      const char* name;
    } convertOnly[] = {{options->resolution >= 0, "--resolution"},
                       {!options->format.empty(), "--format"},
                       {options->quality >= 0, "--quality"},
                       {!options->chroma.empty(), "--chroma"},
                       {!options->compression.empty(), "--compression"},
                       {options->greyGiven, "--grey"},
                       {options->paletteGiven, "--palette"},
                       {options->overwrite, "--overwrite"},
                       {options->strict, "--strict"},
                       {options->discFolders, "--disc-folders"},
                       {options->depth > 0, "--depth"},
                       {options->jobs > 0, "--jobs"}};
    for (const auto& option : convertOnly) {
      if (option.given) {
        return UsageError(std::string(option.name) + " belongs to convert, not info");
      }
    }
    if (options->highlights == kPcdHighlightsNone) {
      return UsageError("--highlights none belongs to convert --depth 16: it bends no curve");
    }
    return -1;
  }
  // A depth not given is 0 and fails this test too, so the 16 bits must be asked for by name. The
  // level in the message follows from the white in the help: 46800 of 65535 is about 182 of 255.
  if (options->highlights == kPcdHighlightsNone && options->depth != 16) {
    return UsageError(
        "--highlights none keeps the whole stored range, which needs --depth 16 (8 bits would "
        "darken the film's white to level 182)");
  }
  if (options->depth == 16 && options->paletteGiven) {
    return UsageError("--palette output has 8 bits a pixel; --depth 16 takes colour or grey");
  }
  if (options->json) return UsageError("--json belongs to info");
  if (options->csv) return UsageError("--csv belongs to info");
  if (options->operands.size() < 2) return UsageError("convert takes an input and an output");
  // Leaves out the last operand, where "-" means standard output. Writing the bound as i + 1 <
  // size also avoids subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < options->operands.size(); ++i) {
    if (options->operands[i] == L"-") {
      return UsageError(
          "an Image Pac cannot be read from standard input ('-'); give its file name");
    }
  }
  return -1;
}

// The library's output code for pictures of `kind`.
int32_t LibraryOutput(imagewrite::PixelKind kind) {
  switch (kind) {
    case imagewrite::PixelKind::kGrey: return kPcdOutputGrey8;
    case imagewrite::PixelKind::kIndexed: return kPcdOutputPalette8;
    case imagewrite::PixelKind::kColour: break;
  }
  return kPcdOutputRgb24;
}

// hardware_concurrency may return 0 when the number is not known, which the outer max turns into
// 1. So 0 processors give 1 job, 4 give 4 and 16 give 8.
int DefaultJobs() {
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, std::min(kMaxDefaultJobs, processors));
}

void PrintKernelCounts() {
  TkCounts counts = {};
  TkGetCounts(&counts);
  PrintErr("pcdconvert: kernel outstanding: " + std::to_string(counts.blocks) + " blocks, " +
           std::to_string(counts.bitmaps) + " bitmaps, " + std::to_string(counts.palettes) +
           " palettes");
}

int Run(int argc, wchar_t** argv) {
  // Comes before anything that could create a temporary file, so that an interrupt is handled the
  // same way through the whole run.
  EndRunOnInterrupt();
  Options options;
  const int parsed = ParseArguments(argc, argv, &options);
  if (parsed >= 0) return parsed;

  ConvertSettings settings;
  std::vector<std::wstring> inputs;
  std::wstring destination;
  bool batch = false;
  if (options.command == "convert" || options.command == "contact") {
    // The last operand is the output and the ones before it are inputs. ParseArguments has made
    // sure of at least two operands for both commands, so neither end - 1 nor back() meets an
    // empty list. Info takes all its operands as inputs and leaves these variables empty.
    inputs.assign(options.operands.begin(), options.operands.end() - 1);
    destination = options.operands.back();
    // The existing folder at the end is what makes a run a batch; a folder not yet there is not
    // created but taken for a file name. "-" is ruled out before the file system is asked about
    // it.
    batch = options.command == "convert" && destination != L"-" &&
            KindOfPath(destination) == PathKind::kFolder;
    if (options.command == "contact" && KindOfPath(destination) == PathKind::kFolder) {
      return UsageError(Utf8FromWide(destination) + " is a folder: the sheet is one file");
    }
    // One input to one output. The checks in here turn inputs that hold many pictures, or several
    // inputs, into advice on how to call the program. An input that does not exist passes them and
    // is left to ConvertFile.
    if (!batch && options.command == "convert") {
      if (inputs.size() > 1) {
        const bool missing = KindOfPath(destination) == PathKind::kMissing;
        return UsageError(
            "several inputs need an existing folder as the last argument; " +
            Utf8FromWide(destination) +
            (missing ? " does not exist (create the folder first)" : " is not a folder"));
      }
      if (KindOfPath(inputs[0]) == PathKind::kFolder) {
        return UsageError(Utf8FromWide(inputs[0]) +
                          " is a folder: to convert the Image Pacs in it, give an existing "
                          "output folder as the last argument");
      }
      discread::Refusal refusal;
      // The order of the tests matters: a file recognised as an Image Pac is not tried as a disc
      // image at all. That OpenDisc finds no disc is the normal case here and no error, so what it
      // puts into `refusal` is not used.
      if (KindOfPath(inputs[0]) == PathKind::kFile && !IsPhotoCdFile(inputs[0]) &&
          OpenDisc(inputs[0], &refusal)) {
        return UsageError(Utf8FromWide(inputs[0]) +
                          " is a disc image: to convert its Image Pacs, give an existing "
                          "output folder as the last argument");
      }
      if (KindOfPath(inputs[0]) == PathKind::kFile && IsOverviewFile(inputs[0])) {
        return UsageError(Utf8FromWide(inputs[0]) +
                          " is a disc's overview: to write its thumbnails (IMG0001.png ...), give "
                          "an existing output folder as the last argument; contact draws them on "
                          "one sheet");
      }
      if (options.discFolders) return UsageError("--disc-folders belongs to whole folders");
      // Before anything else, and whatever the names say of the format.
      if (destination != L"-" && SameFile(inputs[0], destination)) {
        PrintErr(Utf8FromWide(inputs[0]) + ": refusing to convert: the output " +
                 Utf8FromWide(destination) + " is this very file, which would be lost");
        // Ends as a failure and not as a usage error: the command line is well formed, and it is
        // the two names leading to one file that stops it. It returns before an output is opened,
        // so the source is untouched.
        return kExitFailure;
      }
    }
    // PNG stands when --format is not given and no file name can tell: for a batch, where the
    // destination is a folder, and for standard output. Otherwise --format wins over the extension
    // of the destination. This covers the sheet of contact as well, since `batch` is false there.
    const imagewrite::FormatRow* format = &imagewrite::FormatOf(imagewrite::Format::kPng);
    if (!options.format.empty()) {
      format = imagewrite::FindFormat(options.format);
    } else if (!batch && destination != L"-") {
      const std::string extension = ExtensionOf(destination);
      format = imagewrite::FindFormat(extension);
      if (format == nullptr) {
        return UsageError("cannot tell the format of " + Utf8FromWide(destination) +
                          (extension.empty() ? " (it has no extension)"
                                             : " from its extension '." + extension + "'") +
                          "; the extensions known are " + imagewrite::ExtensionList() +
                          ", or give --format");
      }
    }
    // These three checks need the format, which may come from the extension, so they cannot be
    // made while parsing. Quality is tested against -1, so giving the default value 92 for a PNG
    // is refused as well.
    if (options.quality >= 0 && format->format != imagewrite::Format::kJpeg) {
      return UsageError("--quality belongs to JPEG output");
    }
    if (!options.chroma.empty() && format->format != imagewrite::Format::kJpeg) {
      return UsageError("--chroma belongs to JPEG output");
    }
    if (!options.compression.empty() && format->format != imagewrite::Format::kTiff) {
      return UsageError("--compression belongs to TIFF output");
    }
    // The kind of picture asked of the library: what the options say, or
    // grey for a format that holds no colour.
    imagewrite::PixelKind kind = KindAsked(options.pixels);
    // Must come before the step that turns colour into grey; after it, a sheet asked for in a grey
    // format would go through as grey without a word.
    if (options.command == "contact" && format->colour == imagewrite::Holds::kNot) {
      return UsageError(std::string("a contact sheet is in colour, which a ") + format->words +
                        " cannot hold");
    }
    // Nobody has to add --grey for a format that is grey by nature: "OUT.pgm" alone gives a grey
    // picture.
    if (kind == imagewrite::PixelKind::kColour && format->colour == imagewrite::Holds::kNot) {
      kind = imagewrite::PixelKind::kGrey;
    }
    // Colour in a format without colour has been turned into grey just above, so the message has
    // two options to choose from, --grey and --palette.
    if (format->Of(kind) == imagewrite::Holds::kNot) {
      return UsageError(std::string("a ") + format->words + " cannot hold " +
                        imagewrite::KindWords(kind) + " (" +
                        (kind == imagewrite::PixelKind::kGrey ? "--grey" : "--palette") + ")");
    }
    // Not given (0) and 8 are the same from here on.
    const int32_t depth = options.depth == 16 ? 16 : 8;
    if (!format->HoldsDepth(kind, depth)) {
      std::string deep;
      const imagewrite::FormatRow* last = nullptr;
      // Each name is added one round late, so that the last one is held back for the "and". With
      // three such formats A, B and C, `deep` ends as "A, B" and `last` as C, which reads "A, B
      // and C can". The sentence counts on the table having at least two 16-bit formats.
      for (const imagewrite::FormatRow& row : imagewrite::Formats()) {
        if (!row.sixteenBits) continue;
        if (last != nullptr) deep += std::string(deep.empty() ? "" : ", ") + last->words;
        last = &row;
      }
      return UsageError(std::string("a ") + format->words + " cannot hold 16 bits a channel; " +
                        deep + " and " + last->words + " can (--depth 16)");
    }
    settings.write.format = format->format;
    // The defaults of the help take effect here: 92 for quality, and below it half-size colour and
    // LZW, which stand for anything but the other words, an option not given included.
    settings.write.quality = options.quality >= 0 ? options.quality : 92;
    settings.write.jpegFullChroma = options.chroma == "full";
    settings.write.tiffCompression =
        options.compression == "none"      ? imagewrite::TiffCompression::kNone
        : options.compression == "deflate" ? imagewrite::TiffCompression::kDeflate
                                           : imagewrite::TiffCompression::kLzw;
    // May still be -1, which stands for the default of the help: the largest size the file holds.
    settings.resolution = options.resolution;
    settings.strict = options.strict;
    settings.batch = batch;
    // A single output or a sheet named by the user replaces an older file; in a batch that takes
    // --overwrite, so that a run can be repeated and finds its earlier results kept.
    settings.replace = !batch || options.overwrite;
    settings.depth = depth;
    settings.kind = kind;
    // `kind` says what is written, this what the library delivers. At 16 bits they part ways: a
    // grey picture, too, is asked of the library as kPcdOutputYcc24.
    settings.libraryOutput = depth == 16 ? kPcdOutputYcc24 : LibraryOutput(kind);
  }
  // Outside the block above because info needs it too; the other settings keep their defaults for
  // info.
  settings.highlights = options.highlights;

  FilterModule module;
  std::string error;
  // The last usage error lies behind, so a missing or unusable module is reported only for a
  // command line that is otherwise in order. There is nothing to unload if this fails.
  if (!LoadFilterModule(&module, &error)) {
    PrintErr("pcdconvert: " + error);
    return kExitFailure;
  }
  // What the library renders is chosen per thread through its options, not
  // the environment: each converting thread sets them for itself. They are
  // tried here first, so that a library that cannot take them is said once;
  // info, which keeps no pixels, does without them then.
  if (!SetLibraryOptions(module, settings.libraryOutput, settings.LibraryHighlights(), &error) &&
      options.command == "convert") {
    PrintErr("pcdconvert: cannot convert: " + error);
    // From the successful load on, a return from Run has to unload the module first; this one and
    // the one at the end do.
    UnloadFilterModule(&module);
    return kExitFailure;
  }
  // Counts the threads that work, this one included, for a single file, and the files converted at
  // once for a batch. Info and Contact are not given it.
  const int jobs = options.jobs > 0 ? options.jobs : DefaultJobs();
  int status;
  if (options.command == "info") {
    const InfoFormat format = options.json  ? InfoFormat::kJson
                              : options.csv ? InfoFormat::kCsv
                                            : InfoFormat::kText;
    status = Info(module, options.operands, format, options.highlights);
  } else if (options.command == "contact") {
    // Takes over from the convert settings only how the file is written. Columns stays 0 when not
    // given, which leaves the number to Contact.
    ContactSettings contact;
    contact.write = settings.write;
    contact.columns = options.columns;
    contact.highlights = options.highlights;
    status = Contact(module, contact, inputs, destination);
  } else if (batch) {
    status = ConvertAll(module, settings, inputs, destination, jobs, options.discFolders);
  } else {
    // This thread decodes; the others compress what it has decoded. A JPEG
    // this thread encodes itself too, unless --jobs says otherwise: a 16Base
    // image takes about 50 ms on one thread, about what the program takes
    // to start; another thread would save half of that and cost 1 MB under
    // wine. At 64Base, four times the pixels, the encoding takes about
    // twice the decoding (160 ms), so there one other thread shares it (a
    // pool starts no thread until work waits for one).
    const bool jpeg = settings.write.format == imagewrite::Format::kJpeg;
    // This thread is one of the jobs, so a pool gets one less. With 4 processors and no --jobs, a
    // PNG gets 3 threads in `pool` and none in `pool64`; a JPEG gets none in `pool` and 1 in
    // `pool64`. With --jobs 3 either format gets 2 in `pool`. On one processor both are 0, and
    // ConvertFile is then given null for the second pool.
    imagewrite::WorkPool pool(options.jobs == 0 && jpeg ? 0 : jobs - 1);
    imagewrite::WorkPool pool64(options.jobs == 0 && jpeg ? std::min(jobs - 1, 1) : 0);
    Progress progress(1, false);
    const Input input = FileInput(inputs[0]);
    const Outcome outcome = ConvertFile(module, settings, input, destination, &pool, &progress,
                                        pool64.Threads() > 0 ? &pool64 : nullptr);
    // An outcome other than converted or damaged counts as a failure, so one added to the list
    // later is not taken for success by mistake.
    status = outcome == Outcome::kConverted ? kExitSuccess
             : outcome == Outcome::kDamaged ? kExitDamaged
                                            : kExitFailure;
  }
  // The pools and the progress line are gone by now, as they lived in the block above.
  UnloadFilterModule(&module);
  // Comes after the unloading, so that what the module gives back on its way out is not counted as
  // outstanding. A run that returned earlier prints no counts.
  if (options.kernelCounts) PrintKernelCounts();
  return status;
}

}  // namespace
}  // namespace pcdconvert

// The outermost catch turns running out of memory on this thread into one line and status 1, the
// value of kExitFailure. By the time the line is printed the stack of Run has been unwound, so an
// output still held there has been dropped by its destructor. Other exceptions are not caught, nor
// is one that leaves the function of another thread, which ends the process.
int wmain(int argc, wchar_t** argv) {
  try {
    return pcdconvert::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    pcdconvert::PrintErr("pcdconvert: out of memory");
    return 1;
  }
}
