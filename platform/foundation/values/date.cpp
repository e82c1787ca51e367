/*
 * Converts between seconds since 1970 and calendar fields, and builds printing and parsing on
 * that. Printing floors the double to an integer, splits it with civilFromSeconds and writes the
 * fields through writeCivil. Parsing reads the fields from left to right, each reader moving a
 * shared position, and ends in makeDate, which checks the ranges before daysFromCivil turns them
 * back into seconds. The clock source and the device's offset are process-wide atomics; of the
 * texts made here, the offset shifts only the one with milliseconds.
 */
#include "platform/foundation/values/date.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace platform {

namespace {

std::atomic<Date::NowSource> gNowSource{nullptr};

double systemNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end: January and February
  // belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are moved down first: year -1 gives era -1,
  // and yoe becomes 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0: 1 March gives 0, 1 April (153 * 1 + 2) / 5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, so that
  // 1970-01-01 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
  std::int64_t secondOfDay;
};

// The inverse of daysFromCivil, with the time of day split off first. Second -1 must land in the
// previous day: days 0 and rest -1 become days -1 and rest 86399, which is 1969-12-31 23:59:59.
Civil civilFromSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: for doe 146096, (146096 - 100 + 4 - 1) / 365 is 399, while without it the year would come
  // out as 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March (0) to February (11), the reverse of the 153-day formula in
  // daysFromCivil.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  return Civil{y, m, d, rest};
}

bool isLeap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `count` decimal digits of `value` (below 10^count), leading zeros included; returns the end.
char* writeDigits(char* out, unsigned value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + count;
}

// "YYYY-MM-DD HH:MM:SS" as "%04lld-%02u-%02u %02lld:%02lld:%02lld" prints it, followed by
// ".<milliseconds>" in three digits, or by " +0000" when `milliseconds` is negative; written into
// `buf` (64 bytes), answering the end.
char* writeCivil(char* buf, const Civil& c, std::int64_t milliseconds) {
  const auto second = static_cast<unsigned>(c.secondOfDay);
  char* out = buf;
  if (c.year >= 0 && c.year <= 9999) {
    out = writeDigits(out, static_cast<unsigned>(c.year), 4);
  } else {
    // The buffer suffices because floorSeconds limits the year to about 31 million either way.
    const int n = std::snprintf(buf, 32, "%04lld", static_cast<long long>(c.year));
    out += n > 0 ? n : 0;
  }
  *out++ = '-';
  out = writeDigits(out, c.month, 2);
  *out++ = '-';
  out = writeDigits(out, c.day, 2);
  *out++ = ' ';
  out = writeDigits(out, second / 3600, 2);
  *out++ = ':';
  out = writeDigits(out, second / 60 % 60, 2);
  *out++ = ':';
  out = writeDigits(out, second % 60, 2);
  if (milliseconds < 0) {
    for (const char ch : std::string_view(" +0000")) *out++ = ch;
  } else {
    *out++ = '.';
    out = writeDigits(out, static_cast<unsigned>(milliseconds), 3);
  }
  return out;
}

std::string civilText(const Civil& c, std::int64_t milliseconds) {
  char buf[64];
  // writeCivil writes no terminating null, so the returned end gives the length.
  return std::string(buf, writeCivil(buf, c, milliseconds));
}

// The month must be 1 to 12, as it indexes the table.
unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Whole seconds of a date, rounded toward the past; clamped far outside any calendar in use.
std::int64_t floorSeconds(double s) {
  constexpr double kLimit = 1e15;  // about 31 million years
  // The negated comparison also catches NaN, which compares false with everything; converting NaN
  // or an out-of-range double to an integer is undefined.
  if (!(s > -kLimit)) return static_cast<std::int64_t>(-kLimit);
  if (!(s < kLimit)) return static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(std::floor(s));
}

// Reads 1 to maxDigits ASCII digits at text[pos]; advances pos.
std::optional<unsigned> readNumber(std::string_view text, std::size_t& pos, std::size_t maxDigits) {
  // Digits beyond maxDigits stay unread, so the caller's next check rejects them. The callers ask
  // for at most four digits, which cannot overflow the value.
  std::size_t start = pos;
  unsigned value = 0;
  while (pos < text.size() && pos - start < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

std::optional<Date> makeDate(std::int64_t y, unsigned m, unsigned d, unsigned hh, unsigned mm,
                             unsigned ss) {
  // The month is tested before daysInMonth uses it. A leap second (60) is refused.
  if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m) || hh > 23 || mm > 59 || ss > 59) {
    return std::nullopt;
  }
  const std::int64_t days = daysFromCivil(y, m, d);
  return Date(static_cast<double>(days * 86400 + hh * 3600 + mm * 60 + ss));
}

}  // namespace

void Date::setNowSource(NowSource source) noexcept {
  gNowSource.store(source);
}

Date Date::now() noexcept {
  // Loaded once, so that a reset to null by another thread cannot come between the test and the
  // call.
  NowSource source = gNowSource.load();
  return Date(source != nullptr ? source() : systemNow());
}

std::string Date::description() const {
  return civilText(civilFromSeconds(floorSeconds(seconds_)), -1);
}

void Date::describeInto(std::string& out) const {
  char buf[64];
  out.append(buf, writeCivil(buf, civilFromSeconds(floorSeconds(seconds_)), -1));
}

namespace {
// Added to UTC to get local time, so it is positive east of Greenwich.
std::atomic<int> gDeviceUTCOffset{0};
}  // namespace

int Date::deviceUTCOffset() noexcept {
  return gDeviceUTCOffset.load();
}

