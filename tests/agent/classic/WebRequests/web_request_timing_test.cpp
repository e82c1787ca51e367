/*
 * Checks that a web request timed by hand, from a request tag and a URL, becomes one stored
 * measurement, and that it also drives a manual timer if the event pipeline could schedule when
 * the timing was made. The fixture puts a recording timer behind the instrumentation's maker, so
 * results show in three places: the returned codes, the fake database and the timer's own record.
 * The cases cover a full start and stop, refused creations, and a pipeline switched on too late.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_web_request_timing.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "tests/agent/classic/WebRequests/web_request_fixture.h"

namespace qvx::testing {
namespace {

class WebRequestTimingTest : public WebRequestTest {
 protected:
  void SetUp() override {
    WebRequestTest::SetUp();
    ManualWebRequestInstrumentation::setMaker([this](const std::optional<std::string>& url) {
      madeFor.push_back(url.value_or("(none)"));
      return timer;
    });
  }
  void TearDown() override {
    // The maker is set on the class and its lambda holds this fixture's address, so it must be
    // cleared before the fixture is destroyed.
    ManualWebRequestInstrumentation::setMaker(nullptr);
    WebRequestTest::TearDown();
  }

  std::shared_ptr<RecordingManualTimer> timer = std::make_shared<RecordingManualTimer>();
  std::vector<std::string> madeFor;
};

TEST_F(WebRequestTimingTest, APublicTagTimedByTheAppBecomesOneMeasurement) {
  events_->canSchedule = true;
  const std::string url = "https://u:p@api.example.com:8080/v1/items/?q=1#f";
  const std::string tag = Quorvane::getRequestTagValueForURL(url);
  ASSERT_FALSE(tag.empty());
  const auto timing = QVXWebRequestTiming::getQVXWebRequestTiming(tag, url);
  ASSERT_TRUE(timing);
  EXPECT_TRUE(globals_->manualWebRequestInstrumentationActive());
  // User info, query, fragment and the last slash are dropped and the port is kept; the maker gets
  // the same reduced URL.
  EXPECT_EQ(timing->domainName(), "https://api.example.com:8080/v1/items");
  EXPECT_EQ(madeFor, std::vector<std::string>{"https://api.example.com:8080/v1/items"});

  EXPECT_EQ(timing->startWebRequestTiming(), 2);
  const platform::Date started = Assembly::shared().getTimeline()->agentTime();
  advance(2);
  // A second start is refused with -3 and leaves the first start time alone, so the stop falls 2 +
  // 1 = 3 seconds after it.
  EXPECT_EQ(timing->startWebRequestTiming(), -3);
  advance(1);
  EXPECT_EQ(timing->stopWebRequestTiming("200", 10, 20), 2);
  EXPECT_EQ(timing->stopWebRequestTiming("500", 1, 1), 1);

  const auto stored = db_->insertedCopy();
  ASSERT_EQ(stored.size(), 1u);
  const auto& m = stored.front();
  EXPECT_EQ(m->eventType(), QVXEventTypeWebRequest);
  // Counting from the front needs the application id to add no underscore: with a raw my_app,
  // field 6 would no longer be the enclosing tag.
  EXPECT_EQ(std::to_string(m->enclosingTag()), tagField(tag, 6));
  EXPECT_EQ(std::to_string(m->lifecycleSequence0()), tagField(tag, 8));
  EXPECT_EQ(m->customValueString(), "200");
  EXPECT_EQ(m->bytesSent(), 10);
  EXPECT_EQ(m->bytesReceived(), 20);
  EXPECT_EQ(m->startTimestamp(), started);
  EXPECT_EQ(m->stopTimestamp(), platform::Date(started.timeIntervalSince1970() + 3));
  EXPECT_EQ(timer->starts, 1);
  EXPECT_EQ(timer->stops, std::vector<std::string>{"200 10 20"});
  EXPECT_TRUE(selfMonitoring_->names().empty());
}

TEST_F(WebRequestTimingTest, TimingsAreRefusedWithoutSchemeFullTagOrPrivacyConsent) {
  // Nine fields split by underscores; the refused tag below lacks the last one.
  const std::string nine = "MT_3_1_2_3-4_app_5_6_7";
  EXPECT_TRUE(QVXWebRequestTiming::getQVXWebRequestTiming(nine, "https://h/a"));
  EXPECT_FALSE(QVXWebRequestTiming::getQVXWebRequestTiming(nine, std::nullopt));
  EXPECT_FALSE(QVXWebRequestTiming::getQVXWebRequestTiming("MT_3_1_2_3-4_app_5_6", "https://h/a"));
  EXPECT_FALSE(QVXWebRequestTiming::getQVXWebRequestTiming(nine, "items/list?token=secret"));
  const auto lines = linesWith("getQVXWebRequestTiming - URI scheme does not exist");
  // The missing URL and the short tag are refused too, but without this line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.front().find("secret"), std::string::npos);

  const auto timing = QVXWebRequestTiming::getQVXWebRequestTiming(nine, "https://h/a");
  EXPECT_EQ(timing->stopWebRequestTiming("200"), 1);  // never started
  // The existing timing is affected as well: its start now gives 1, not 2.
  setPrivacy(true, 0);
  EXPECT_FALSE(QVXWebRequestTiming::getQVXWebRequestTiming(nine, "https://h/a"));
  EXPECT_EQ(timing->startWebRequestTiming(), 1);
  EXPECT_TRUE(db_->insertedCopy().empty());
}

TEST_F(WebRequestTimingTest, APipelineOffAtCreationSendsNoEvent) {
  const auto timing =
      QVXWebRequestTiming::getQVXWebRequestTiming("MT_3_1_2_3-4_app_5_6_7", "https://h/a");
  // Too late for the timing above, which keeps the choice made at its creation.
  events_->canSchedule = true;
  EXPECT_EQ(timing->startWebRequestTiming(), 2);
  EXPECT_EQ(timing->stopWebRequestTiming("204"), 2);
  EXPECT_TRUE(madeFor.empty());
  EXPECT_EQ(timer->starts, 0);
  EXPECT_TRUE(timer->stops.empty());
  ASSERT_EQ(db_->insertedCopy().size(), 1u);
  EXPECT_EQ(db_->insertedCopy().front()->bytesSent(), 0);

  const auto internal =
      QVXWebRequestTiming::internalGetQVXWebRequestTiming("MT_3_1_2_3-4_app_5_6_7", "https://h/a");
  // Timings made by the internal getter do not forward, even with the pipeline now on.
  EXPECT_FALSE(internal->shouldForwardToThirdGen());
  EXPECT_FALSE(internal->instrumentation());
}

}  // namespace
}  // namespace qvx::testing
