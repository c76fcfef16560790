#include "discread/cue_sheet.h"

#include <ctype.h>

#include "discread/file_system.h"

namespace discread {
namespace {

// The words of one line: quoted strings whole, without their quotes.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size()) break;
    std::string word;
    if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      const size_t end = close == std::string::npos ? line.size() : close;
      word = line.substr(i + 1, end - i - 1);
      i = close == std::string::npos ? line.size() : close + 1;
    } else {
      while (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

// "mm:ss:ff" as a count of sectors (75 a second).
bool Msf(const std::string& text, int64_t* sectors) {
  int64_t parts[3] = {0, 0, 0};
  int part = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c == ':') {
      if (digits == 0 || ++part > 2) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 6) {
      parts[part] = parts[part] * 10 + (c - '0');
      ++digits;
    } else {
      return false;
    }
  }
  if (part != 2 || digits == 0 || parts[1] >= 60 || parts[2] >= 75) return false;
  *sectors = (parts[0] * 60 + parts[1]) * 75 + parts[2];
  return true;
}

bool Number(const std::string& text, int low, int high, int* value) {
  if (text.empty() || text.size() > 3) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < low || n > high) return false;
  *value = n;
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A byte-order mark before the first line is no part of it.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

bool LooksLikeCueSheet(const std::string& text) {
  bool file = false, track = false;
  for (const std::string& line : Lines(text)) {
    const std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    const std::string keyword = UpperAscii(words[0]);
    file = file || keyword == "FILE";
    track = track || keyword == "TRACK";
  }
  return file && track;
}

bool LayoutOfMode(const std::string& mode, Layout* layout, bool* known) {
  static const struct {
    const char* mode;
    bool data;
    Layout layout;
  } kModes[] = {
      {"MODE1/2048", true, Layout::k2048}, {"MODE2/2048", true, Layout::k2048},
      {"MODE1/2352", true, Layout::k2352}, {"MODE2/2352", true, Layout::k2352},
      {"CDI/2352", true, Layout::k2352},   {"MODE2/2336", true, Layout::k2336},
      {"CDI/2336", true, Layout::k2336},   {"AUDIO", false, Layout::k2352},
      {"CDG", false, Layout::k2448},
  };
  for (const auto& row : kModes) {
    if (mode == row.mode) {
      *known = true;
      *layout = row.layout;
      return row.data;
    }
  }
  *known = false;
  return false;
}

bool ParseCueSheet(const std::string& text, const std::string& sheetName, CueSheet* sheet,
                   Refusal* refusal) {
  *sheet = CueSheet();
  const std::vector<std::string> lines = Lines(text);
  int session = 1;
  auto refuse = [&](int line, const std::string& what) {
    refusal->where = sheetName + (line > 0 ? " line " + std::to_string(line) : "");
    refusal->what = what;
    return false;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const int line = static_cast<int>(i + 1);
    for (char c : lines[i]) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
        return refuse(line, "a control character: not a cue sheet");
      }
    }
    const std::vector<std::string> words = Words(lines[i]);
    if (words.empty()) continue;
    const std::string keyword = UpperAscii(words[0]);
    CueTrack* track = sheet->tracks.empty() ? nullptr : &sheet->tracks.back();
    if (keyword == "FILE") {
      if (words.size() < 2 || words[1].empty()) return refuse(line, "FILE without a name");
      const std::string type = words.size() > 2 ? UpperAscii(words[2]) : "BINARY";
      if (!sheet->files.empty() &&
          (sheet->tracks.empty() || sheet->tracks.back().file + 1 != int(sheet->files.size()))) {
        return refuse(line, "the FILE before this one holds no track");
      }
      sheet->files.push_back({words[1], type, line});
    } else if (keyword == "TRACK") {
      CueTrack next;
      if (sheet->files.empty()) return refuse(line, "TRACK before any FILE");
      if (words.size() < 3 || !Number(words[1], 1, 99, &next.number)) {
        return refuse(line, "TRACK without a number from 1 to 99 and a mode");
      }
      if (track != nullptr && track->index1 < 0) {
        return refuse(track->line, "track " + std::to_string(track->number) + " has no INDEX 01");
      }
      if (track != nullptr && next.number <= track->number) {
        return refuse(line, "track " + std::to_string(next.number) + " follows track " +
                                std::to_string(track->number));
      }
      next.mode = UpperAscii(words[2]);
      next.file = static_cast<int>(sheet->files.size()) - 1;
      next.session = session;
      next.line = line;
      sheet->tracks.push_back(next);
    } else if (keyword == "INDEX") {
      int number = 0;
      int64_t at = 0;
      if (track == nullptr) return refuse(line, "INDEX outside a track");
      if (words.size() < 3 || !Number(words[1], 0, 99, &number) || !Msf(words[2], &at)) {
        return refuse(line, "INDEX without a number and a time mm:ss:ff");
      }
      if (track->file + 1 != static_cast<int>(sheet->files.size())) {
        // Some sheets end a track's pregap in the file before its own: the
        // track then starts in the new file.
        if (number != 1) {
          return refuse(line, "INDEX " + words[1] + " of track " + std::to_string(track->number) +
                                  " after the FILE of another");
        }
        track->file = static_cast<int>(sheet->files.size()) - 1;
        track->index0 = -1;
      }
      if (number == 0) track->index0 = at;
      if (number == 1) {
        if (track->index0 > at) return refuse(line, "INDEX 01 before INDEX 00");
        track->index1 = at;
      }
    } else if (keyword == "PREGAP") {
      int64_t length = 0;
      if (track == nullptr || words.size() < 2 || !Msf(words[1], &length)) {
        return refuse(line, "PREGAP outside a track or without a time mm:ss:ff");
      }
      track->pregap = static_cast<uint32_t>(length);
    } else if (keyword == "REM" && words.size() >= 3 && UpperAscii(words[1]) == "SESSION") {
      if (!Number(words[2], 1, 99, &session)) return refuse(line, "REM SESSION without a number");
    }
  }
  if (sheet->tracks.empty()) return refuse(0, "it names no track");
  const CueTrack& last = sheet->tracks.back();
  if (last.index1 < 0) {
    return refuse(last.line, "track " + std::to_string(last.number) +
                                 " has no INDEX 01: the sheet is cut short");
  }
  if (last.file + 1 != static_cast<int>(sheet->files.size())) {
    return refuse(sheet->files.back().line, "the last FILE holds no track: the sheet is cut short");
  }
  return true;
}

}  // namespace discread
