/*
 * Checks what validation makes of raw property values before a store uses them. Entries from
 * property lists and overrides go through validate, which keeps, converts, clamps or drops each
 * one. Environment text goes through validatedEnvironmentValue, which is told the key and parses
 * by its type. The two differ on numbers: the text "500" is refused as a property list value,
 * while "5" from the environment becomes 5. Both table tests use a new logger for each row, so
 * messages never mix.
 */
#include "agent/ios-core/PropertyManager/property_validator.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueArray;

// One entry and its expected fate. An empty kept means that the entry is dropped, and log lists
// the exact lines in order, so an empty list demands silence.
struct Row {
  const char* name;
  Value input;
  std::optional<Value> kept;
  std::vector<std::string> log;
};

TEST(PropertyValidatorTest, EntriesAreKeptConvertedClampedOrDropped) {
  // Common start of the messages for QVXAutoStart. A successful conversion adds a sentence to it,
  // while a refused value ends it.
  const std::string boolYes =
      "warning: Tried to load non-bool value to bool property constant: QVXAutoStart with value: ";
  // For a bool key, texts such as YES, Yes, 1 and true convert, but "Yes " with a trailing space,
  // "on" and the integer 1 do not. Integers are clamped to inclusive limits: 50 becomes 100, 6000
  // becomes 5000, and 100 and 5000 pass silently. One wrong element drops a whole string array,
  // while QVXPublicKeyPins accepts mixed elements. The prefix does not decide what is kept, since
  // UIBackgroundModes passes. The value of QVXMonitorCookie is masked even in its own warning.
  const Row rows[] = {
      {"QVXAutoStart",
       Value("YES"),
       Value(true),
       {boolYes + "YES. Converted string value YES to bool value true."}},
      {"QVXAutoStart",
       Value("Yes"),
       Value(true),
       {boolYes + "Yes. Converted string value Yes to bool value true."}},
      {"QVXAutoStart",
       Value("1"),
       Value(true),
       {boolYes + "1. Converted string value 1 to bool value true."}},
      {"QVXAutoStart",
       Value("true"),
       Value(true),
       {boolYes + "true. Converted string value true to bool value true."}},
      {"QVXAutoStart",
       Value("NO"),
       Value(false),
       {boolYes + "NO. Converted string value NO to bool value false."}},
      {"QVXAutoStart", Value("Yes "), std::nullopt, {boolYes + "Yes "}},
      {"QVXAutoStart", Value("on"), std::nullopt, {boolYes + "on"}},
      {"QVXAutoStart", Value(int64_t{1}), std::nullopt, {boolYes + "1"}},
      {"QVXAutoStart", Value(false), Value(false), {}},
      {"QVXAutoActionTimeoutMilliseconds",
       Value(int64_t{50}),
       Value(int64_t{100}),
       {"warning: Tried to use key QVXAutoActionTimeoutMilliseconds with value 50, which is below "
        "the minium allowed values. Setting QVXAutoActionTimeoutMilliseconds to 100."}},
      {"QVXAutoActionTimeoutMilliseconds",
       Value(int64_t{6000}),
       Value(int64_t{5000}),
       {"warning: Tried to use key QVXAutoActionTimeoutMilliseconds with value 6000, which is "
        "above the maximum allowed values. Setting QVXAutoActionTimeoutMilliseconds to 5000."}},
      {"QVXAutoActionTimeoutMilliseconds", Value(int64_t{100}), Value(int64_t{100}), {}},
      {"QVXAutoActionTimeoutMilliseconds", Value(int64_t{5000}), Value(int64_t{5000}), {}},
      {"QVXAutoActionTimeoutMilliseconds",
       Value("500"),
       std::nullopt,
       {"warning: Tried to load non-int value to int property constant: "
        "QVXAutoActionTimeoutMilliseconds with value: 500"}},
      {"QVXViewContextMinDurationMilliseconds",
       Value(int64_t{-1}),
       Value(int64_t{0}),
       {"warning: Tried to use key QVXViewContextMinDurationMilliseconds with value -1, which is "
        "below the minium allowed values. Setting QVXViewContextMinDurationMilliseconds to 0."}},
      {"QVXViewContextMinDurationMilliseconds",
       Value(std::numeric_limits<int64_t>::max()),
       Value(std::numeric_limits<int64_t>::max()),
       {}},
      {"QVXLogLevel",
       Value(int64_t{3}),
       std::nullopt,
       {"warning: Tried to load non-string value to string property constant: QVXLogLevel with "
        "value: 3",
        "warningForced: QVXLogLevel has been used with the wrong data type, expected string"}},
      {"QVXApplicationID",
       Value(true),
       std::nullopt,
       {"warning: Tried to load non-string value to string property constant: QVXApplicationID "
        "with value: 1"}},
      {"QVXExcludedControls",
       Value::array({"UIButton", int64_t{4}}),
       std::nullopt,
       {"warning: Tried to load non-string array value to array property constant: "
        "QVXExcludedControls with value: " +
        Value::array({"UIButton", int64_t{4}}).description()}},
      {"QVXExcludedControls",
       Value::array({"UIButton", "UISwitch"}),
       Value::array({"UIButton", "UISwitch"}),
       {}},
      {"QVXPublicKeyPins",
       Value::array({"pin", int64_t{4}}),
       Value::array({"pin", int64_t{4}}),
       {}},
      {"QVXPublicKeyPins",
       Value("pin"),
       std::nullopt,
       {"warning: Tried to load non-any array value to array property constant: QVXPublicKeyPins "
        "with value: pin"}},
      {"QVXMonitorCookie",
       Value(int64_t{7}),
       std::nullopt,
       {"warning: Tried to load non-string value to string property constant: QVXMonitorCookie "
        "with value: ********"}},
      {"CFBundleIdentifier",
       Value("com.example.secret"),
       std::nullopt,
       {"info: Tried to overload non-agent property with CFBundleIdentifier"}},
      {"UIBackgroundModes", Value::array({"fetch"}), Value::array({"fetch"}), {}},
  };
  for (const Row& row : rows) {
    auto logger = std::make_shared<RecordingLogger>();
    PropertyValidator validator(logger);
    platform::ValueDict result = validator.validate({{row.name, row.input}});
    if (row.kept) {
      // Ends the test before at(), which would throw if the entry had been dropped.
      ASSERT_EQ(result.size(), 1u) << row.name << " " << row.input.description();
      EXPECT_EQ(result.at(row.name), *row.kept) << row.name;
      // Compares the kind as well, so a converted YES has to arrive as a bool and not as some
      // other kind that might compare equal.
      EXPECT_EQ(result.at(row.name).kind(), row.kept->kind()) << row.name;
    } else {
      EXPECT_TRUE(result.empty()) << row.name << " " << row.input.description();
    }
    EXPECT_EQ(logger->lines(), row.log) << row.name << " " << row.input.description();
  }
}

