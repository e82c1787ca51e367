/*
 * Covers how events are built, enriched, filtered and turned into JSON text, and how the builder
 * and user action wrappers forward their calls. An event starts from the app's attributes, loses
 * reserved keys, gains facts from session, device and app, and has non-finite numbers replaced by
 * null. Business events also carry the size of what the app supplied, measured before the
 * enrichment. The wrappers are tested against fakes that log the calls they receive, so the tests
 * compare the order and the converted values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/classic/Quorvane/Actions/qvx_event.h"
#include "agent/classic/Quorvane/Actions/qvx_event_builders.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_device_info.h"
#include "agent/ios-core/UserActions/user_action_interface.h"
#include "platform/foundation/values/format.h"
#include "platform/foundation/values/json_serialization.h"
#include "tests/agent/classic/measurement_fixture.h"

namespace qvx::testing {
namespace {

using platform::Value;
using platform::ValueArray;
using platform::ValueDict;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The clock at a fixed time, an agent controller, device facts and a current session.
class EventTest : public MeasurementTest {
 protected:
  void SetUp() override {
    MeasurementTest::SetUp();
    installController();
    // Kept because the expected facts below read the OS version from this same object.
    info_ = installDeviceInfo();
  }

  // What every event is given from the session, the device and the app.
  ValueDict enrichment(const char* schema) const {
    // The schema version is a parameter because business events expect 1.3 and named events 1.0.
    // The timestamp is in nanoseconds, so second 1714555812 of the fixed clock has nine more
    // zeros. The session id begins with the instance id.
    ValueDict facts{
        {"qv.rum.application.id", Value("app-id")},
        {"qv.rum.instance.id", Value("12345678901234")},
        {"qv.rum.sid", Value("12345678901234_7-2")},
        {"qv.rum.schema_version", Value(schema)},
        {"event.provider", Value("com.example.demo")},
        {"timestamp", Value(int64_t{1714555812000000000})},
        {"device.manufacturer", Value("Apple")},
        {"device.model.identifier", Value("AppleTV14,1")},
        {"device.is_rooted", Value(false)},
        {"os.name", Value("tvOS")},
        {"app.version", Value("412")},
        {"app.short_version", Value("4.1")},
        {"app.bundle", Value("com.example.demo")},
    };
    // The version is optional, and the key is expected only when the device info has one.
    if (const auto version = info_->osVersion()) facts.emplace("os.version", Value(*version));
    return facts;
  }

  std::shared_ptr<QVXDeviceInfo> info_;
};

TEST_F(EventTest, BusinessEventWithoutAttributes) {
  const auto event = QVXEvent::bizEventWithType("purchase", std::nullopt);
  ASSERT_NE(event, nullptr);
  ValueDict expected = enrichment("1.3");
  expected.emplace("event.type", Value("purchase"));
  expected.emplace("event.kind", Value("BIZ_EVENT"));
  // The size covers the event type as compact JSON and none of the enriched facts:
  // {"event.type":"purchase"} is 25 bytes.
  expected.emplace("qv.rum.custom_attributes_size",
                   Value(uint64_t{std::string(R"({"event.type":"purchase"})").size()}));
  // Comparing the whole dictionary also catches unexpected extra keys, which single lookups would
  // miss.
  EXPECT_EQ(Value(event->attributes), Value(expected)) << Value(event->attributes).description();
  EXPECT_FALSE(event->hasNfnValues);
}

TEST_F(EventTest, BusinessEventWithAttributesKeepsThemAndCountsTheirSize) {
  // Two of these keys collide with enriched ones and end differently: event.kind is overwritten
  // with BIZ_EVENT, while the timestamp of 5 survives.
  const ValueDict given{{"amount", Value(12.5)},
                        {"items", Value::array({Value("a"), Value(2)})},
                        {"event.kind", Value("mine")},
                        {"timestamp", Value(5)}};
  const auto event = QVXEvent::bizEventWithType("purchase", given);
  // The expected size is taken from the app's attributes plus the type. It still includes "mine"
  // as the event kind, since counting comes before that value is replaced.
  ValueDict withType = given;
  withType.emplace("event.type", Value("purchase"));
  const auto json = platform::JSONSerialization::dataWithJSONObject(Value(withType));
  ASSERT_TRUE(json);
  EXPECT_EQ(event->attributes.at("qv.rum.custom_attributes_size"), Value(uint64_t{json->size()}));
  EXPECT_EQ(event->attributes.at("amount"), Value(12.5));
  EXPECT_EQ(event->attributes.at("event.kind"), Value("BIZ_EVENT"));
  EXPECT_EQ(event->attributes.at("timestamp"), Value(5));  // the app's own stays
  EXPECT_FALSE(event->attributes.contains("event.name"));
}

TEST_F(EventTest, NamedEventsAndTheirKind) {
  // An event needs a name: both overloads return null without one, whatever the second argument
  // holds.
  EXPECT_EQ(QVXEvent::eventWithName(std::nullopt, ValueDict{}), nullptr);
  EXPECT_EQ(QVXEvent::eventWithName(std::nullopt, 7, std::nullopt), nullptr);

  // The name argument wins over an event.name among the attributes, so "old" becomes "tap". The
  // kind goes the other way and the app's "mine" is kept.
  const auto event = QVXEvent::eventWithName(
      "tap", ValueDict{{"event.name", Value("old")}, {"event.kind", Value("mine")}});
  ValueDict expected = enrichment("1.0");
  expected.emplace("event.name", Value("tap"));
  expected.emplace("event.kind", Value("mine"));  // kept for kind 0
  EXPECT_EQ(Value(event->attributes), Value(expected)) << Value(event->attributes).description();

  // With no kind among the attributes, the default for kind 0 is filled in.
  EXPECT_EQ(QVXEvent::eventWithName("x", ValueDict{})->attributes.at("event.kind"),
            Value("RUM_EVENT"));
  EXPECT_EQ(QVXEventUtils::stringForEventKind(0), "RUM_EVENT");
  EXPECT_EQ(QVXEventUtils::stringForEventKind(1), "BIZ_EVENT");
  // A kind outside the known values gives no string instead of falling back to a default.
  EXPECT_EQ(QVXEventUtils::stringForEventKind(2), std::nullopt);
}

// The key "qv" and keys starting with "qv." are reserved and dropped, but qv.agent.x passes. The
// match is case-sensitive and needs the dot, so QV.custom, qvx and qv_ stay, as does my.qv.key,
// where the prefix is not at the start.
TEST_F(EventTest, ReservedKeys) {
  const std::pair<const char*, bool> rows[] = {
      {"qv", false},        {"qv.custom", false}, {"qv.rum.sid", false},
      {"qv.agent.x", true}, {"qvx", true},        {"qv_", true},
      {"QV.custom", true},  {"event.type", true}, {"my.qv.key", true},
  };
  ValueDict given;
  for (const auto& [key, kept] : rows) given.emplace(key, Value("app"));
  const auto event = QVXEvent::eventWithName("e", given);
  for (const auto& [key, kept] : rows) {
    // This key is present even though the app's value was dropped, because enrichment writes its
    // own afterwards. Checking for presence alone would not show which value won, so the value is
    // compared.
    if (std::string_view(key) == "qv.rum.sid") {
      EXPECT_EQ(event->attributes.at(key), Value("12345678901234_7-2"));  // the enriched value
    } else {
      EXPECT_EQ(event->attributes.contains(key), kept) << key;
    }
  }
}

TEST_F(EventTest, NonFiniteNumbersBecomeNull) {
  // The replacement reaches into nested arrays and dictionaries: the infinity inside "b" and the
  // one in its inner dictionary both become null, while their finite neighbours and the array
  // length stay the same.
  const auto event = QVXEvent::eventWithName(
      "e",
      ValueDict{{"a", Value(kNaN)},
                {"b", Value::array({Value(1), Value(kInf), Value::dict({{"c", Value(-kInf)}})})},
                {"d", Value(1.5)}});
  EXPECT_EQ(event->attributes.at("a"), Value::null());
  EXPECT_EQ(event->attributes.at("b"),
            Value::array({Value(1), Value::null(), Value::dict({{"c", Value::null()}})}));
  EXPECT_EQ(event->attributes.at("d"), Value(1.5));
  EXPECT_TRUE(event->hasNfnValues);
  // The flag is also sent as an attribute, so whoever receives the event can tell a replaced
  // number from a null the app supplied.
  EXPECT_EQ(event->attributes.at("qv.rum.has_nfn_values"), Value(true));

  // The names of the affected keys are returned in order, here x and z; y holds a finite number
  // and is left out.
  const ValueDict plain{{"x", Value(kNaN)}, {"y", Value(2.0)}, {"z", Value(-kInf)}};
  EXPECT_EQ(QVXEventUtils::nfnKeysFromAttributes(plain), (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(QVXEventUtils::invalidEventAttributeValues().size(), 3u);

  // Such a business event still counts its size before filtering: its JSON text is invalid.
  const auto biz = QVXEvent::bizEventWithType("t", ValueDict{{"a", Value(kNaN)}});
  EXPECT_EQ(biz->attributes.at("qv.rum.custom_attributes_size"), Value(uint64_t{0}));
}

TEST_F(EventTest, JsonTextAndItsLimits) {
  auto event = QVXEvent::eventWithName("e", ValueDict{});
  // Replacing the attributes after construction removes the enriched facts, so the text and its
  // length are known exactly.
  event->attributes = {{"k", Value("v")}, {"n", Value(1)}};
  std::optional<QVXError> error;
  EXPECT_EQ(event->makeJSONStringWithError(&error), R"({"k":"v","n":1})");
  EXPECT_FALSE(error);

  event->attributes = {{"k", Value(std::string(16384 - 8, 'x'))}};  // {"k":"..."} is 16384
  EXPECT_EQ(event->makeJSONStringWithError(&error).size(), 16384u);
  // Quotes, key, colon and braces take 8 characters, so this text has 16385, one over the limit. A
  // text of exactly 16384 is accepted; a longer one gives an empty string and the payload error,
  // not a shortened text.
  event->attributes = {{"k", Value(std::string(16384 - 7, 'x'))}};
  EXPECT_EQ(event->makeJSONStringWithError(&error), "");
  EXPECT_EQ(error, (QVXError{"payload", -2}));

  // A date has no JSON form, so serialization fails with -1, a different error from the size
  // limit's -2.
  event->attributes = {{"when", Value(platform::Date(1.0))}};
  EXPECT_EQ(event->makeJSONStringWithError(&error), "");
  EXPECT_EQ(error, (QVXError{"Invalid JSON Error", -1}));
  // These two bytes are not valid UTF-8, so the string cannot become JSON text and fails in the
  // same way as the date.
  event->attributes = {{"bytes", Value(std::string("\xff\xfe"))}};
  EXPECT_EQ(event->makeJSONStringWithError(&error), "");
  EXPECT_EQ(error, (QVXError{"Invalid JSON Error", -1}));

  // An oversized business event: no size, and the API-event record carries the error.
  const auto big =
      QVXEvent::bizEventWithType("t", ValueDict{{"k", Value(std::string(17000, 'x'))}});
  EXPECT_EQ(big->attributes.at("qv.rum.custom_attributes_size"), Value(uint64_t{0}));
  // The record is still created when the text is refused, with an empty value. The error variable
  // held -1 from the check above, so -2 shows that this call has set it.
  const auto record = QVXMeasurement::eventWithEvent(*big, &error);
  EXPECT_EQ(error, (QVXError{"payload", -2}));
  EXPECT_EQ(record->customValueString(), "");
}

// With no session record there is no session id to write, and the app's own qv.rum.sid is dropped
// as a reserved key, so the key ends up absent. The application id does not depend on the session
// and stays.
TEST_F(EventTest, WithoutSessionOrControllerTheIdentityIsLeftOut) {
  globals_->sessionCache()->setSessionInfo(nullptr);
  EXPECT_EQ(QVXEvent::makeSessionId(), std::nullopt);
  const auto event = QVXEvent::eventWithName("e", ValueDict{{"qv.rum.sid", Value("mine")}});
  EXPECT_FALSE(event->attributes.contains("qv.rum.sid"));
  EXPECT_FALSE(event->attributes.contains("qv.rum.instance.id"));
  EXPECT_EQ(event->attributes.at("qv.rum.application.id"), Value("app-id"));
}

TEST(EventUtilsTest, PlaceholderReplacement) {
  const std::string placeholder = kQVXEventValueQVSentTimestampPlaceholder;
  // The search includes the surrounding quotes, so the JSON string turns into a bare number: "a"
  // gets 99, not "99". Each occurrence in the text is replaced.
  const std::string quoted = "\"" + placeholder + "\"";
  EXPECT_EQ(QVXEventUtils::stringByReplacing(placeholder, "99",
                                             "{\"a\":" + quoted + ",\"b\":[" + quoted + "]}"),
            R"({"a":99,"b":[99]})");
  // Here the placeholder is only part of a longer string, so the quoted form does not occur and
  // the text must come back unchanged.
  EXPECT_EQ(QVXEventUtils::stringByReplacing(placeholder, "99", "{\"a\":\"x" + placeholder + "\"}"),
            "{\"a\":\"x" + placeholder + "\"}");
  EXPECT_EQ(QVXEventUtils::stringByReplacing(placeholder, "99", ""), "");
}

TEST(EventValueTest, ExceptionAndModifierValues) {
  const platform::NSException original("Name", "Reason", {{"k", Value(1)}});
  // The wrapper takes name, reason and user info from the original exception; whether it is fatal
  // comes from the second argument alone.
  const auto wrapped = QVXException::exceptionWithException(original, true);
  EXPECT_TRUE(wrapped->isFatal());
  EXPECT_EQ(wrapped->name(), "Name");
  EXPECT_EQ(wrapped->userInfo(), original.userInfo());
  EXPECT_EQ(wrapped->description(), "QVXException, (name: Name, reason: Reason)");
  EXPECT_FALSE(QVXException::exceptionWithException(original, false)->isFatal());

  QVXModifyableEvent event({{"a", Value(1)}});
  event.fields.erase("a");
  EXPECT_TRUE(event.fields.empty());
  EXPECT_EQ(QVXModifyEventSubscriber("id-1").identifier, "id-1");
}

// ---- Builders ----

// Each call is recorded and answers a new object, so a builder must keep the answer.
class FakeCustomEventData final : public CustomEventData {
 public:
  // The log is shared rather than owned, so each successor object writes to the same list and the
  // test can read the whole chain from one place.
  explicit FakeCustomEventData(std::shared_ptr<std::vector<std::string>> log)
      : CustomEventData(nullptr), log_(std::move(log)) {}
  std::shared_ptr<CustomEventData> withDuration(double duration) override {
    log_->push_back(platform::format("duration %@", duration));
    return next();
  }
  std::shared_ptr<CustomEventData> addEventProperty(const std::optional<std::string>& key,
                                                    const Value& value) override {
    log_->push_back(platform::format("property %@=%@", key, value));
    return next();
  }
  std::shared_ptr<FakeCustomEventData> next() {
    return std::make_shared<FakeCustomEventData>(log_);
  }

 private:
  std::shared_ptr<std::vector<std::string>> log_;
};

// Works like the fake above: each call adds one line to the shared log and answers a new object. A
// builder that kept its first object would still log correctly, which is why the test also
// compares the pointers.
class FakeHttpRequestEventData final : public HttpRequestEventData {
 public:
  explicit FakeHttpRequestEventData(std::shared_ptr<std::vector<std::string>> log)
      : HttpRequestEventData(std::nullopt, std::nullopt, nullptr), log_(std::move(log)) {}
  std::shared_ptr<HttpRequestEventData> withStatusCode(int64_t code) override {
    return record(platform::format("status %lld", static_cast<long long>(code)));
  }
  std::shared_ptr<HttpRequestEventData> withPhrase(const std::string& phrase) override {
    return record("phrase " + phrase);
  }
  std::shared_ptr<HttpRequestEventData> withDuration(double duration) override {
    return record(platform::format("duration %@", duration));
  }
  // Only the description is logged, so the error's domain and code play no part in the comparison.
  std::shared_ptr<HttpRequestEventData> withError(
      std::shared_ptr<const WebRequestError> error) override {
    return record("error " + error->localizedDescription);
  }
  std::shared_ptr<HttpRequestEventData> withBytesSent(int64_t bytes) override {
    return record(platform::format("sent %lld", static_cast<long long>(bytes)));
  }
  std::shared_ptr<HttpRequestEventData> withBytesReceived(int64_t bytes) override {
    return record(platform::format("received %lld", static_cast<long long>(bytes)));
  }
  std::shared_ptr<HttpRequestEventData> withTraceparentHeader(const std::string& header) override {
    return record("traceparent " + header);
  }
  std::shared_ptr<HttpRequestEventData> addEventProperty(const std::optional<std::string>& key,
                                                         const Value& value) override {
    return record(platform::format("property %@=%@", key, value));
  }

 private:
  std::shared_ptr<HttpRequestEventData> record(std::string call) {
    log_->push_back(std::move(call));
    return std::make_shared<FakeHttpRequestEventData>(log_);
  }
  std::shared_ptr<std::vector<std::string>> log_;
};

TEST(EventBuilderTest, BuildersForwardConvertedNumbersAndKeepTheAnswers) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto custom = std::make_shared<FakeCustomEventData>(log);
  QVXEventData event(custom);
  // The fraction is cut off on the way to the core object, so 1.9 arrives as 1.
  event.withDuration(Value(1.9)).addEventProperty("k", Value("v"));
  EXPECT_NE(event.data, custom);
  EXPECT_EQ(*log, (std::vector<std::string>{"duration 1", "property k=v"}));

  log->clear();
  QVXHttpRequestEventData request(std::make_shared<FakeHttpRequestEventData>(log));
  // Holding the first object keeps it alive, so its address cannot be reused by a later one and
  // the pointer comparison at the end stays meaningful.
  const auto first = request.data;
  // The status code is narrowed to 32 bits, so 4294967296 + 404 arrives as 404. Byte counts keep
  // 64 bits: 3000000000 and 5000000000, both beyond the signed 32-bit range, arrive unchanged.
  request.withStatusCode(Value(int64_t{4294967296 + 404}))
      .withReasonPhrase("Not Found")
      .withDuration(Value(int64_t{250}))
      .withError(std::make_shared<WebRequestError>(
          WebRequestError{"NSURLErrorDomain", -1001, "timed out"}))
      .withBytesSent(Value(uint64_t{3'000'000'000}))
      .withBytesReceived(Value(int64_t{5'000'000'000}))
      .withTraceparentHeader("00-abc-def-01")
      .addEventProperty("p", Value(2));
  EXPECT_NE(request.data, first);
  EXPECT_EQ(*log,
            (std::vector<std::string>{"status 404", "phrase Not Found", "duration 250",
                                      "error timed out", "sent 3000000000", "received 5000000000",
                                      "traceparent 00-abc-def-01", "property p=2"}));

  // Conversion truncates toward zero, so -2.7 gives -2 and not -3. A boolean counts as 1, and a
  // string gives 0 even when it holds digits, because it is not parsed.
  EXPECT_EQ(QVXBuilderInt64Value(Value(-2.7)), -2);
  EXPECT_EQ(QVXBuilderInt64Value(Value(true)), 1);
  EXPECT_EQ(QVXBuilderInt64Value(Value("12")), 0);
  // One past the largest signed 32-bit value, 2147483647, wraps round to the smallest instead of
  // being clamped.
  EXPECT_EQ(QVXBuilderInt32Value(Value(int64_t{2147483648})), -2147483648);
}

// Logs each operation with the id it was given, writing "nil" for an absent one, so the test can
// see both the routing and the order.
class FakeUserActions final : public UserActionInterface {
 public:
  void completeManualUserActionWithId(const std::optional<std::string>& id) override {
    calls.push_back("complete " + id.value_or("nil"));
  }
  bool getCompleteAutomaticallyWithId(const std::optional<std::string>& id) override {
    calls.push_back("get " + id.value_or("nil"));
    // A fixed answer, independent of what was set before.
    return true;
  }
  void setCompleteAutomaticallyWithId(const std::optional<std::string>& id, bool enabled) override {
    calls.push_back(platform::format("set %@ %d", id.value_or("nil"), enabled));
  }
  void addEventPropertyWithId(const std::optional<std::string>& id,
                              const std::optional<std::string>& key, const Value& value) override {
    calls.push_back(platform::format("add %@ %@=%@", id.value_or("nil"), key, value));
  }
  std::vector<std::string> calls;
};

TEST(UserActionTest, OperationsGoToTheCoreUserActionsById) {
  auto actions = std::make_shared<FakeUserActions>();
  QVXUserAction action(actions, "ua-1", "Checkout");
  action.setCompleteAutomatically(false);
  // Still true after setting false: the wrapper asks the core object each time instead of
  // remembering the value it passed on.
  EXPECT_TRUE(action.completeAutomatically());
  action.addEventProperty("k", Value(3));
  action.complete();
  // The custom name is answered by the wrapper itself and leaves no entry in the log below.
  EXPECT_EQ(action.customName(), "Checkout");
  EXPECT_EQ(actions->calls,
            (std::vector<std::string>{"set ua-1 0", "get ua-1", "add ua-1 k=3", "complete ua-1"}));
}

}  // namespace
}  // namespace qvx::testing
