#include "imagewrite/facts.h"

#include <stdio.h>

namespace imagewrite {
namespace {

struct Civil {
  int year, month, day, hour, minute, second;
  int weekday;  // 0 Sunday
};

// The calendar date and time of a count of seconds since 1970 (proleptic
// Gregorian, UTC).
Civil CivilFromSeconds(uint32_t seconds) {
  Civil c;
  int64_t days = seconds / 86400;
  const uint32_t rest = seconds % 86400;
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  c.weekday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
  days += 719468;                                // days from 0000-03-01 to 1970-01-01
  const int64_t era = days / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // March is 0
  c.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  c.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  c.year = static_cast<int>(yearOfEra + era * 400 + (c.month <= 2 ? 1 : 0));
  return c;
}

// The time of a count of seconds since 1970 written by a format that takes
// year, month, day, hour, minute and second in that order.
std::string FormatTime(uint32_t seconds, const char* format) {
  const Civil c = CivilFromSeconds(seconds);
  char text[32];
  snprintf(text, sizeof text, format, c.year, c.month, c.day, c.hour, c.minute, c.second);
  return text;
}

}  // namespace

std::string FactsText(const SourceFacts& facts) {
  std::string text = "Converted by pcdconvert from the Photo CD image " + facts.fileName;
  for (const Fact& fact : facts.fields) text += std::string("\n") + fact.label + ": " + fact.text;
  if (!facts.damage.empty()) text += "\nDamaged: " + facts.damage;
  return text;
}

std::string RfcTime(uint32_t seconds) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Civil c = CivilFromSeconds(seconds);
  char text[40];
  snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[c.weekday], c.day,
           kMonths[c.month - 1], c.year, c.hour, c.minute, c.second);
  return text;
}

uint32_t NextCharacter(const std::string& text, size_t* at) {
  const unsigned char first = static_cast<unsigned char>(text[*at]);
  size_t length = 0;
  uint32_t c = 0;
  if (first < 0x80) {
    length = 1;
    c = first;
  } else if (first >= 0xC2 && first < 0xE0) {
    length = 2;
    c = first & 0x1F;
  } else if (first >= 0xE0 && first < 0xF0) {
    length = 3;
    c = first & 0x0F;
  } else if (first >= 0xF0 && first < 0xF5) {
    length = 4;
    c = first & 0x07;
  }
  bool whole = length > 0 && *at + length <= text.size();
  for (size_t i = 1; whole && i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[*at + i]);
    whole = (next & 0xC0) == 0x80;
    c = c << 6 | (next & 0x3F);
  }
  // Overlong forms, surrogates and anything past U+10FFFF are no UTF-8.
  static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (!whole || c < kLeast[length] || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) {
    *at += 1;
    return 0xFFFD;
  }
  *at += length;
  return c;
}

std::string AsciiOnly(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const uint32_t c = NextCharacter(text, &at);
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return out;
}

bool IsPlainAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x7F || (c < 0x20 && c != '\n')) return false;
  }
  return true;
}

std::string IsoTime(uint32_t seconds) {
  return FormatTime(seconds, "%04d-%02d-%02dT%02d:%02d:%02dZ");
}

std::string TiffTime(uint32_t seconds) {
  return FormatTime(seconds, "%04d:%02d:%02d %02d:%02d:%02d");
}

}  // namespace imagewrite