// One call with good and bad entries together: the whole number 5.0 becomes the integer 5 and the
// flavor passes, while a bool log level and an unknown key vanish without affecting them. Empty
// input gives an empty result and logs nothing.
TEST(PropertyValidatorTest, EachEntryStandsOnItsOwn) {
  auto logger = std::make_shared<RecordingLogger>();
  PropertyValidator validator(logger);
  EXPECT_TRUE(validator.validate({}).empty());
  EXPECT_TRUE(logger->lines().empty());
  platform::ValueDict result = validator.validate({{"QVXANRTimeout", Value(5.0)},
                                                   {"QVXFlavor", Value("flutter")},
                                                   {"QVXLogLevel", Value(false)},
                                                   {"Other", Value(1)}});
  EXPECT_EQ(result, (platform::ValueDict{{"QVXANRTimeout", Value(int64_t{5})},
                                         {"QVXFlavor", Value("flutter")}}));
}

TEST(PropertyValidatorTest, EnvironmentTextIsConvertedByType) {
  // An empty value means that the text cannot be used for the key.
  struct EnvRow {
    PropertyModel key;
    const char* text;
    std::optional<Value> value;
  };
  // QVXANRTimeout allows 1 to 20, so "99" gives 20 and "-3" gives 1. Digits too long for 64 bits
  // are clamped by their sign instead of being refused, but a second sign, a lone plus or a
  // trailing letter is refused. Lists may be separated by commas, with spaces trimmed and the last
  // comma ignored, or written as a JSON array. Empty text is an empty list for an array key but no
  // value for an integer.
  const EnvRow rows[] = {
      {PropertyModel::autoStart, "false", Value(false)},
      {PropertyModel::autoStart, "Yes", Value(true)},
      {PropertyModel::autoStart, "maybe", std::nullopt},
      {PropertyModel::anrTimeout, "5", Value(int64_t{5})},
      {PropertyModel::anrTimeout, "+7", Value(int64_t{7})},
      {PropertyModel::anrTimeout, "99", Value(int64_t{20})},
      {PropertyModel::anrTimeout, "-3", Value(int64_t{1})},
      {PropertyModel::anrTimeout, "99999999999999999999", Value(int64_t{20})},
      {PropertyModel::anrTimeout, "-99999999999999999999", Value(int64_t{1})},
      {PropertyModel::anrTimeout, "+-99999999999999999999", std::nullopt},
      {PropertyModel::anrTimeout, "+-5", std::nullopt},
      {PropertyModel::anrTimeout, "++5", std::nullopt},
      {PropertyModel::anrTimeout, "+", std::nullopt},
      {PropertyModel::anrTimeout, "5s", std::nullopt},
      {PropertyModel::anrTimeout, "", std::nullopt},
      {PropertyModel::logLevel, "ALL", Value("ALL")},
      {PropertyModel::excludedControls, "UIButton, UISwitch,",
       Value::array({"UIButton", "UISwitch"})},
      {PropertyModel::excludedControls, "[\"a\",\"b\"]", Value::array({"a", "b"})},
      {PropertyModel::excludedControls, "[\"a\",1]", std::nullopt},
      {PropertyModel::excludedControls, "", Value(ValueArray{})},
      {PropertyModel::publicKeyPins, "[\"a\",1]", Value::array({"a", int64_t{1}})},
  };
  for (const EnvRow& row : rows) {
    auto logger = std::make_shared<RecordingLogger>();
    PropertyValidator validator(logger);
    std::optional<Value> value = validator.validatedEnvironmentValue(row.text, row.key);
    // Only the value is compared in this loop; the message for a clamped number is checked once
    // below.
    EXPECT_EQ(value, row.value) << rawValue(row.key) << "=" << row.text;
  }
  auto logger = std::make_shared<RecordingLogger>();
  // The returned value is ignored, since the table already covers it. Environment text is reported
  // with the same wording as a clamped property list value.
  PropertyValidator(logger).validatedEnvironmentValue("99", PropertyModel::anrTimeout);
  EXPECT_EQ(logger->lines(),
            std::vector<std::string>{"warning: Tried to use key QVXANRTimeout with value 99, which "
                                     "is above the maximum allowed values. Setting QVXANRTimeout "
                                     "to 20."});
}

}  // namespace
}  // namespace qvx
