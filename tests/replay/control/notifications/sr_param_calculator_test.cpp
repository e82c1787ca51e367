/*
 * Checks the short "sr" code answered to the agent, with one table for new sessions and one for
 * status updates. make() turns each row into a SessionStateConfiguration with a fixed draw,
 * SRParamCalculator works out the parameters, and code() reads back their single entry. Apart from
 * the draw, equal inputs can give different codes in the two tables, so a change to shared logic
 * has to be checked against both.
 */
#include "replay/QuorvaneSessionReplay/control/notifications/sr_param_calculator.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include "tests/replay/control/notifications/fixed_dice.h"

namespace qvx::replay::sr_param_test {

using qvx::replay::fakes::FixedDice;

// The rows fill this by position, so swapping two members of the same type would silently change
// what the rows mean.
struct Fields {
  bool capture;
  bool trim;
  std::optional<bool> screenRecord;
  bool full;
  bool crashes;
  std::int64_t trafficControl;
  DiceResult dice;
};

constexpr auto kNone = std::nullopt;
constexpr auto kPassed = DiceResult::passed;
constexpr auto kFailed = DiceResult::failed;

// Settings not listed in Fields keep their defaults, so the tables say nothing about them.
SessionStateConfiguration make(const Fields& fields) {
  ConfigurationNotificationData configuration;
  configuration.capture = fields.capture;
  configuration.trimCrashReplayOptIn = fields.trim;
  configuration.screenRecordOptIn = fields.screenRecord;
  configuration.fullSessionConfigReceived = fields.full;
  configuration.crashesEnabled = fields.crashes;
  configuration.trafficControlPercentage = fields.trafficControl;
  return SessionStateConfiguration(configuration, std::make_shared<FixedDice>(fields.dice));
}

std::string code(const platform::ValueDict& parameters) {
  EXPECT_EQ(parameters.size(), 1u);
  const auto it = parameters.find("sr");
  return it == parameters.end() ? "(none)" : it->second.asString().value_or("(not text)");
}

// With trim and screen recording both opted in, the code carries r and not c. A full configuration
// gives a leading 1 even with capture off.
TEST(SRParamCalculatorTest, NewSessionCodes) {
  struct Row {
    Fields fields;
    const char* expected;
  };
  // capture, trim, screen recording, full configuration, crashes, traffic control, draw
  const Row rows[] = {
      {{false, false, kNone, false, false, 0, kPassed}, "0"},
      {{true, true, kNone, false, false, 0, kPassed}, "1c"},
      {{false, true, false, false, false, 0, kPassed}, "0c"},
      {{false, true, true, true, false, 0, kPassed}, "1r3"},
      {{false, true, false, true, false, 0, kPassed}, "1c3"},
      {{false, false, kNone, true, false, 0, kPassed}, "13"},
      // Sampling has no part in the new-session code.
      {{false, false, true, true, false, 0, kFailed}, "1r3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(code(SRParamCalculator().newSessionParameters(make(row.fields))), row.expected);
  }
}

// Crashes alone, or a traffic control of 1 alone, turns "0" into "1". Screen recording without the
// full configuration counts for nothing: the code falls back to "0c" with trim and to "0" without
// it.
TEST(SRParamCalculatorTest, StatusUpdateCodes) {
  struct Row {
    Fields fields;
    const char* expected;
  };
  // capture, trim, screen recording, full configuration, crashes, traffic control, draw
  const Row rows[] = {
      {{false, false, kNone, false, false, 0, kPassed}, "0"},
      {{false, true, true, true, true, 50, kFailed}, "1rkf2"},
      {{false, true, false, true, true, 0, kPassed}, "1ck"},
      {{false, false, kNone, false, true, 0, kPassed}, "1"},
      {{false, false, kNone, false, false, 1, kPassed}, "1"},
      {{true, true, kNone, false, false, 0, kPassed}, "1c"},
      {{false, true, true, false, false, 0, kPassed}, "0c"},
      // A draw only counts for screen recording with a full configuration.
      {{false, false, true, true, false, 0, kPassed}, "0r"},
      {{false, false, kNone, true, false, 0, kFailed}, "0"},
      {{false, false, true, false, false, 0, kFailed}, "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(code(SRParamCalculator().statusUpdateParameters(make(row.fields))), row.expected);
  }
}

}  // namespace qvx::replay::sr_param_test
