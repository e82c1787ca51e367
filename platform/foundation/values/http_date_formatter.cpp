/*
 * Turns HTTP date text into a Date and back, in the two forms of HTTPDateFormatter. Reading goes
 * through a Reader that eats the text from the front and remembers a failure, so dateFromString
 * runs all its steps and looks at the outcome once, before the range checks and the day
 * arithmetic. Writing splits the whole seconds into UTC fields and prints them with the same name
 * tables, so neither direction depends on the process's locale or time zone.
 */
#include "platform/foundation/values/http_date_formatter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform {
namespace {

// Position is meaning in these tables: tm_wday (Sunday is 0) and tm_mon (January is 0) index them,
// and oneOf() returns the same positions, so the order must stay.
constexpr std::array<const char*, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads text piece by piece; any mismatch leaves it failed.
struct Reader {
  std::string_view text;
  bool ok = true;

  void literal(std::string_view expected) {
    if (ok && text.substr(0, expected.size()) == expected) {
      text.remove_prefix(expected.size());
    } else {
      ok = false;
    }
  }
  // Takes exactly `digits` decimal digits, with no sign or padding: "6 " fails where two are
  // wanted. A failure yields 0, which callers may carry along until they test ok.
  int number(std::size_t digits) {
    int value = 0;
    if (!ok || text.size() < digits) {
      ok = false;
      return 0;
    }
    for (std::size_t i = 0; i < digits; ++i) {
      if (text[i] < '0' || text[i] > '9') {
        ok = false;
        return 0;
      }
      value = value * 10 + (text[i] - '0');
    }
    text.remove_prefix(digits);
    return value;
  }
  // Returns the position of the name the text starts with, or -1 on failure, so ok has to be
  // tested before the result is used as an index.
  template <std::size_t N>
  int oneOf(const std::array<const char*, N>& names) {
    for (std::size_t i = 0; ok && i < N; ++i) {
      const std::string_view name = names[i];
      if (text.substr(0, name.size()) == name) {
        text.remove_prefix(name.size());
        return static_cast<int>(i);
      }
    }
    ok = false;
    return -1;
  }
};

// Month is 0-based and must be 0 to 11. February has 29 days in 2000 but 28 in 1900.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 1 && leap ? 29 : kDays[month];
}

// Days since 1970-01-01 of a civil date (month 0-based).
long long daysFromCivil(int year, int month, int day) {
  int y = year;
  const int m = month + 1;
  // Years are counted from March, which puts the leap day last. For 1970-01-01 y becomes 1969, era
  // 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: January of year 0
  // gives y = -1 and era -1.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<long long>(era) * 146097 + doe - 719468;
}

}  // namespace

std::optional<Date> HTTPDateFormatter::dateFromString(std::string_view text) const {
  Reader r{text};
  int year = 0;
  if (form_ == Form::rfc1123) {
    r.oneOf(kShortDays);
    r.literal(", ");
  } else {
    r.oneOf(kLongDays);
    r.literal(", ");
  }
  const int day = r.number(2);
  r.literal(form_ == Form::rfc1123 ? " " : "-");
  const int month = r.oneOf(kMonths);
  r.literal(form_ == Form::rfc1123 ? " " : "-");
  if (form_ == Form::rfc1123) {
    year = r.number(4);
  } else {
    const int yy = r.number(2);
    year = yy < 50 ? 2000 + yy : 1900 + yy;
  }
  r.literal(" ");
  const int hour = r.number(2);
  r.literal(":");
  const int minute = r.number(2);
  r.literal(":");
  const int second = r.number(2);
  r.literal(" GMT");
  // Has to come before the range checks: after a failed read month may be -1, which daysInMonth()
  // would use as an index. Leftover text is refused too.
  if (!r.ok || !r.text.empty()) return std::nullopt;
  if (day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  const long long days = daysFromCivil(year, month, day);
  // 1994-11-06 08:49:37 is day 9075, so 784080000 + 31777 = 784111777 seconds.
  return Date(static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second));
}

std::string HTTPDateFormatter::stringFromDate(Date date) const {
  // Rounds down, since a plain cast would move times before 1970 forward: -0.5 must become -1,
  // which is 23:59:59 on 31 December 1969.
  const auto seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[64];
  if (form_ == Form::rfc1123) {
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  kShortDays[static_cast<std::size_t>(parts.tm_wday)], parts.tm_mday,
                  kMonths[static_cast<std::size_t>(parts.tm_mon)], parts.tm_year + 1900,
                  parts.tm_hour, parts.tm_min, parts.tm_sec);
  } else {
    std::snprintf(text, sizeof text, "%s, %02d-%s-%02d %02d:%02d:%02d GMT",
                  kLongDays[static_cast<std::size_t>(parts.tm_wday)], parts.tm_mday,
                  kMonths[static_cast<std::size_t>(parts.tm_mon)], (parts.tm_year + 1900) % 100,
                  parts.tm_hour, parts.tm_min, parts.tm_sec);
  }
  return text;
}

}  // namespace platform
