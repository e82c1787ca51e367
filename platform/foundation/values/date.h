#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A point in time: seconds since 1970-01-01 00:00:00 UTC as a double. Value type, freely copied.
class Date {
 public:
  // Seconds between 1970-01-01 and 2001-01-01 (the reference date of property lists).
  static constexpr double kReferenceDateOffset = 978307200.0;

  // Where now() reads the wall clock: seconds since 1970. The platform clock installs its own
  // source; until it does (or after it is reset with nullptr) the system's real-time clock is used.
  using NowSource = double (*)();
  static void setNowSource(NowSource source) noexcept;

  constexpr Date() noexcept = default;  // 1970-01-01 00:00:00 UTC
  constexpr explicit Date(double secondsSince1970) noexcept : seconds_(secondsSince1970) {}

  static Date now() noexcept;
  static constexpr Date withTimeIntervalSince1970(double seconds) noexcept { return Date(seconds); }
  static constexpr Date withTimeIntervalSinceReferenceDate(double seconds) noexcept {
    return Date(seconds + kReferenceDateOffset);
  }

  constexpr double timeIntervalSince1970() const noexcept { return seconds_; }
  constexpr double timeIntervalSinceReferenceDate() const noexcept {
    return seconds_ - kReferenceDateOffset;
  }
  // Seconds from `other` to this date (positive when this date is later).
  constexpr double timeIntervalSinceDate(const Date& other) const noexcept {
    return seconds_ - other.seconds_;
  }
  constexpr Date addingTimeInterval(double seconds) const noexcept {
    return Date(seconds_ + seconds);
  }

  constexpr auto operator<=>(const Date&) const noexcept = default;
  constexpr bool operator==(const Date&) const noexcept = default;

  // "yyyy-MM-dd HH:mm:ss +0000", always in UTC; fractions of a second are cut off.
  std::string description() const;
  // The same text written onto the end of `out`.
  void describeInto(std::string& out) const;

  // "yyyy-MM-dd HH:mm:ss.SSS" in the device's time zone; the milliseconds are cut, not rounded
  // (59.9996 s prints "59.999").
  std::string localDescriptionWithMilliseconds() const;

  // The device's time zone as its offset from UTC in seconds (0, UTC, until set).
  static int deviceUTCOffset() noexcept;
  static void setDeviceUTCOffset(int seconds) noexcept;

  // "yyyy-MM-dd" read as midnight UTC (fixed Gregorian calendar, ASCII digits). Nothing when the
  // text does not have that form or names a day that does not exist.
  static std::optional<Date> parseDay(std::string_view text);

  // "MMM d yyyy HH:mm:ss" with English month abbreviations, read in UTC, as the compiler writes
  // its build date and time: "Sep 28 2026 10:11:12" (the day may be padded with a blank).
  static std::optional<Date> parseBuildTimestamp(std::string_view text);
  // "yyyy-MM-dd HH:mm:ss Z" as the en_US_POSIX locale reads it: the zone is "+hhmm" or "-hhmm"
  // (as description() writes it), or "Z" for UTC. Nothing for any other form or a day that does
  // not exist.
  static std::optional<Date> parseDateTimeWithZone(std::string_view text);

 private:
  double seconds_ = 0.0;
};

// Whole calendar months from `from` to `to` in the Gregorian calendar in UTC, as a calendar counts
// them: negative when `to` is earlier. 2024-01-31 to 2024-02-29 is 0, to 2024-03-31 is 2.
int wholeMonthsBetween(const Date& from, const Date& to);

}  // namespace platform
