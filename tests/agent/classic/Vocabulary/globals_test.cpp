/*
 * Exercises the shared globals object: building beacon URLs, checking and applying custom beacon
 * headers, reading a server timing value, and holding state that other parts share. The fixture
 * sets a valid beacon URL and takes the shared instance, and tests then add a controller, a
 * configuration or device data as they need them. Headers pass through validation before they are
 * stored, and a change of headers also makes the controller refresh, with a limit on how often.
 * The timing tests build separate objects instead, because a value once found is kept for the life
 * of the object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "platform/corelocation/cl_location.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/oslog/log_sink.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/classic/classic_fixture.h"

namespace qvx::testing {
namespace {

using platform::Value;
using platform::ValueDict;

constexpr const char* kBeacon = "https://beacon.example/mbeacon";

class GlobalsTest : public ClassicTest {
 protected:
  void SetUp() override {
    ClassicTest::SetUp();
    // Gives the tests a usable URL to start from. A test can replace the properties later and the
    // next URL call follows the change, as the empty-URL case relies on.
    setProperties({{"QVXBeaconURL", Value(kBeacon)}});
    globals_ = QVXGlobals::sharedInstance();
  }

  struct SplitURL {
    std::string base;
    std::string firstItem;
    std::set<std::string> items;  // every item, the first included
  };
  // Cuts at the first question mark and then at each ampersand. Only the first item keeps its
  // position; the rest go into a set, so tests don't depend on parameter order, and repeated items
  // would collapse into one.
  static SplitURL split(const std::string& url) {
    SplitURL result;
    const std::size_t question = url.find('?');
    // Without a question mark the position is npos, so substr takes the whole URL as the base and
    // the item set stays empty.
    result.base = url.substr(0, question);
    if (question == std::string::npos) return result;
    std::string rest = url.substr(question + 1);
    for (std::size_t start = 0;;) {
      const std::size_t amp = rest.find('&', start);
      // For the last item amp is npos, and the oversized length is cut by substr to the end of the
      // string. With "type=m&pt=0" the first pass takes 6 characters and the second starts at 7
      // and takes "pt=0".
      const std::string item = rest.substr(start, amp - start);
      if (result.firstItem.empty()) result.firstItem = item;
      result.items.insert(item);
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    return result;
  }

  // Names run from X-H0 upwards, so none collide and the map really holds count entries. With the
  // default one-character value, ten headers add up to 50 characters, which leaves the number of
  // headers as the deciding limit.
  static ValueDict headers(int count, std::size_t valueLength = 1) {
    ValueDict result;
    for (int i = 0; i < count; ++i) {
      result.emplace("X-H" + std::to_string(i), Value(std::string(valueLength, 'v')));
    }
    return result;
  }

  platform::ScopedManualClock clock_{1'000'000'000, 1714555812.0};
  std::shared_ptr<QVXGlobals> globals_;
};

TEST_F(GlobalsTest, BeaconURLForASessionForNoSessionAndTheBase) {
  installController();
  QVXSessionInfo session;
  session.setVisitorId(12345);
  session.setSessionId(7);
  session.setServerId(3);

  // The visitor and session ids are joined as 12345_7. The item ns=1 is present because this
  // session has not yet requested its configuration, and cts is 0 because no configuration has
  // been set.
  const auto forSession = split(globals_->qvxBeaconURL(&session).value());
  EXPECT_EQ(forSession.base, kBeacon);
  EXPECT_EQ(forSession.firstItem, "type=m");
  EXPECT_EQ(forSession.items, (std::set<std::string>{"type=m", "srvid=3", "app=app-id",
                                                     "va=8.349.1.1007", "tt=matvos", "pt=0",
                                                     "si=12345_7", "ns=1", "resp=json", "cts=0"}));

  session.setOverloadPreventionConfigRequested(true);
  QVXBeaconResponse response = QVXBeaconResponse::basicResponse();
  response.setTimestamp(1714555000123.0);
  setConfiguration(response);
  // Marking the configuration as requested drops ns=1, while the timestamp, held as a double, must
  // be printed as a whole number without a fraction or exponent.
  const auto requested = split(globals_->qvxBeaconURL(&session).value());
  EXPECT_FALSE(requested.items.contains("ns=1"));
  EXPECT_TRUE(requested.items.contains("cts=1714555000123")) << *requested.items.begin();

  // A null session is valid input: the server id falls back to 1, and the si and ns items
  // disappear.
  const auto none = split(globals_->qvxBeaconURL(nullptr).value());
  EXPECT_EQ(none.firstItem, "type=m");
  EXPECT_EQ(none.items,
            (std::set<std::string>{"type=m", "srvid=1", "app=app-id", "va=8.349.1.1007",
                                   "tt=matvos", "pt=0", "resp=json", "cts=1714555000123"}));

  // The base URL keeps only the response format and configuration timestamp; it names no type,
  // application or session.
  const auto base = split(globals_->beaconBaseURL().value());
  EXPECT_EQ(base.base, kBeacon);
  EXPECT_EQ(base.items, (std::set<std::string>{"resp=json", "cts=1714555000123"}));
}

TEST_F(GlobalsTest, NoURLWithoutApplicationIdOrBeaconURL) {
  EXPECT_EQ(globals_->qvxBeaconURL(nullptr), std::nullopt);  // no controller
  // The id is emptied before the controller is installed, which separates "controller without an
  // id" from the "no controller" case above.
  controller_->settings.appId = "";
  installController();
  EXPECT_EQ(globals_->qvxBeaconURL(nullptr), std::nullopt);
  // Changed after installation, yet the next URL uses it, so the id is read from the controller at
  // each call and not kept from an earlier one.
  controller_->settings.appId = "app id&x";
  const auto encoded = split(globals_->qvxBeaconURL(nullptr).value());
  // Escaping the ampersand matters here: left as it is, "app id&x" would be split into two query
  // items.
  EXPECT_TRUE(encoded.items.contains("app=app%20id%26x"));

  // An empty property disables both URL forms, even though a controller with an application id is
  // still installed.
  setProperties({{"QVXBeaconURL", Value("")}});
  EXPECT_EQ(globals_->qvxBeaconURL(nullptr), std::nullopt);
  EXPECT_EQ(globals_->beaconBaseURL(), std::nullopt);
  setProperties({{"QVXBeaconURL", Value("not a url")}});
  EXPECT_EQ(globals_->qvxBeaconURL(nullptr), std::nullopt);
}

TEST_F(GlobalsTest, URLJoining) {
  EXPECT_EQ(globals_->buildQVXBeaconURL(std::nullopt, std::nullopt, "m", std::nullopt),
            std::nullopt);
  EXPECT_EQ(globals_->buildQVXBeaconURL("", std::nullopt, "m", std::nullopt), std::nullopt);
  // A slash is put between base and path. Below, a base that already ends in a slash keeps it, a
  // parameter with empty text is written as its bare name, and an empty dictionary adds no
  // trailing ampersand.
  EXPECT_EQ(globals_->buildQVXBeaconURL("https://h", "mbeacon", "m", std::nullopt),
            "https://h/mbeacon?type=m");
  EXPECT_EQ(globals_->buildQVXBeaconURL("https://h/", std::nullopt, std::nullopt,
                                        ValueDict{{"a", Value("")}, {"b", Value(2)}}),
            "https://h/?a&b=2");
  EXPECT_EQ(globals_->buildQVXBeaconURL("https://h", std::nullopt, "m", ValueDict()),
            "https://h?type=m");
}

// Accepts at most ten headers and at most 4096 characters for one entry, where name and value
// count together: "K" plus 4095 letters is exactly 4096 and passes, one more letter fails. Values
// must be text, and control characters are refused in names as well as values, since a line break
// could start another header.
TEST_F(GlobalsTest, HeaderValidation) {
  struct Row {
    const char* name;
    ValueDict headers;
    bool accepted;
  };
  // In the emoji row, "K" and 4092 letters make 4093, and two emoji of two UTF-16 units each bring
  // it to 4097, one too many. Counted as single characters they would give 4095 and pass.
  const Row rows[] = {
      {"ten headers", headers(10), true},
      {"eleven headers", headers(11), false},
      {"entry of 4096", {{"K", Value(std::string(4095, 'v'))}}, true},
      {"entry of 4097", {{"K", Value(std::string(4096, 'v'))}}, false},
      {"total of 8192",
       {{"A", Value(std::string(4095, 'v'))}, {"B", Value(std::string(4095, 'v'))}},
       true},
      {"total of 8193",
       {{"A", Value(std::string(4095, 'v'))}, {"B", Value(std::string(4096, 'v'))}},
       false},
      {"two-unit characters count twice",
       {{"K", Value(std::string(1024 * 4 - 4, 'v') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80")}},
       false},
      {"number value", {{"X-Count", Value(3)}}, false},
      {"line feed in a value", {{"X-A", Value("a\r\nSet-Cookie: x=1")}}, false},
      {"control character in a name", {{"X\tA", Value("a")}}, false},
  };
  for (const Row& row : rows) {
    // All rows share one expectation, so the trace is what tells which row failed.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(globals_->validatedBeaconHeaders(row.headers).has_value(), row.accepted);
  }
}

TEST_F(GlobalsTest, AppliedHeadersReplaceClearOrStayAndAreNeverLoggedWithValues) {
  auto logger = std::dynamic_pointer_cast<Logger>(Assembly::shared().getLegacyLogger());
  // Stops the test here, because the next line dereferences the result of the cast.
  ASSERT_NE(logger, nullptr);
  logger->setLogLevel(LogLevel::all);
  auto captured = std::make_shared<platform::CaptureLogSink>();
  platform::ScopedLogSink sink(captured);

  const ValueDict secret{{"Cookie", Value("qvMonitor=s3cr3t")}, {"X-Tenant", Value("t1")}};
  EXPECT_TRUE(globals_->applyBeaconHeaders(secret));
  EXPECT_EQ(globals_->getBeaconHeaders(), secret);
  // A rejected set returns false and leaves the earlier headers in force, so a bad update can't
  // wipe a good one.
  EXPECT_FALSE(globals_->applyBeaconHeaders(headers(11)));
  EXPECT_EQ(globals_->getBeaconHeaders(), secret);
  // An empty dictionary counts as a successful change and clears the headers. No dictionary at all
  // does the same further down, and both read back as nullopt.
  EXPECT_TRUE(globals_->applyBeaconHeaders(ValueDict()));
  EXPECT_EQ(globals_->getBeaconHeaders(), std::nullopt);
  EXPECT_TRUE(globals_->applyBeaconHeaders(secret));
  EXPECT_TRUE(globals_->applyBeaconHeaders(std::nullopt));
  EXPECT_EQ(globals_->getBeaconHeaders(), std::nullopt);

  // Waits for the logger to finish writing before the captured lines are read; otherwise the
  // counts below could miss messages.
  logger->waitUntilWritten();
  const auto lines = captured->lines();
  const auto applying = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("applying beacon headers /n (Cookie, X-Tenant)") != std::string::npos;
  });
  // The valid set was applied twice, so its names are logged twice. The values must not show up in
  // any captured line.
  EXPECT_EQ(applying, 2);
  for (const auto& line : lines) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Header items exceeds max allowed count 10") != std::string::npos;
  }));
}

TEST_F(GlobalsTest, HeaderChangesRefreshTheCaptureStateAtMostOnceAMinute) {
  installController();
  auto& loop = platform::RunLoop::main();
  // The refresh is observed only after the main run loop has run for a moment, so the loop has to
  // be driven before each check.
  globals_->applyBeaconHeaders(headers(1));
  loop.runFor(0.1);
  EXPECT_EQ(controller_->refreshes.load(), 1);

  loop.runFor(10);
  // About 10 seconds after the first refresh, this change falls inside the minute and is only
  // scheduled, for roughly second 70.
  globals_->applyBeaconHeaders(headers(2));
  loop.runFor(0.1);
  EXPECT_EQ(controller_->refreshes.load(), 1);  // deferred by 60 s
  loop.runFor(30);
  globals_->applyBeaconHeaders(headers(3));  // moves the deferred refresh
  // The third change came at about second 40 and moved the refresh to about second 100. This run
  // ends near 99, well past the old due time, and there must still be no second refresh.
  loop.runFor(59);
  EXPECT_EQ(controller_->refreshes.load(), 1);
  loop.runFor(1.5);
  // One refresh covers both postponed changes, so the count goes from 1 to 2 and not to 3.
  EXPECT_EQ(controller_->refreshes.load(), 2);

  // A minute after the last change: at once again.
  loop.runFor(61);
  globals_->applyBeaconHeaders(headers(4));
  loop.runFor(0.1);
  EXPECT_EQ(controller_->refreshes.load(), 3);
}

TEST_F(GlobalsTest, ServerTimingValue) {
  struct Row {
    const char* header;
    std::optional<std::string> expected;
  };
  // Surrounding quotes are dropped and the value ends at a semicolon. An empty or missing desc
  // gives nothing, and a value broken by a line feed is passed over in favour of the next matching
  // entry, hence "c" in the last row.
  const Row rows[] = {
      {"qvSInfo;desc=abc", "abc"},       {"qvSInfo;desc=\"abc\"", "abc"},
      {"qvSInfo;desc=abc;dur=3", "abc"}, {"other;desc=1, qvSInfo;desc=xyz", "xyz"},
      {"qvSInfo;desc=", std::nullopt},   {"other;desc=1", std::nullopt},
      {"qvSInfo;dur=3", std::nullopt},   {"qvSInfo;desc=a\nb, qvSInfo;desc=c", "c"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.header);
    // A fresh object for each row, since the first value found would otherwise hide the results of
    // later rows.
    auto globals = QVXGlobals::make();
    globals->parseBeaconHeaders(ValueDict{{"Server-Timing", Value(row.header)}});
    EXPECT_EQ(globals->serverTimingHeader(), row.expected);
  }

  auto globals = QVXGlobals::make();
  globals->parseBeaconHeaders(std::nullopt);
  // The header name is matched with its exact case, so the lower-case form leaves the value unset
  // and the object still open for the next call.
  globals->parseBeaconHeaders(ValueDict{{"server-timing", Value("qvSInfo;desc=abc")}});
  EXPECT_EQ(globals->serverTimingHeader(), std::nullopt);
  globals->parseBeaconHeaders(
      ValueDict{{"Server-Timing", Value("qvSInfo;desc=" + std::string(60, 'x'))}});
  // The 60 characters are cut to 50. The later "other" header then changes nothing, because the
  // first value stays.
  EXPECT_EQ(globals->serverTimingHeader(), std::string(50, 'x'));
  globals->parseBeaconHeaders(ValueDict{{"Server-Timing", Value("qvSInfo;desc=other")}});
  EXPECT_EQ(globals->serverTimingHeader(), std::string(50, 'x'));

  // A long header is matched without recursion (a backtracking engine overflows the stack).
  auto longHeader = QVXGlobals::make();
  longHeader->parseBeaconHeaders(
      ValueDict{{"Server-Timing", Value("qvSInfo;desc=" + std::string(1 << 20, 'y'))}});
  EXPECT_EQ(longHeader->serverTimingHeader(), std::string(50, 'y'));
}

TEST_F(GlobalsTest, SharedStateFieldsAndSessionUpdate) {
  EXPECT_EQ(globals_, QVXGlobals::sharedInstance());
  EXPECT_TRUE(globals_->isFirstSessionInAppRun());
  EXPECT_EQ(globals_->activeMetricCount(), -1);
  // The return value is not the stored code: -5 is kept as the last error, while the caller gets
  // -3.
  EXPECT_EQ(globals_->updateError(-5, "Invalid name"), -3);
  EXPECT_EQ(globals_->lastErrorCode(), -5);
  EXPECT_EQ(globals_->lastErrorMsg(), "Invalid name");

  // Set once.
  installController();
  // A second controller is ignored without replacing the first.
  globals_->setAgentController(std::make_shared<FakeAgentController>());
  EXPECT_EQ(globals_->agentController(), controller_);

  globals_->setGpsLocation(platform::CLLocation::make(48.2, 16.37));
  EXPECT_DOUBLE_EQ(globals_->gpsLocation()->coordinate().latitude, 48.2);

  EXPECT_EQ(globals_->qvxNextSessionServerId(), 1);  // the start-up configuration (nothing stored)
  EXPECT_EQ(globals_->maxBeaconSizeBytes(), 150 * 1024);
  QVXBeaconResponse response = QVXBeaconResponse::basicResponse();
  response.dynamicConfig()->setLeaf("serverId", 12);
  response.zazozaVozivConfig()->setLeaf("maxBeaconSizeKb", int64_t{1} << 40);
  setConfiguration(response);
  EXPECT_EQ(globals_->qvxNextSessionServerId(), 12);
  // The limit is first clamped to the largest 32-bit value, 2147483647 KB, and then multiplied by
  // 1024 in 64 bits; a 32-bit product would overflow.
  EXPECT_EQ(globals_->maxBeaconSizeBytes(), int64_t{2147483647} * 1024);

  auto store = std::make_shared<FakeDataPersistance>();
  // Store, device info and cached session have to be in place before updateSession, which stamps
  // the heartbeat, copies the screen data into the session and sends the store a single update.
  globals_->setDbManager(store);
  installDeviceInfo();
  auto session = std::make_shared<QVXSessionInfo>();
  globals_->sessionCache()->setSessionInfo(session);
  clock_->advance(5);
  globals_->updateSession();
  EXPECT_EQ(session->activityHeartbeat(), Assembly::shared().getTimeline()->agentTime());
  EXPECT_EQ(session->screenWidth(), 1920);
  EXPECT_EQ(session->screenHeight(), 1080);
  EXPECT_EQ(session->screenDensity(), 2);
  EXPECT_EQ(store->categories, std::vector<int32_t>{QVXDBCategoryUpdateSession});

  // A fresh object after the token reset.
  QVXGlobals::resetDispatchTokens();
  // globals_ still owns the old object, so the new one can't reuse its address and the comparison
  // is reliable.
  EXPECT_NE(QVXGlobals::sharedInstance(), globals_);
}

// Removes each quoted run together with its quotes. An unpaired quote makes the whole result
// nullopt instead of returning a partly stripped text.
TEST_F(GlobalsTest, StrippingQuotedRuns) {
  EXPECT_EQ(QVXGlobals::stringByStrippingQuottedSubstring("a\"b\"c"), "ac");
  EXPECT_EQ(QVXGlobals::stringByStrippingQuottedSubstring("@\"NSString\"16@0:8"), "@16@0:8");
  EXPECT_EQ(QVXGlobals::stringByStrippingQuottedSubstring("plain"), "plain");
  EXPECT_EQ(QVXGlobals::stringByStrippingQuottedSubstring("a\"b"), std::nullopt);
}

}  // namespace
}  // namespace qvx::testing
