/*
 * Checks what the v3 and v4 configuration sanitizers do to a parsed document: which values they
 * repair, which keys they drop or pass on, and when they reject the whole document. In the rule
 * table, a JSON fragment is merged into a minimal valid document, the result is sanitized, and the
 * one key under test is looked up again by its path. The other tests pass whole documents, because
 * they are about top-level keys, mandatory parts or the argument itself.
 */
#include "agent/ios-core/Configuration/config_sanitizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/agent/core/Configuration/configuration_test_support.h"

namespace qvx {
namespace {

using testing_support::at;
using testing_support::json;

enum class Doc { v3, v4Server, v4Stored };

ConfigurationResult<platform::ValueDict> sanitize(Doc doc, const platform::Value& value) {
  switch (doc) {
    case Doc::v3:
      return ConfigSanitizerV3::sanitize(value);
    case Doc::v4Server:
      return ConfigSanitizerV4::sanitize(value, SanitizationOption::serverResponse);
    case Doc::v4Stored:
      return ConfigSanitizerV4::sanitize(value, SanitizationOption::storedConfig);
  }
  // Reached only if doc holds none of the enumerators. The switch has no default, so compilers
  // that check enum switches can warn when a new Doc value lacks a case.
  return ConfigurationError{};
}

// One rule row: a part holding one value (or lacking it), and what the key holds afterwards
// ("-" for no key).
struct Row {
  Doc doc;
  const char* part;   // JSON path of the part, e.g. "zazozaVozivConfig"
  // An empty string still creates the part as an empty object, which is how rows test the values
  // given to missing keys.
  const char* input;  // members of that part, as JSON text inside {}
  const char* key;
  // Parsed as JSON before the comparison, so an expected string carries its own quotes. A lone "-"
  // is not valid JSON and cannot be mistaken for a real value.
  const char* expected;
};

// Merges the members into the object at the slash-separated path, creating the objects on the way.
void mergeAt(platform::Value& object, std::string_view path, const platform::ValueDict& members) {
  // The path is used up, so object is the target itself. Members replace keys of the same name: a
  // row with "state":"DISABLED" overrides the "enabled" that documentWith put there.
  if (path.empty()) {
    for (const auto& [key, value] : members) object.set(key, value);
    return;
  }
  const std::size_t slash = path.find('/');
  const std::string key(path.substr(0, slash));
  platform::Value child =
      object.contains(key) ? object[key] : platform::Value(platform::ValueDict());
  // npos needs its own branch: npos + 1 wraps to 0, so substr would return the same path again and
  // the recursion would not end. For "appConfig/replayConfig" the calls see that path, then
  // "replayConfig", then an empty one.
  mergeAt(child, slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1),
          members);
  object.set(key, std::move(child));
}

// The smallest valid document whose part at `part` holds the given members.
platform::Value documentWith(Doc doc, const std::string& part, const std::string& members) {
  // A v4 document needs a state in dynamicConfig to be accepted, while v3 takes an empty
  // dynamicConfig. Presence is enough in v4: rows with a null or unknown state are repaired to
  // "enabled", not rejected.
  platform::Value document = doc == Doc::v3 ? json("{\"dynamicConfig\":{}}")
                                            : json("{\"dynamicConfig\":{\"state\":\"enabled\"}}");
  // rfind at position 0 is a prefix test, so "appConfig/bp3Config" matches too. Without an
  // applicationId the server form would fail with invalidAppId before the rule under test could be
  // seen. It is merged first so that a row can replace it.
  if (doc != Doc::v3 && part.rfind("appConfig", 0) == 0) {
    mergeAt(document, "appConfig", {{"applicationId", platform::Value("a")}});
  }
  mergeAt(document, part, *json("{" + members + "}").dictPtr());
  return document;
}

// The isFMSRConfig rows fix how the flag is derived when it is absent: it is true when
// trafficControlPercentage and crashesEnabled are both there as numbers or booleans, even if
// crashesEnabled is false. So 20 with false gives true, while 20 alone, or "20" as a string, gives
// false. A flag already in the document wins over the derived value.
TEST(ConfigSanitizerTest, EachRuleRepairsItsKey) {
  // For sendIntervalSec the range is 10 to 120 and the fallback 120: 5 rises to 10, 500 drops to
  // 120, and 60.5 is not whole and gives 120. The value true gives 10, not the fallback, so it
  // counts as 1 and is raised to the minimum. Limits belong to a part, not to a key name:
  // trafficControlPercentage 0 becomes 1 in appConfig but stays 0 in its replayConfig.
  const std::vector<Row> rows = {
      // Integers: clamped, fallback for other classes, a whole real accepted as an integer.
      {Doc::v3, "zazozaVozivConfig", "\"sendIntervalSec\":5", "sendIntervalSec", "10"},
      {Doc::v3, "zazozaVozivConfig", "\"sendIntervalSec\":500", "sendIntervalSec", "120"},
      {Doc::v3, "zazozaVozivConfig", "\"sendIntervalSec\":\"60\"", "sendIntervalSec", "120"},
      {Doc::v3, "zazozaVozivConfig", "\"sendIntervalSec\":60.0", "sendIntervalSec", "60"},
      {Doc::v3, "zazozaVozivConfig", "\"sendIntervalSec\":60.5", "sendIntervalSec", "120"},
      {Doc::v3, "zazozaVozivConfig", "\"sendIntervalSec\":null", "sendIntervalSec", "120"},
      {Doc::v3, "zazozaVozivConfig", "\"sendIntervalSec\":true", "sendIntervalSec", "10"},
      {Doc::v3, "zazozaVozivConfig", "\"visitStoreVersion\":7", "visitStoreVersion", "2"},
      {Doc::v3, "zazozaVozivConfig", "", "visitStoreVersion", "2"},
      {Doc::v3, "zazozaVozivConfig", "\"maxCachedCrashesCount\":150", "maxCachedCrashesCount",
       "100"},
      {Doc::v3, "zazozaVozivConfig", "\"maxEventsPerSession\":1e30", "maxEventsPerSession",
       "9223372036854775807"},
      {Doc::v3, "zazozaVozivConfig", "\"maxEventsPerSession\":18446744073709551615",
       "maxEventsPerSession", "9223372036854775807"},
      {Doc::v3, "zazozaVozivConfig/rageTapConfig", "\"minimumNumberOfTaps\":1",
       "minimumNumberOfTaps", "3"},
      {Doc::v3, "zazozaVozivConfig/replayConfig", "", "protocolVersion", "1"},
      {Doc::v3, "appConfig", "\"trafficControlPercentage\":0", "trafficControlPercentage", "1"},
      {Doc::v3, "appConfig/replayConfig", "\"trafficControlPercentage\":0",
       "trafficControlPercentage", "0"},
      {Doc::v3, "dynamicConfig", "\"serverId\":0", "serverId", "1"},
      {Doc::v3, "dynamicConfig", "\"multiplicity\":-4", "multiplicity", "0"},
      {Doc::v4Server, "appConfig", "\"maxBeaconSizeKib\":100", "maxBeaconSizeKib", "256"},
      {Doc::v4Server, "appConfig", "\"maxBeaconSizeKib\":20000", "maxBeaconSizeKib", "10240"},
      {Doc::v4Server, "appConfig", "", "maxBeaconSizeKib", "1024"},
      {Doc::v4Server, "environmentConfig", "\"maxBeaconSizeKib\":100", "maxBeaconSizeKib", "256"},
      {Doc::v4Server, "environmentConfig", "\"maxBeaconSizeKib\":20000", "maxBeaconSizeKib",
       "10240"},
      {Doc::v4Server, "environmentConfig", "", "maxBeaconSizeKib", "1024"},
      {Doc::v4Server, "appConfig", "\"uaMaxDurationMs\":5", "uaMaxDurationMs", "1000"},
      {Doc::v4Server, "environmentConfig/bp3Config", "\"sendIntervalSec\":500", "sendIntervalSec",
       "120"},
      // Strings from a set: matched without regard to case, kept as received.
      {Doc::v3, "dynamicConfig", "\"status\":\"error\"", "status", "\"error\""},
      {Doc::v3, "dynamicConfig", "\"status\":\"bogus\"", "status", "\"OK\""},
      {Doc::v3, "dynamicConfig", "\"status\":1", "status", "\"OK\""},
      {Doc::v4Server, "dynamicConfig", "\"state\":\"PRIORITY=HIGH\"", "state", "\"PRIORITY=HIGH\""},
      {Doc::v4Server, "dynamicConfig", "\"state\":\"DISABLED\"", "state", "\"DISABLED\""},
      {Doc::v4Server, "dynamicConfig", "\"state\":\"off\"", "state", "\"enabled\""},
      {Doc::v4Server, "dynamicConfig", "\"state\":null", "state", "\"enabled\""},
      {Doc::v4Server, "dynamicConfig/bp3Config", "\"status\":\"Error\"", "status", "\"Error\""},
      // Booleans: numbers count, other classes take the fallback or lose the key.
      {Doc::v3, "appConfig", "\"capture\":0", "capture", "false"},
      {Doc::v3, "appConfig", "\"capture\":7", "capture", "true"},
      {Doc::v3, "appConfig", "\"capture\":1.5", "capture", "true"},
      {Doc::v3, "appConfig", "\"capture\":\"false\"", "capture", "true"},
      {Doc::v3, "appConfig/replayConfig", "\"capture\":\"yes\"", "capture", "false"},
      {Doc::v4Server, "appConfig/bp3Config", "\"gen3Enabled\":1", "gen3Enabled", "true"},
      {Doc::v4Server, "appConfig", "\"rum2gEnabled\":\"yes\"", "rum2gEnabled", "-"},
      {Doc::v4Server, "appConfig", "", "rum2gEnabled", "-"},
      {Doc::v4Server, "environmentConfig", "\"rum3gIDsEnabled\":0", "rum3gIDsEnabled", "false"},
      // Optional strings and string arrays.
      {Doc::v4Server, "environmentConfig", "\"tracestateKeyPrefix\":5", "tracestateKeyPrefix", "-"},
      {Doc::v4Server, "environmentConfig", "\"environmentId\":\"e1\"", "environmentId", "\"e1\""},
      {Doc::v4Server, "appConfig", "\"userInteractionCapture\":[\"all\",1]",
       "userInteractionCapture", "[]"},
      {Doc::v4Server, "appConfig", "\"userInteractionCapture\":[]", "userInteractionCapture", "[]"},
      {Doc::v4Server, "appConfig", "\"userInteractionCapture\":[\"Touch\",\"all\"]",
       "userInteractionCapture", "[\"Touch\",\"all\"]"},
      {Doc::v4Server, "appConfig", "", "userInteractionCapture", "[]"},
      // The derived full-replay flag.
      {Doc::v3, "appConfig/replayConfig",
       "\"trafficControlPercentage\":20,\"crashesEnabled\":false", "isFMSRConfig", "true"},
      {Doc::v3, "appConfig/replayConfig", "\"trafficControlPercentage\":true,\"crashesEnabled\":1",
       "isFMSRConfig", "true"},
      {Doc::v3, "appConfig/replayConfig", "\"trafficControlPercentage\":20", "isFMSRConfig",
       "false"},
      {Doc::v3, "appConfig/replayConfig",
       "\"trafficControlPercentage\":20,\"crashesEnabled\":true,\"isFMSRConfig\":false",
       "isFMSRConfig", "false"},
      {Doc::v3, "appConfig/replayConfig", "\"isFMSRConfig\":1", "isFMSRConfig", "true"},
      {Doc::v3, "appConfig/replayConfig",
       "\"trafficControlPercentage\":\"20\",\"crashesEnabled\":true", "isFMSRConfig", "false"},
      // Parts that are not objects are removed; unknown keys pass through at any level.
      {Doc::v3, "zazozaVozivConfig", "\"rageTapConfig\":\"x\"", "rageTapConfig", "-"},
      {Doc::v3, "appConfig", "\"replayConfig\":[]", "replayConfig", "-"},
      {Doc::v4Server, "appConfig", "\"bp3Config\":7", "bp3Config", "-"},
      {Doc::v3, "zazozaVozivConfig/replayConfig", "\"colorMasking\":{\"a\":1}", "colorMasking",
       "{\"a\":1}"},
      {Doc::v3, "appConfig", "\"applicationId\":42", "applicationId", "42"},
      {Doc::v4Server, "appConfig", "\"applicationId\":null", "applicationId", "null"},
  };
  for (const Row& row : rows) {
    const platform::Value document = documentWith(row.doc, row.part, row.input);
    SCOPED_TRACE(document.description());
    auto result = sanitize(row.doc, document);
    ASSERT_TRUE(result.ok()) << result.error().message;
    // The lookup below returns a pointer into this Value, so it must stay a named local for as
    // long as value is used.
    const platform::Value sanitized(result.value());
    const platform::Value* value = at(sanitized, std::string(row.part) + "/" + row.key);
    // Wrapped in a string_view to compare characters; comparing two const char pointers would
    // compare addresses.
    if (std::string_view(row.expected) == "-") {
      EXPECT_EQ(value, nullptr) << row.key;
    } else {
      ASSERT_NE(value, nullptr) << row.key;
      EXPECT_EQ(*value, json(row.expected)) << row.key << " = " << value->description();
    }
  }
}

// v3 carries the time in timestamp, v4 in revision. A negative number is raised to 0, so -5 and -1
// become 0.0, and 12 stays 12.0. A value of another class, such as "abc" or [1], gets no fallback
// and does not lose its key.
TEST(ConfigSanitizerTest, TimeStampsAreClampedOrLeftAlone) {
  struct Case {
    Doc doc;
    const char* text;
    const char* key;
    const char* expected;
  };
  for (const Case& c : {
           Case{Doc::v3, "{\"dynamicConfig\":{},\"timestamp\":-5}", "timestamp", "0.0"},
           Case{Doc::v3, "{\"dynamicConfig\":{},\"timestamp\":\"abc\"}", "timestamp", "\"abc\""},
           Case{Doc::v3, "{\"dynamicConfig\":{},\"timestamp\":12}", "timestamp", "12.0"},
           Case{Doc::v4Server, "{\"dynamicConfig\":{\"state\":\"enabled\"},\"revision\":-1}",
                "revision", "0.0"},
           Case{Doc::v4Server, "{\"dynamicConfig\":{\"state\":\"enabled\"},\"revision\":[1]}",
                "revision", "[1]"},
       }) {
    auto result = sanitize(c.doc, json(c.text));
    ASSERT_TRUE(result.ok()) << c.text;
    const platform::Value sanitized(result.value());
    ASSERT_NE(at(sanitized, c.key), nullptr);
    EXPECT_EQ(*at(sanitized, c.key), json(c.expected)) << c.text;
  }
  // A missing time stamp stays missing, and missing parts are not inserted.
  auto bare = ConfigSanitizerV3::sanitize(json("{\"dynamicConfig\":{}}"));
  ASSERT_TRUE(bare.ok());
  // Counts top-level keys, so the 1 is dynamicConfig alone; values filled in inside it do not show
  // here.
  EXPECT_EQ(bare.value().size(), 1u);
}

// A missing applicationId is an error only for the server form, and a null one counts as present.
// {"appConfig":{}} breaks two rules at once: the server form reports invalidAppId because it looks
// at appConfig first, while the stored form has no such check and reports invalidBody for the
// missing dynamicConfig.
TEST(ConfigSanitizerTest, MandatoryPartsAndTheirErrorPrecedence) {
  struct Case {
    Doc doc;
    const char* text;
    std::optional<APIResponseError> error;
  };
  const auto body = APIResponseError::invalidBody;
  const auto appId = APIResponseError::invalidAppId;
  for (const Case& c : {
           Case{Doc::v3, "[]", body},
           Case{Doc::v3, "\"text\"", body},
           Case{Doc::v3, "{}", body},
           Case{Doc::v3, "{\"dynamicConfig\":\"x\"}", body},
           Case{Doc::v3, "{\"appConfig\":{},\"zazozaVozivConfig\":{}}", body},
           Case{Doc::v3, "{\"dynamicConfig\":{}}", std::nullopt},
           Case{Doc::v4Server, "[1]", body},
           Case{Doc::v4Server, "{\"dynamicConfig\":{}}", body},
           Case{Doc::v4Server, "{\"dynamicConfig\":[]}", body},
           Case{Doc::v4Server, "{\"dynamicConfig\":{\"state\":\"enabled\"},\"appConfig\":{}}",
                appId},
           Case{Doc::v4Stored, "{\"dynamicConfig\":{\"state\":\"enabled\"},\"appConfig\":{}}",
                std::nullopt},
           Case{Doc::v4Server, "{\"dynamicConfig\":{\"state\":\"enabled\"}}", std::nullopt},
           Case{
               Doc::v4Server,
               "{\"dynamicConfig\":{\"state\":\"enabled\"},\"appConfig\":{\"applicationId\":null}}",
               std::nullopt},
           // The application part is checked before the dynamic one.
           Case{Doc::v4Server, "{\"appConfig\":{}}", appId},
           Case{Doc::v4Stored, "{\"appConfig\":{}}", body},
       }) {
    auto result = sanitize(c.doc, json(c.text));
    EXPECT_EQ(result.ok(), !c.error.has_value()) << c.text;
    EXPECT_EQ(result.apiResponseError(), c.error) << c.text;
  }
}

TEST(ConfigSanitizerTest, TheArgumentIsNotChanged) {
  // A serverId of 0 is out of range and gets repaired to 1, so a sanitizer that worked in place
  // would change input and fail the comparison with copy.
  const platform::Value input = json("{\"dynamicConfig\":{\"serverId\":0},\"extra\":1}");
  const platform::Value copy = input;
  auto result = ConfigSanitizerV3::sanitize(input);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(input, copy);
  EXPECT_EQ(platform::Value(result.value())["extra"], platform::Value(1));
}

}  // namespace
}  // namespace qvx
