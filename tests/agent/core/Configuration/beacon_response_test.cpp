/*
 * Checks how the version 3 and version 4 beacon response documents are read from JSON text,
 * written back as dictionaries, merged and viewed as one another. Most tests pass text to
 * sanitizedFrom with the server or the stored option and look at the document or the error that
 * comes back. The round-trip tests go on through asDictionary and jsonText and decode the result
 * again, so reading and writing are held to the same form. The last group damages complete default
 * documents and asks only for an answer, whatever it is.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "platform/foundation/values/json_serialization.h"
#include "tests/agent/core/Configuration/configuration_test_support.h"

namespace qvx {
namespace {

using platform::JSONSerialization;
using platform::Value;
using testing_support::at;
using testing_support::json;

// Sanitising depends on where the text came from, so each decode names one of these. Text that the
// agent wrote itself is normally read back with kStored.
constexpr auto kServer = SanitizationOption::serverResponse;
constexpr auto kStored = SanitizationOption::storedConfig;

// Takes the value of the result unchecked, so the argument must be something JSON can hold.
std::string jsonText(const Value& value) {
  return JSONSerialization::dataWithJSONObject(value).value();
}

// One field of the wrong class fails the whole document, even when the field may be left out, as
// the nested replay and application id cases show.
TEST(BeaconResponseTest, StrictDecodingOfSanitisedDocuments) {
  struct Case {
    bool v4;
    const char* text;
    bool ok;
  };
  for (
      const Case& c : {
          // Null counts as a missing field here: a null applicationId or timestamp passes, while
          // 42 or "abc" in the same place is refused. An empty dynamicConfig is enough for version
          // 3.
          Case{false, R"({"dynamicConfig":{}})", true},
          Case{false, R"({"dynamicConfig":{},"appConfig":{"applicationId":null}})", true},
          Case{false, R"({"dynamicConfig":{},"appConfig":{"applicationId":42}})", false},
          Case{false, R"({"dynamicConfig":{},"timestamp":"abc"})", false},
          Case{false, R"({"dynamicConfig":{},"timestamp":null})", true},
          Case{
              false,
              R"({"dynamicConfig":{},"zazozaVozivConfig":{"replayConfig":{"crossPlatformPreviewRecordingAlgorithm":5}}})",
              false},
          Case{true, R"({"dynamicConfig":{"state":"disabled"}})", true},
          Case{true, R"({"dynamicConfig":{"state":"enabled"},"errorCode":"7"})", false},
          Case{true, R"({"dynamicConfig":{"state":"enabled"},"errorCode":7.5})", false},
          Case{true, R"({"dynamicConfig":{"state":"enabled"},"errorReason":3})", false},
          Case{true, R"({"dynamicConfig":{"state":"enabled"},"revision":"1"})", false},
          Case{true, R"({"dynamicConfig":{"state":"enabled"},"appConfig":{"applicationId":1}})",
               false},
          Case{
              true,
              R"({"dynamicConfig":{"state":"enabled","bp3Config":{}},"appConfig":{"applicationId":"a","bp3Config":{"applicationId":[]}}})",
              false},
      }) {
    // The two calls return different result types, so each branch is reduced to its ok flag before
    // the comparison.
    const bool ok = c.v4 ? BeaconResponseV4::sanitizedFrom(c.text, kServer).ok()
                         : BeaconResponseV3::sanitizedFrom(c.text, kServer).ok();
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

TEST(BeaconResponseTest, DecodingWithoutTheSanitiserTakesOnlyEachFieldsOwnClass) {
  // SERVER and SWITCH are placeholders replaced by raw JSON. The search is case-sensitive, so the
  // keys serverId and switchServer are not hit.
  const std::string base = R"({"multiplicity":1,"serverId":SERVER,"switchServer":SWITCH})";
  struct Case {
    const char* server;
    const char* switchServer;
    bool ok;
  };
  // A number is taken as an integer when it has no fraction, so 2.0 passes and 2.5 does not. 1e19
  // is refused because it exceeds the largest signed 64-bit integer, about 9.2e18. Nothing is
  // converted between classes: 0 is no boolean, true is no number and "2" is no number.
  for (const Case& c :
       {Case{"2", "false", true}, Case{"2.0", "false", true}, Case{"2.5", "false", false},
        Case{"1e19", "false", false}, Case{"\"2\"", "false", false}, Case{"2", "0", false},
        Case{"2", "null", false}, Case{"true", "false", false}}) {
    std::string text = base;
    text.replace(text.find("SERVER"), 6, c.server);
    text.replace(text.find("SWITCH"), 6, c.switchServer);
    EXPECT_EQ(decodeConfiguration<DynamicConfig>(json(text)).ok(), c.ok) << text;
  }
  // switchServer is missing here and the plain decoder refuses the dictionary, whereas
  // sanitizedFrom accepts even an empty dynamicConfig.
  EXPECT_FALSE(decodeConfiguration<DynamicConfig>(json(R"({"multiplicity":1,"serverId":1})")).ok())
      << "a missing required field";
}

TEST(BeaconResponseTest, DefaultDocumentsRoundTripThroughTheirDictionaries) {
  const auto v3 = BeaconResponseV3::basicResponse();
  const auto v3Dict = v3.asDictionary();
  ASSERT_TRUE(v3Dict);
  EXPECT_EQ((*v3Dict).at("timestamp"), json("0.0"));
  // An optional without a value must leave no entry behind in the dictionary, so the lookup leads
  // nowhere.
  EXPECT_EQ(at(Value(*v3Dict), "appConfig/applicationId"), nullptr);
  EXPECT_EQ(*at(Value(*v3Dict), "appConfig/replayConfig/imageRetentionTimeInMinutes"), Value(1440));
  EXPECT_EQ(
      at(Value(*v3Dict), "zazozaVozivConfig/replayConfig/crossPlatformPreviewRecordingAlgorithm"),
      nullptr);
  // The defaults have to pass both kinds of sanitising unchanged. A default outside the limits of
  // either one would come back altered and break the equality below.
  for (auto option : {kServer, kStored}) {
    auto decoded = BeaconResponseV3::sanitizedFrom(jsonText(Value(*v3Dict)), option);
    // The error is read only when the check fails, because the streamed part of the assertion is
    // not evaluated otherwise.
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded.value(), v3);
  }

  const auto v4 = BeaconResponseV4::basicResponse();
  const auto v4Dict = v4.asDictionary();
  ASSERT_TRUE(v4Dict);
  EXPECT_EQ((*v4Dict).at("revision"), json("0.0"));
  EXPECT_EQ(*at(Value(*v4Dict), "appConfig/userInteractionCapture"), json("[]"));
  // The error fields belong to an answer of the server, so the defaults must not write them, not
  // even as null.
  for (const char* absent : {"errorCode", "errorReason"}) EXPECT_FALSE(v4Dict->contains(absent));
  for (const char* absent : {"environmentConfig/tracestateKeyPrefix",
                             "environmentConfig/environmentId", "appConfig/applicationId"}) {
    EXPECT_EQ(at(Value(*v4Dict), absent), nullptr) << absent;
  }
  auto decoded = BeaconResponseV4::sanitizedFrom(jsonText(Value(*v4Dict)), kStored);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded.value(), v4);
}

TEST(BeaconResponseTest, ReceivedDocumentsKeepTheirValuesAndDropUnknownKeys) {
  // The text mixes known keys with unknown ones at several depths. colorMasking stands beside a
  // known key of the replay part, so dropping unknown keys has to work inside nested parts as
  // well.
  const char* text = R"({"errorCode":7,"errorReason":"quota","revision":3,
    "appConfig":{"applicationId":"app","userInteractionCapture":["Touch","all"],"extra":1},
    "environmentConfig":{"environmentId":"env","bp3Config":{"replayConfig":{"colorMasking":true,
      "crossPlatformPreviewRecordingAlgorithm":"fast"}}},
    "dynamicConfig":{"state":"DISABLED","bp3Config":{"serverId":9}},"unknown":[1,2]})";
  auto decoded = BeaconResponseV4::sanitizedFrom(text, kServer);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  const BeaconResponseV4& document = decoded.value();
  EXPECT_EQ(document.errorCode, 7);
  EXPECT_EQ(document.errorReason, "quota");
  // The upper-case state is kept as received; decoding does not bring it to lower case.
  EXPECT_EQ(document.dynamicConfig.state, "DISABLED");
  EXPECT_EQ(document.appConfig->userInteractionCapture, (std::vector<std::string>{"Touch", "all"}));
  EXPECT_TRUE(document.isFullConfig());
  EXPECT_EQ(document.appId(), "app");

  // Going back to a dictionary shows what the decoder really kept, since a key it ignored cannot
  // appear again.
  const Value dict(*document.asDictionary());
  EXPECT_FALSE(dict.contains("unknown"));
  EXPECT_EQ(at(dict, "appConfig/extra"), nullptr);
  EXPECT_EQ(at(dict, "environmentConfig/bp3Config/replayConfig/colorMasking"), nullptr);
  EXPECT_EQ(
      *at(dict, "environmentConfig/bp3Config/replayConfig/crossPlatformPreviewRecordingAlgorithm"),
      Value("fast"));
  EXPECT_EQ(dict["errorCode"], Value(7));
  // What was written decodes to the same document.
  auto again = BeaconResponseV4::sanitizedFrom(jsonText(dict), kStored);
  // The second decode uses the stored option, as for a document read from a file, and must not
  // alter values that the server option accepted.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), document);
}

TEST(BeaconResponseTest, FullnessAndApplicationId) {
  struct Case {
    bool v4;
    const char* text;
    bool full;
  };
  for (
      const Case& c : {
          // Version 3 is full once both the application part and zazozaVozivConfig are there, even
          // if they are empty, and the time stamp plays no role. For version 4 an application part
          // alone is not enough; the row that also has an environment part and a revision is full.
          Case{false, R"({"dynamicConfig":{}})", false},
          Case{false, R"({"dynamicConfig":{},"appConfig":{}})", false},
          Case{false, R"({"dynamicConfig":{},"appConfig":{},"zazozaVozivConfig":{}})", true},
          Case{false, R"({"dynamicConfig":{},"appConfig":{},"zazozaVozivConfig":{},"timestamp":1})",
               true},
          Case{true, R"({"dynamicConfig":{"state":"disabled"}})", false},
          Case{true, R"({"dynamicConfig":{"state":"x"},"appConfig":{"applicationId":"a"}})", false},
          Case{
              true,
              R"({"dynamicConfig":{"state":"x"},"appConfig":{"applicationId":"a"},"environmentConfig":{},"revision":0})",
              true},
      }) {
    if (c.v4) {
      auto d = BeaconResponseV4::sanitizedFrom(c.text, kServer);
      ASSERT_TRUE(d.ok()) << c.text;
      EXPECT_EQ(d.value().isFullConfig(), c.full) << c.text;
    } else {
      auto d = BeaconResponseV3::sanitizedFrom(c.text, kServer);
      ASSERT_TRUE(d.ok()) << c.text;
      EXPECT_EQ(d.value().isFullConfig(), c.full) << c.text;
      // None of the version 3 texts in the table carries an application id, and the answer must
      // then be empty rather than an empty string.
      EXPECT_EQ(d.value().appId(), std::nullopt);
    }
  }
  // Missing parts stay missing after sanitising. If they were filled with defaults, a partial
  // document would look full and replace a stored one.
  auto bare = BeaconResponseV3::sanitizedFrom(R"({"dynamicConfig":{}})", kServer).value();
  EXPECT_FALSE(bare.appConfig || bare.zazozaVozivConfig || bare.timestamp);
}

TEST(BeaconResponseTest, EqualityWithDynamicConfigAndTheVersion3View) {
  BeaconResponseV3 a = BeaconResponseV3::basicResponse();
  BeaconResponseV3 b = a;
  // The time stamp takes part in the equality, so documents that differ in nothing else are
  // unequal; with both time stamps unset they are equal again.
  b.timestamp = 1;
  EXPECT_NE(a, b);
  a.timestamp.reset();
  b.timestamp.reset();
  EXPECT_EQ(a, b);

  BeaconResponseV3 stored = BeaconResponseV3::basicResponse();
  stored.timestamp = 5;
  BeaconResponseV3 received;
  received.timestamp = 9;
  // The values are given by position, so a change in the order of the fields changes what this
  // line sets.
  received.dynamicConfig = {4, 8, "ERROR", true};
  // Only the dynamic part comes from the argument. The merged document keeps time stamp 5, not the
  // received 9, and keeps its own application part.
  const BeaconResponseV3 merged = stored.withDynamicConfig(received);
  EXPECT_EQ(merged.timestamp, 5);
  EXPECT_EQ(merged.dynamicConfig, received.dynamicConfig);
  EXPECT_EQ(merged.appConfig, stored.appConfig);

  BeaconResponseV4 storedV4 = BeaconResponseV4::basicResponse();
  storedV4.revision = 5;
  storedV4.errorCode = 1;
  storedV4.errorReason = "r";
  BeaconResponseV4 receivedV4;
  receivedV4.revision = 9;
  receivedV4.dynamicConfig.state = "disabled";
  // The same rule for version 4: revision 5 and error code 1 stay, although the received document
  // has revision 9 and no error code.
  const BeaconResponseV4 mergedV4 = storedV4.withDynamicConfig(receivedV4);
  EXPECT_EQ(mergedV4.revision, 5);
  EXPECT_EQ(mergedV4.errorCode, 1);
  EXPECT_EQ(mergedV4.dynamicConfig, receivedV4.dynamicConfig);
  EXPECT_EQ(mergedV4.environmentConfig, storedV4.environmentConfig);

  // The version 3 view exists only with a version 3 dynamic part.
  EXPECT_FALSE(receivedV4.v3Config());
  // The revision becomes the time stamp of the view, so the default revision 0 gives exactly the
  // version 3 default document.
  const auto view = BeaconResponseV4::basicResponse().v3Config();
  ASSERT_TRUE(view);
  BeaconResponseV3 expected = BeaconResponseV3::basicResponse();
  EXPECT_EQ(*view, expected);

  // The version 3 dynamic part is still present, so a view exists, but the other two parts have
  // nothing to be built from and stay empty instead of taking defaults. Revision 42 arrives as
  // time stamp 42.
  BeaconResponseV4 partial = BeaconResponseV4::basicResponse();
  partial.appConfig->bp3Config.reset();
  partial.environmentConfig.reset();
  partial.revision = 42;
  const auto partialView = partial.v3Config();
  ASSERT_TRUE(partialView);
  EXPECT_FALSE(partialView->appConfig);
  EXPECT_FALSE(partialView->zazozaVozivConfig);
  EXPECT_EQ(partialView->timestamp, 42);
  EXPECT_EQ(partialView->dynamicConfig, DynamicConfig::defaultConfig());
}

TEST(BeaconResponseTest, ParsingFailuresComeBeforeTheSanitiser) {
  auto bareString = BeaconResponseV3::sanitizedFrom("\"text\"", kServer);
  // The bare string fails in the parsing stage. An empty array is well-formed JSON too, but it is
  // no dictionary and is reported as an invalid body.
  ASSERT_FALSE(bareString.ok());
  EXPECT_EQ(bareString.error().stage, ConfigurationError::Stage::parsing);
  auto array = BeaconResponseV3::sanitizedFrom("[]", kServer);
  EXPECT_EQ(array.apiResponseError(), APIResponseError::invalidBody);
  // Both the application id and the dynamic part are missing here; the application id is the one
  // reported.
  auto v4 = BeaconResponseV4::sanitizedFrom("{\"appConfig\":{}}", kServer);
  EXPECT_EQ(v4.apiResponseError(), APIResponseError::invalidAppId);
}

// Damaged documents: both decoders answer a document or an error and never fail otherwise.
class DamagedDocumentTest : public ::testing::Test {
 protected:
  // Tries both versions with both options, so one text adds at most 4 to decoded_. Refusals are
  // accepted silently, but a version 4 document that decodes must also be writable again. The view
  // is used only during the call, so temporaries may be passed.
  void decodeBoth(std::string_view text) {
    for (auto option : {kServer, kStored}) {
      auto v4 = BeaconResponseV4::sanitizedFrom(text, option);
      if (v4.ok()) {
        ++decoded_;
        ASSERT_TRUE(v4.value().asDictionary().has_value());
      }
      if (BeaconResponseV3::sanitizedFrom(text, option).ok()) ++decoded_;
    }
  }
  // The test framework builds a new fixture for each test, so these texts are intact and the
  // counter is zero at every start.
  const std::string fullV4_ = jsonText(Value(*BeaconResponseV4::basicResponse().asDictionary()));
  const std::string fullV3_ = jsonText(Value(*BeaconResponseV3::basicResponse().asDictionary()));
  std::size_t decoded_ = 0;
};

TEST_F(DamagedDocumentTest, TruncatedDocuments) {
  for (const std::string& text : {fullV4_, fullV3_}) {
    // The range runs from the empty text up to and including the full length. The last step is
    // therefore an undamaged document, which is what makes the count below positive.
    for (std::size_t length = 0; length <= text.size(); ++length)
      decodeBoth(text.substr(0, length));
  }
  EXPECT_GT(decoded_, 0u);
}

// Every value of the full documents replaced by a value of every class.
TEST_F(DamagedDocumentTest, MistypedValues) {
  // Includes the largest signed 64-bit integer and 1e300, which no integer type can hold, to reach
  // the limits of number conversion.
  const std::vector<Value> replacements = {
      Value::null(), Value("s"),  Value(1.5), Value(-1),  Value(int64_t{9223372036854775807}),
      Value(1e300),  Value(true), json("[]"), json("{}"), json("[\"all\",2]")};
  for (const std::string& text : {fullV4_, fullV3_}) {
    const Value root = json(text);
    // A std::function, because the lambda has to call itself by name. It goes down through
    // dictionaries only; an array is replaced as a whole, not element by element.
    std::function<void(const Value&, const std::vector<std::string>&)> walk =
        [&](const Value& node, const std::vector<std::string>& path) {
          if (!node.isDict()) return;
          for (const auto& [key, child] : *node.dictPtr()) {
            std::vector<std::string> childPath = path;
            childPath.push_back(key);
            for (const Value& replacement : replacements) {
              // Copies the dictionaries along the path and changes only the last key. For
              // appConfig/userInteractionCapture, depth 0 copies the root and depth 1 copies
              // appConfig and puts in the replacement. The root itself is not changed, so each
              // text has exactly one replaced value.
              std::function<Value(const Value&, std::size_t)> rebuild = [&](const Value& n,
                                                                            std::size_t depth) {
                Value copy = n;
                const std::string& k = childPath[depth];
                copy.set(k, depth + 1 == childPath.size() ? replacement : rebuild(n[k], depth + 1));
                return copy;
              };
              decodeBoth(jsonText(rebuild(root, 0)));
            }
            walk(child, childPath);
          }
        };
    walk(root, {});
  }
  EXPECT_GT(decoded_, 0u);
}

TEST_F(DamagedDocumentTest, OversizedAndRandomlyChangedDocuments) {
  platform::ValueDict big = *json(fullV4_).dictPtr();
  platform::ValueDict app = *big["appConfig"].dictPtr();
  // 20000 list entries, an id of 262144 characters and 5000 unknown keys make the document large
  // without making it wrong.
  app["userInteractionCapture"] = Value(platform::ValueArray(20000, Value("all")));
  app["applicationId"] = Value(std::string(1 << 18, 'a'));
  big["appConfig"] = Value(std::move(app));
  for (int i = 0; i < 5000; ++i) big["k" + std::to_string(i)] = Value(i);
  decodeBoth(jsonText(Value(std::move(big))));
  // Two versions times two options: the version 4 text also decodes as version 3, because the keys
  // version 3 does not know are dropped.
  EXPECT_EQ(decoded_, 4u) << "the large document is a valid one of both versions";

  // The fixed seed gives the same damaged texts in every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string text = fullV4_;
    for (int flips = 0; flips < 4; ++flips) {
      text[random() % text.size()] = static_cast<char>(random() % 256);
    }
    // No count is checked here, since a changed byte may or may not leave a readable document.
    decodeBoth(text);
  }
}

}  // namespace
}  // namespace qvx
