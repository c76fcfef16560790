// Text for people: conversions between the wide names Windows hands us and
// the UTF-8 our messages are built in, and the two output streams. Messages
// reach a console through WriteConsoleW, so that any name shows as it is
// whatever the console's code page; a pipe or a file gets UTF-8 bytes.
//
// One progress line may stand at the bottom of standard error when it is a
// terminal; every message first clears it, and the next update draws it
// again. All of it may be used from several threads at once.
#ifndef PCDCONVERT_CONSOLE_H_
#define PCDCONVERT_CONSOLE_H_

#include <stdint.h>

#include <string>

namespace pcdconvert {

std::string Utf8FromWide(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& text);

// Writes `text` and a line end to standard output or standard error.
void PrintOut(const std::string& text);
void PrintErr(const std::string& text);

// Writes `text` and a line end to standard error as the last thing the
// process writes: the console stays taken for good, so that no message or
// progress line can follow it. For a process about to end.
void PrintErrLast(const std::string& text);

// Whether standard error is a terminal (a console), where progress shows.
bool ErrIsTerminal();

// Replaces the progress line with `text`; an empty text clears it.
void ShowProgressLine(const std::string& text);

// Milliseconds from an arbitrary start, for rates and throttling.
uint64_t NowMs();

}  // namespace pcdconvert

#endif  // PCDCONVERT_CONSOLE_H_
