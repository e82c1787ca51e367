/*
 * Checks which message AgentVersionChecker logs for a build date, given a clock that stands still.
 * Each case builds a checker from a FixedTimeline and a RecordingLogger, calls warnIfOutdated once
 * and compares the whole list of logged lines, so an extra line fails as surely as a missing one.
 */
#include "agent/ios-core/Logging/agent_version_checker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/values/date.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

class FixedTimeline final : public TimelineProtocol {
 public:
  explicit FixedTimeline(platform::Date now) : now_(now) {}
  platform::Date agentTime() const override { return now_; }

 private:
  platform::Date now_;
};

TEST(AgentVersionCheckerTest, WarnsByAgeOfTheBuild) {
  const std::string aging =
      "warningForced: This agent version was built on 2026-09-28 and is aging. Please consider "
      "updating to the latest version to get the latest fixes and improvements. For more "
      "information, visit https://docs.quorvane.com/agent/ios/setup";
  const std::string unsupported =
      "severeForced: This agent version was built on 2026-09-28 and is no longer officially "
      "supported. Please update to the latest version to get the latest fixes and improvements. "
      "For more information, visit https://docs.quorvane.com/agent/ios/setup";
  struct Case {
    const char* now;
    std::vector<std::string> lines;
  };
  // The rows lie on both sides of the two limits, six and twelve months after 2026-09-28. For
  // example, 2027-03-27 is still silent, while 2027-09-27 still gets the milder message.
  const Case cases[] = {
      {"2026-12-28", {}},             // three months
      {"2027-03-27", {}},             // a day short of six months
      {"2027-04-28", {aging}},        // seven months
      {"2027-09-27", {aging}},        // a day short of twelve months
      {"2027-10-28", {unsupported}},  // thirteen months
      {"2026-09-01", {}},             // the clock is before the build date
  };
  for (const Case& c : cases) {
    // A new logger for each case, because lines left from an earlier one would break the
    // comparison of the full list.
    auto logger = std::make_shared<RecordingLogger>();
    AgentVersionChecker checker(std::make_shared<FixedTimeline>(*platform::Date::parseDay(c.now)),
                                logger);
    checker.warnIfOutdated("2026-09-28");
    EXPECT_EQ(logger->lines(), c.lines) << "now " << c.now;
  }
}

TEST(AgentVersionCheckerTest, AnUnparsableBuildDateIsReported) {
  // "2026-02-30" has the right shape but names no real day, so it must be refused too. With the
  // clock in 2030, an age warning would show up as a second line.
  for (const char* date : {"28.09.2026", "", "2026-02-30"}) {
    auto logger = std::make_shared<RecordingLogger>();
    AgentVersionChecker checker(
        std::make_shared<FixedTimeline>(*platform::Date::parseDay("2030-01-01")), logger);
    checker.warnIfOutdated(date);
    EXPECT_EQ(logger->lines(), std::vector<std::string>{
                                   "warningForced: Unable to parse agent build date '" +
                                   std::string(date) + "'. Cannot determine agent version age."});
  }
}

}  // namespace
}  // namespace qvx
