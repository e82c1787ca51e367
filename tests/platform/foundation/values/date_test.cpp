/*
 * Checks the Date value type: arithmetic on seconds, UTC and device-zone descriptions, the
 * parsers, whole-month differences and the replaceable clock. Most expectations are seconds since
 * 1970 or exact texts, and the parsers are also used to build dates for other tests. The device
 * offset and the clock source are set through static calls on Date, so the tests that change them
 * put them back before they end.
 */
#include "platform/foundation/values/date.h"

#include <optional>
#include <string>
#include <utility>
#include <gtest/gtest.h>

namespace platform {
namespace {

// Turns a day text into a Date for the other tests. A text that doesn't parse is reported here,
// and the fallback Date lets the calling test run on instead of reading an empty optional.
Date day(const char* text) {
  auto d = Date::parseDay(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Date());
}

TEST(DateTest, ArithmeticAndComparison) {
  const Date a(100.5);
  const Date b = a.addingTimeInterval(-0.5);
  EXPECT_EQ(b.timeIntervalSince1970(), 100.0);
  EXPECT_EQ(a.timeIntervalSinceDate(b), 0.5);
  EXPECT_LT(b, a);
  // The reference date is 2001-01-01 00:00:00 UTC, 978307200 seconds after 1970.
  EXPECT_EQ(Date::withTimeIntervalSinceReferenceDate(0).timeIntervalSince1970(), 978307200.0);
  EXPECT_EQ(Date(978307201).timeIntervalSinceReferenceDate(), 1.0);
}

TEST(DateTest, DescriptionIsUtcWholeSeconds) {
  // Seconds are floored, not rounded or cut toward zero: 1709164799.999 stays on 28 February, and
  // -0.5 falls back to 23:59:59 of the day before 1970.
  const std::pair<double, const char*> cases[] = {
      {0, "1970-01-01 00:00:00 +0000"},
      {1709164799.999, "2024-02-28 23:59:59 +0000"},
      {1709164800, "2024-02-29 00:00:00 +0000"},
      {-0.5, "1969-12-31 23:59:59 +0000"},
      {4102444800, "2100-01-01 00:00:00 +0000"},
      // Years outside four digits print as "%04lld" prints them.
      {-62167219200, "0000-01-01 00:00:00 +0000"},
      {-62167219201, "-001-12-31 23:59:59 +0000"},
      {253402300799, "9999-12-31 23:59:59 +0000"},
      {253402300800, "10000-01-01 00:00:00 +0000"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(Date(seconds).description(), text);
    // The same text written onto the end of another.
    std::string out = "at ";
    // The prefix shows that describeInto appends and leaves what the text already held.
    Date(seconds).describeInto(out);
    EXPECT_EQ(out, std::string("at ") + text);
  }
}

TEST(DateTest, LocalDescriptionWithMillisecondsCutsInTheDeviceZone) {
  struct Row {
    double seconds;
    int offset;
    const char* text;
  };
  // Milliseconds are floored too: 59.9996 gives .999 and doesn't roll into the next minute, and
  // -0.0005 becomes 23:59:59.999. The offset is in seconds east of UTC, so 3600 + 1800 moves 02:40
  // to 04:10.
  for (const Row row : {Row{59.9996, 0, "1970-01-01 00:00:59.999"},
                        Row{1.5e9 + 0.25, 0, "2017-07-14 02:40:00.250"},
                        Row{1.5e9 + 0.25, 3600 + 1800, "2017-07-14 04:10:00.250"},
                        Row{0.0, -3600, "1969-12-31 23:00:00.000"},
                        Row{-0.0005, 0, "1969-12-31 23:59:59.999"},
                        Row{253402300800.125, 0, "10000-01-01 00:00:00.125"},
                        Row{-62167219200.5, 0, "-001-12-31 23:59:59.500"}}) {
    Date::setDeviceUTCOffset(row.offset);
    EXPECT_EQ(Date(row.seconds).localDescriptionWithMilliseconds(), row.text) << row.seconds;
  }
  // The offset outlives this test, so it goes back to zero for whatever runs next in the process.
  Date::setDeviceUTCOffset(0);
}

TEST(DateTest, ParseDayAndBuildTimestamp) {
  EXPECT_EQ(day("2024-02-29").timeIntervalSince1970(), 1709164800.0);
  EXPECT_EQ(day("1970-01-01").timeIntervalSince1970(), 0.0);
  // Covers a leap day in a common year, month and day out of range, wrong separators, and extra or
  // absent characters at either end.
  for (const char* bad : {"", "2023-02-29", "2024-13-01", "2024-00-10", "2024-01-32", "2024/01/01",
                          "2024-01-01 ", "x2024-01-01", "2024-01"}) {
    EXPECT_FALSE(Date::parseDay(bad).has_value()) << bad;
  }
  EXPECT_EQ(Date::parseBuildTimestamp("Sep 28 2026 10:11:12"),
            day("2026-09-28").addingTimeInterval(10 * 3600 + 11 * 60 + 12));
  // A one-digit day is padded with a second blank, the layout the compiler's __DATE__ uses.
  EXPECT_EQ(Date::parseBuildTimestamp("Feb  3 2025 00:00:01"),
            day("2025-02-03").addingTimeInterval(1));
  for (const char* bad : {"Sept 28 2026 10:11:12", "Sep 31 2026 10:11:12", "Sep 28 2026 24:00:00",
                          "Sep 28 2026", "sep 28 2026 10:11:12"}) {
    EXPECT_FALSE(Date::parseBuildTimestamp(bad).has_value()) << bad;
  }
}

TEST(DateTest, WholeMonthsBetweenTable) {
  struct Case {
    const char* from;
    const char* to;
    int months;
  };
  // A month counts once the day of the month is reached: 31 January to 29 February is 0, to 31
  // March is 2. Backwards it mirrors: 15 March to 16 February is one day short of a month and
  // gives 0, while 31 March to 29 February gives -1.
  const Case cases[] = {
      {"2024-01-31", "2024-02-29", 0},  {"2024-01-31", "2024-03-31", 2},
      {"2024-01-15", "2024-02-15", 1},  {"2024-01-15", "2024-02-14", 0},
      {"2023-12-01", "2025-01-01", 13}, {"2024-03-31", "2024-02-29", -1},
      {"2024-03-15", "2024-02-16", 0},  {"2024-05-10", "2023-05-10", -12},
      {"2024-05-10", "2024-05-10", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wholeMonthsBetween(day(c.from), day(c.to)), c.months) << c.from << " -> " << c.to;
  }
  // The time of day counts as well.
  EXPECT_EQ(wholeMonthsBetween(day("2024-01-15").addingTimeInterval(3600), day("2024-02-15")), 0);
}

TEST(DateTest, DateTimeWithZone) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // The zone is subtracted to reach UTC: 03:43:20 at +0530 is 22:13:20 on the day before, the same
  // instant as the first row.
  const Case cases[] = {
      {"2023-11-14 22:13:20 +0000", 1700000000},
      {"2023-11-14 22:13:20 Z", 1700000000},
      {"2023-11-15 03:43:20 +0530", 1700000000},
      {"2023-11-14 17:13:20 -0500", 1700000000},
      {"2024-02-30 00:00:00 +0000", std::nullopt},
      {"2023-11-14 22:13:20", std::nullopt},
      {"2023-11-14 22:13:20 +00", std::nullopt},
      {"2023-11-14T22:13:20 +0000", std::nullopt},
      {"2023-11-14 22:13:20 +0000 ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto date = Date::parseDateTimeWithZone(c.text);
    // Stops the test when only one side has a value, so the dereference of c.seconds below is
    // reached only when both do.
    ASSERT_EQ(date.has_value(), c.seconds.has_value()) << c.text;
    if (date) {
      EXPECT_EQ(date->timeIntervalSince1970(), *c.seconds) << c.text;
    }
  }
  // What description() writes reads back.
  EXPECT_EQ(Date::parseDateTimeWithZone(Date(1234567890).description()), Date(1234567890));
}

double fixedNow() {
  return 1234.5;
}

TEST(DateTest, NowSourceCanBeReplaced) {
  Date::setNowSource(&fixedNow);
  EXPECT_EQ(Date::now(), Date(1234.5));
  // Null brings back the real clock; the check only asks for a time after September 2020, which
  // the fake 1234.5 would fail.
  Date::setNowSource(nullptr);
  EXPECT_GT(Date::now().timeIntervalSince1970(), 1.6e9);
}

}  // namespace
}  // namespace platform
