/*
 * Tests the two ways an app can report a web request by hand. In the first, setters fill a data
 * object and the gateway checks it and turns it into an event for a scheduler. In the second, a
 * timer is started and stopped and sends its event to the beacon API. Both get the time from a
 * function the test supplies, so start times and durations can be compared as exact numbers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Contracts/beacon_event_legacy_api.h"
#include "agent/ios-core/WebRequests/http_request_event_data.h"
#include "agent/ios-core/WebRequests/manual_request_timer.h"
#include "agent/ios-core/WebRequests/web_request_gateway.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

// Well formed, so its second field is expected back as trace.id.
constexpr const char* kManualTraceparent =
    "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
// The half second has an exact binary form, so kNow * 1000 is exactly 1700000000500 and no
// rounding blurs the start times.
constexpr double kNow = 1'700'000'000.5;

// The fields are public so that a test can change them between two reports; the gateway reads them
// afresh for each one.
class FakeTraceConfig final : public TraceContextConfigProvider {
 public:
  bool traceContextEnabled() const override { return enabled; }
  std::string traceStateKeyPrefix() const override { return prefix; }
  bool enabled = true;
  std::string prefix = "pfx";
};

class RecordingScheduler final : public WebRequestGatewayEventScheduler {
 public:
  void scheduleManualWebRequestEvent(std::shared_ptr<ManualWebRequestEventStelk> event) override {
    events.push_back(std::move(event));
  }
  std::vector<std::shared_ptr<ManualWebRequestEventStelk>> events;
};

class ManualReportTest : public ::testing::Test {
 protected:
  ManualReportTest() { gateway.setScheduler(scheduler); }

  std::shared_ptr<HttpRequestEventData> data(std::optional<std::string> url,
                                             std::optional<std::string> method) {
    return std::make_shared<HttpRequestEventData>(std::move(url), std::move(method), logger);
  }
  // The attributes of the one event the data makes, or nothing.
  std::optional<ValueDict> forward(const std::shared_ptr<HttpRequestEventData>& d) {
    // Old events have to go first, since the first element is taken as the result of this call.
    scheduler->events.clear();
    gateway.forward(d);
    if (scheduler->events.empty()) return std::nullopt;
    return scheduler->events.front()->attributes();
  }
  // Valid only after a forward() that produced an event, and it speaks of that latest event; on an
  // empty list front() is undefined.
  ValueDict custom() const { return scheduler->events.front()->customAttributes(); }

  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<FakeTraceConfig> config = std::make_shared<FakeTraceConfig>();
  std::shared_ptr<RecordingScheduler> scheduler = std::make_shared<RecordingScheduler>();
  // Comes after config because its initialiser uses that member, and members are built in the
  // order of their declaration.
  WebRequestGateway gateway{config, [] { return kNow; }};
};

// Methods are matched without regard to case and sent in capitals, so "get" becomes "GET". A
// missing URL, a missing or unlisted method, and a scheme such as ftp or file each mean that no
// event is made.
TEST_F(ManualReportTest, MethodsAndURLsAreCheckedAsTheReportingFormatSays) {
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> method;
    std::optional<std::string> sentMethod;  // nothing: refused; "": sent without HTTP keys
  };
  const std::vector<Case> cases = {
      {"https://h/", "get", "GET"},       {"https://h/", "put", "PUT"},
      {"https://h/", "PROPFIND", {}},     {"https://h/", std::nullopt, {}},
      {"ftp://h/x", "GET", {}},           {"file:///tmp/x", "GET", {}},
      {"HTTPS://h", "GET", ""},        {std::nullopt, "GET", {}},
  };
  for (const Case& c : cases) {
    const auto attributes = forward(data(c.url, c.method));
    ASSERT_EQ(attributes.has_value(), c.sentMethod.has_value()) << c.url.value_or("nil");
    // The assertion above has matched the two optionals, so sentMethod holds a value whenever
    // attributes does.
    if (attributes && c.sentMethod->empty()) {
      // The scheme as written names the protocol: no HTTP keys for "HTTPS".
      EXPECT_EQ(attributes->at("network.protocol.name"), Value("HTTPS"));
      EXPECT_FALSE(attributes->contains("http.request.method"));
    } else if (attributes) {
      EXPECT_EQ(attributes->at("http.request.method"), Value(*c.sentMethod));
    }
  }
  // Searched for one by one, so whatever the other refused cases log does not matter. The method
  // is printed as an optional, which tells a wrong one from a missing one.
  const auto lines = logger->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "info: Manually reported web request event has invalid or nil http method "
                      "Optional(\"PROPFIND\")"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "info: Manually reported web request event has invalid or nil http method "
                      "nil"),
            lines.end());
}

TEST_F(ManualReportTest, URLsAreCutAndLoseTheirUserData) {
  // The prefix has 10 characters, so the URL has 6000 and is 1000 over the limit of 5000.
  const std::string longUrl = "https://h/" + std::string(5990, 'a');
  auto d = data(longUrl, "GET");
  const auto attributes = forward(d);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->at("url.full").asString()->size(), 5000u);
  // The data object holds the short form too, not just the event made from it.
  EXPECT_EQ(d->url()->size(), 5000u);
  // The query goes along with the user name and password.
  EXPECT_EQ(forward(data("https://u:p@h/?token=1", "GET"))->at("url.full"), Value("https://h/"));
}

TEST_F(ManualReportTest, RefusedValuesRaiseTheDroppedFlags) {
  auto status = data("https://h/", "GET");
  // A refused status code also wipes the one set before: after 200 and then -1 the event has no
  // status key, only the flag.
  status->withStatusCode(200)->withStatusCode(-1);
  auto attributes = forward(status);
  EXPECT_FALSE(attributes->contains("http.response.status_code"));
  EXPECT_EQ(attributes->at("qv.support.api.has_dropped_properties"), Value(true));

  auto bytes = data("https://h/", "GET");
  // Byte counts behave differently from status codes: the refused -5 leaves the earlier 10 in
  // place and raises the flag.
  bytes->withBytesSent(10)->withBytesSent(-5);
  attributes = forward(bytes);
  EXPECT_EQ(attributes->at("request.bytes_sent"), Value(std::int64_t{10}));
  EXPECT_EQ(attributes->at("qv.support.api.has_dropped_properties"), Value(true));

  // The last value is 2^63, one more than a signed 64-bit integer can hold. Like the negative, NaN
  // and infinite ones it is refused before conversion, and the event goes out with duration 0.
  for (const double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                           9223372036854775808.0}) {
    auto d = data("https://h/", "GET");
    d->withDuration(bad);
    attributes = forward(d);
    EXPECT_EQ(attributes->at("qv.support.api.has_dropped_properties"), Value(true)) << bad;
    EXPECT_EQ(attributes->at("duration"), Value(std::int64_t{0})) << bad;
  }

  auto properties = data("https://h/", "GET");
  // A null value is a proper property and is sent as null. It is the second call, which has no
  // key, that raises the flag for custom properties.
  properties->addEventProperty("event_properties.a", Value())->addEventProperty(std::nullopt, 1);
  attributes = forward(properties);
  EXPECT_EQ(custom().at("event_properties.a"), Value::null());
  EXPECT_EQ(attributes->at("qv.support.api.has_dropped_custom_properties"), Value(true));

  auto phrase = data("https://h/", "GET");
  // One character over the limit. Cutting a text does not count as refusing it, so no flag is
  // raised.
  phrase->withPhrase(std::string(5001, 'p'))->withStatusCode(200);
  attributes = forward(phrase);
  EXPECT_EQ(attributes->at("http.response.reason_phrase").asString()->size(), 5000u);
  EXPECT_FALSE(attributes->contains("qv.support.api.has_dropped_properties"));
}

TEST_F(ManualReportTest, DurationMovesTheStartAndTravelsAsACustomAttribute) {
  auto d = data("https://h/", "GET");
  d->withDuration(250);
  auto attributes = forward(d);
  // The report is taken to be made when the request ends: 1700000000500 - 250 gives a start of
  // 1700000000250. A duration that was set moves to the custom attributes, while without one the
  // plain key is sent as 0.
  const auto nowMs = static_cast<std::int64_t>(kNow * 1000);
  EXPECT_EQ(attributes->at("start_time"), Value(nowMs - 250));
  EXPECT_FALSE(attributes->contains("duration"));
  EXPECT_EQ(custom().at("duration"), Value(std::int64_t{250}));
  EXPECT_EQ(attributes->at("characteristics.is_api_reported"), Value(true));

  attributes = forward(data("https://h/", "GET"));
  EXPECT_EQ(attributes->at("start_time"), Value(nowMs));
  EXPECT_EQ(attributes->at("duration"), Value(std::int64_t{0}));
}

// The hint is settled in a fixed order: an empty prefix outranks a disabled switch, which outranks
// what the header says.
TEST_F(ManualReportTest, TheHintFollowsTheHeaderAndTheConfiguration) {
  auto valid = data("https://h/", "GET");
  valid->withTraceparentHeader(kManualTraceparent);
  auto invalid = data("https://h/", "GET");
  invalid->withTraceparentHeader("00-bad");
  EXPECT_EQ(invalid->traceContextHint(), TraceContextHint::apiUnused);

  auto attributes = forward(valid);
  EXPECT_EQ(attributes->at("request.trace_context_hint"), Value("api_set"));
  EXPECT_EQ(attributes->at("trace.id"), Value("4bf92f3577b34da6a3ce929d0e0e4736"));
  EXPECT_EQ(forward(invalid)->at("request.trace_context_hint"), Value("api_unused"));

  // Switching trace context off changes the hint but not the ids, which are still taken from the
  // app's header.
  config->enabled = false;
  attributes = forward(valid);
  EXPECT_EQ(attributes->at("request.trace_context_hint"), Value("disabled"));
  EXPECT_TRUE(attributes->contains("span.id"));
  // The switch is still off here, so this shows that the empty prefix wins over it.
  config->prefix = "";
  EXPECT_EQ(forward(valid)->at("request.trace_context_hint"), Value("not_initialized"));
}

TEST_F(ManualReportTest, WithoutASchedulerNothingIsSentOrSaid) {
  WebRequestGateway unwired(config, [] { return kNow; });
  unwired.forward(data("https://h/", "GET"));
  {
    // The test gives up its own reference at the closing brace, so the next report comes after the
    // scheduler's owner has let go. Neither that nor a gateway that never had a scheduler may
    // crash or log.
    auto gone = std::make_shared<RecordingScheduler>();
    unwired.setScheduler(gone);
  }
  unwired.forward(data("https://h/", "GET"));
  EXPECT_TRUE(logger->lines().empty());
}

// Manual timing.

class RecordingBeaconAPI final : public BeaconEventLegacyAPI {
 public:
  void sendErrorEventObjc(const std::optional<std::string>&, int64_t) override {}
  void sendErrorEventObjc(const std::optional<std::string>&, const platform::NSException&) override {}
  void sendErrorEventObjc(const std::optional<std::string>&, const platform::NSError&) override {}
  // Locked so that timers on several threads could share one recorder.
  void send(std::shared_ptr<BeaconEventBuildable> event) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<BeaconEventBuildable>> events;
};

class ManualTimingTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualRequestTimer> timer(const std::string& url) {
    // The timer reads the fixture's clock through this, so it must not outlive the fixture. The
    // clock is atomic because the threads further down read it at the same time.
    return std::make_shared<ManualRequestTimer>(api, url, [this] { return now.load(); }, logger);
  }
  // The attributes of one start at 0.0625 s and one stop at 0.125 s.
  ValueDict timed(const std::string& url, const std::string& status) {
    api->events.clear();
    // Both times have exact binary forms, 62.5 ms and 125 ms, and the half shows how fractions are
    // handled.
    now = 0.0625;
    auto t = timer(url);
    t->startRequestTiming();
    now = 0.125;
    t->stopRequestTiming(status, -1, 20);
    // Read straight after the stop, so the event has to be sent before stopRequestTiming returns;
    // at() throws if there is none.
    return api->events.at(0)->attributes();
  }

  std::atomic<double> now{0};
  std::shared_ptr<RecordingBeaconAPI> api = std::make_shared<RecordingBeaconAPI>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

TEST_F(ManualTimingTest, StartsOnceAndReportsEveryStop) {
  auto t = timer("https://u:p@h/x?token=1");
  // A stop before the start only logs a warning, since there is no start time to report from.
  t->stopRequestTiming("200", 1, 2);
  EXPECT_TRUE(api->events.empty());
  EXPECT_TRUE(t->startRequestTiming());
  EXPECT_FALSE(t->startRequestTiming());
  // The lines come in the order of the calls above, and the URL in them has lost its user data and
  // query.
  EXPECT_EQ(logger->lines(),
            (std::vector<std::string>{
                "warning: No start/end time for manual web request instrumentation available "
                "with url https://h/x",
                "warning: Manual request timing already started for request with url "
                "https://h/x"}));
  // Without a status text no event is sent, so the two below come from the next two stops. A stop
  // does not use up the timer: both events carry the first start time, which the refused second
  // start has not moved.
  t->stopRequestTimingObjc(std::nullopt, 1, 2);
  t->stopRequestTiming("200", 1, 2);
  t->stopRequestTiming("200", 1, 2);
  ASSERT_EQ(api->events.size(), 2u);
  EXPECT_EQ(api->events[0]->attributes().at("start_time"),
            api->events[1]->attributes().at("start_time"));
  EXPECT_EQ(api->events[0]->attributes().at("url.full"), Value("https://h/x"));

  auto shared = timer("https://h/");
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  // Eight threads race to start one timer and exactly one may win. They hold references to locals,
  // so they must be joined before the test returns.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { started += shared->startRequestTiming() ? 1 : 0; });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(started.load(), 1);
}

TEST_F(ManualTimingTest, StatusTextsBecomeCodesAndPhrases) {
  const auto common = timed("https://h/", "404");
  // The start is cut from 62.5 to 62. The duration of 63 fits the whole milliseconds, 125 - 62,
  // where cutting the difference of 62.5 would give 62.
  EXPECT_EQ(common.at("start_time"), Value(std::int64_t{62}));
  EXPECT_EQ(common.at("duration"), Value(std::int64_t{63}));
  // The -1 passed for bytes sent means unknown, so the key is left out and not sent as a negative
  // number.
  EXPECT_FALSE(common.contains("request.bytes_sent"));
  EXPECT_EQ(common.at("request.bytes_received"), Value(std::int64_t{20}));
  EXPECT_EQ(common.at("http.response.status_code"), Value(std::int64_t{404}));
  EXPECT_EQ(common.at("http.response.reason_phrase"), Value("Not Found"));
  EXPECT_EQ(common.at("characteristics.has_failed_request"), Value(true));

  struct Case {
    std::string status;
    std::int64_t code;
    std::optional<std::string> phrase;  // nothing: no key
  };
  // Twenty digits do not fit a signed 64-bit integer, so this text cannot become a code: the code
  // is 0 and the text itself serves as the phrase.
  const std::string nines(20, '9');
  for (const Case& c : std::vector<Case>{{"OK", 0, "OK"},
                                         {"-1", 0, ""},
                                         {"+200", 200, "OK"},
                                         {nines, 0, nines},
                                         {"", 0, std::nullopt}}) {
    const auto attributes = timed("https://h/", c.status);
    EXPECT_EQ(attributes.at("http.response.status_code"), Value(c.code)) << c.status;
    const auto phrase = attributes.find("http.response.reason_phrase");
    // Keeps a missing key apart from an empty phrase: "-1" gives an empty phrase, while an empty
    // status gives no key at all.
    EXPECT_EQ(phrase == attributes.end() ? std::nullopt : phrase->second.asString(), c.phrase)
        << c.status;
    EXPECT_FALSE(attributes.contains("characteristics.has_error")) << c.status;
  }
}

TEST_F(ManualTimingTest, WebSocketAndOtherSchemes) {
  struct Case {
    std::string status;
    bool statusKey;
    bool flags;
  };
  // 1001 is an orderly close and raises no flags, 1006 an abnormal one that does. 200 is not a
  // WebSocket close code, so it is left out and the request counts as failed.
  for (const Case& c : std::vector<Case>{{"1001", true, false}, {"1006", true, true},
                                         {"200", false, true}}) {
    const auto attributes = timed("wss://h/socket", c.status);
    EXPECT_EQ(attributes.at("network.protocol.name"), Value("ws"));
    EXPECT_EQ(attributes.contains("websocket.connection.status_code"), c.statusKey) << c.status;
    EXPECT_EQ(attributes.contains("characteristics.has_error"), c.flags) << c.status;
    EXPECT_EQ(attributes.contains("characteristics.has_failed_request"), c.flags) << c.status;
  }
  // The timer reports schemes that the gateway refuses, but without any HTTP keys.
  const auto ftp = timed("ftp://h/file", "200");
  EXPECT_EQ(ftp.at("network.protocol.name"), Value("ftp"));
  EXPECT_EQ(ftp.size(), 7u);  // the common keys and the protocol name
}

}  // namespace
}  // namespace qvx
