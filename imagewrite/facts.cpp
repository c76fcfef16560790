#include "imagewrite/facts.h"

#include <stdio.h>

namespace imagewrite {
namespace {

struct Civil {
  int year, month, day, hour, minute, second;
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
  days += 719468;  // days from 0000-03-01 to 1970-01-01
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

std::string IsoTime(uint32_t seconds) {
  return FormatTime(seconds, "%04d-%02d-%02dT%02d:%02d:%02dZ");
}

std::string TiffTime(uint32_t seconds) {
  return FormatTime(seconds, "%04d:%02d:%02d %02d:%02d:%02d");
}

}  // namespace imagewrite