void Date::setDeviceUTCOffset(int seconds) noexcept {
  gDeviceUTCOffset.store(seconds);
}

std::string Date::localDescriptionWithMilliseconds() const {
  // Scaled before flooring, so that seconds and milliseconds come from one integer. For -0.5 s
  // that is -500, which becomes second -1 and fraction 500: 23:59:59.500 on the day before.
  const std::int64_t milliseconds = floorSeconds(seconds_ * 1000.0);
  std::int64_t seconds = milliseconds / 1000;
  std::int64_t fraction = milliseconds % 1000;
  if (fraction < 0) {
    fraction += 1000;
    seconds -= 1;
  }
  // The shifted time is split as if it were UTC, which yields the local fields.
  return civilText(civilFromSeconds(seconds + deviceUTCOffset()), fraction);
}

std::optional<Date> Date::parseDay(std::string_view text) {
  std::size_t pos = 0;
  auto y = readNumber(text, pos, 4);
  if (!y || !expect(text, pos, '-')) return std::nullopt;
  auto m = readNumber(text, pos, 2);
  if (!m || !expect(text, pos, '-')) return std::nullopt;
  auto d = readNumber(text, pos, 2);
  // Text after the day makes the whole reading fail.
  if (!d || pos != text.size()) return std::nullopt;
  return makeDate(*y, *m, *d, 0, 0, 0);
}

std::optional<Date> Date::parseBuildTimestamp(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths{
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() < 3) return std::nullopt;
  unsigned month = 0;
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    // The comparison is case-sensitive: "sep" leaves month at 0 and is refused.
    if (text.substr(0, 3) == kMonths[i]) month = i + 1;
  }
  if (month == 0) return std::nullopt;
  std::size_t pos = 3;
  // Takes one or more blanks, which lets a padded day such as "Sep  8 2026" through.
  auto blanks = [&] {
    std::size_t start = pos;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    return pos > start;
  };
  if (!blanks()) return std::nullopt;
  auto d = readNumber(text, pos, 2);
  if (!d || !blanks()) return std::nullopt;
  auto y = readNumber(text, pos, 4);
  if (!y || !blanks()) return std::nullopt;
  auto hh = readNumber(text, pos, 2);
  if (!hh || !expect(text, pos, ':')) return std::nullopt;
  auto mm = readNumber(text, pos, 2);
  if (!mm || !expect(text, pos, ':')) return std::nullopt;
  auto ss = readNumber(text, pos, 2);
  if (!ss || pos != text.size()) return std::nullopt;
  return makeDate(*y, month, *d, *hh, *mm, *ss);
}

std::optional<Date> Date::parseDateTimeWithZone(std::string_view text) {
  std::size_t pos = 0;
  auto y = readNumber(text, pos, 4);
  // The year needs exactly four digits here; the other date and time fields may have one or two.
  if (!y || pos != 4 || !expect(text, pos, '-')) return std::nullopt;
  auto m = readNumber(text, pos, 2);
  if (!m || !expect(text, pos, '-')) return std::nullopt;
  auto d = readNumber(text, pos, 2);
  if (!d || !expect(text, pos, ' ')) return std::nullopt;
  auto hh = readNumber(text, pos, 2);
  if (!hh || !expect(text, pos, ':')) return std::nullopt;
  auto mm = readNumber(text, pos, 2);
  if (!mm || !expect(text, pos, ':')) return std::nullopt;
  auto ss = readNumber(text, pos, 2);
  if (!ss || !expect(text, pos, ' ')) return std::nullopt;
  int offset = 0;
  if (expect(text, pos, 'Z')) {
    offset = 0;
  } else {
    // The sign is noted before expect() moves past it.
    const bool minus = pos < text.size() && text[pos] == '-';
    if (!expect(text, pos, '+') && !expect(text, pos, '-')) return std::nullopt;
    const std::size_t start = pos;
    auto zone = readNumber(text, pos, 4);
    // All four digits are required, since the number is split by hundreds: "+0530" reads as 530,
    // so 5 hours and 30 minutes, 19800 seconds.
    if (!zone || pos - start != 4 || *zone % 100 > 59) return std::nullopt;
    offset = static_cast<int>(*zone / 100 * 3600 + *zone % 100 * 60) * (minus ? -1 : 1);
  }
  if (pos != text.size()) return std::nullopt;
  const auto date = makeDate(*y, *m, *d, *hh, *mm, *ss);
  if (!date) return std::nullopt;
  // The fields are local to the zone, so the offset is subtracted: 10:00:00 +0200 is 08:00:00 UTC.
  return date->addingTimeInterval(-offset);
}

int wholeMonthsBetween(const Date& from, const Date& to) {
  const std::int64_t a = floorSeconds(from.timeIntervalSince1970());
  const std::int64_t b = floorSeconds(to.timeIntervalSince1970());
  const Civil ca = civilFromSeconds(a);
  const Civil cb = civilFromSeconds(b);
  // Counts month boundaries first; the steps below move an incomplete month toward zero. From
  // 2024-03-15 to 2024-01-20 the difference is -2, and as the 20th is later than the 15th the
  // result is -1.
  std::int64_t months = (cb.year - ca.year) * 12 + (static_cast<std::int64_t>(cb.month) - ca.month);
  // Position inside the month: day, then time of day. A month counts only once it is complete.
  const auto inMonth = [](const Civil& c) {
    return static_cast<std::int64_t>(c.day) * 86400 + c.secondOfDay;
  };
  if (months > 0 && inMonth(cb) < inMonth(ca)) --months;
  if (months < 0 && inMonth(cb) > inMonth(ca)) ++months;
  return static_cast<int>(months);
}

}  // namespace platform
