/*
 * Tests the pieces that gather and carry view data: the summarizer that counts errors, the summary
 * and visibility events, the enricher that writes the current view into an event, and the observer
 * that turns app notifications into listener calls. Each is built directly, without the view
 * context service, so exact counts, whole dictionaries and call order can be compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Context/view_context_enricher.h"
#include "agent/ios-core/Context/view_events.h"
#include "agent/ios-core/Context/view_summarizer.h"
#include "agent/ios-core/Context/visibility_change_observer.h"
#include "platform/foundation/system/application_notifications.h"
#include "platform/foundation/system/notification_center.h"
#include "tests/agent/core/Events/event_fixtures.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

TEST(ViewSummarizerTest, CountsErrorsAndFailedRequestsByTheirFlagsAndStatus) {
  struct Case {
    const char* name;
    ValueDict attributes;
    // Filled by position. As the cases show, the counts are errors, exceptions, 4xx responses, 5xx
    // responses, failed requests with another status, and failed requests without a usable status.
    ErrorSummary want;
  };
  const Value yes(true);
  // A 404 or 500 counts by its status alone, and adding the failed flag to a 500 does not count it
  // twice. 399 counts because of the flag, and 600 without a flag counts nothing. An error flag on
  // a request raises two counts: the error itself and the one for the request.
  const Case cases[] = {
      {"404 with error",
       {{"characteristics.has_request", yes},
        {"http.response.status_code", 404},
        {"characteristics.has_error", yes}},
       {1, 0, 1, 0, 0, 0}},
      {"399 failed",
       {{"characteristics.has_request", yes},
        {"http.response.status_code", 399},
        {"characteristics.has_failed_request", yes}},
       {0, 0, 0, 0, 1, 0}},
      {"600 not failed", {{"characteristics.has_request", yes}, {"http.response.status_code", 600}}, {}},
      {"500 not failed", {{"characteristics.has_request", yes}, {"http.response.status_code", 500}},
       {0, 0, 0, 1, 0, 0}},
      {"500 failed",
       {{"characteristics.has_request", yes},
        {"http.response.status_code", 500},
        {"characteristics.has_failed_request", yes}},
       {0, 0, 0, 1, 0, 0}},
      {"no status with error",
       {{"characteristics.has_request", yes}, {"characteristics.has_error", yes}},
       {1, 0, 0, 0, 0, 1}},
      {"text status is no status",
       {{"characteristics.has_request", yes},
        {"http.response.status_code", "404"},
        {"characteristics.has_failed_request", yes}},
       {0, 0, 0, 0, 0, 1}},
      {"whole real status reads as an integer",
       {{"characteristics.has_request", yes}, {"http.response.status_code", 404.0}},
       {0, 0, 1, 0, 0, 0}},
      {"text true counts nothing", {{"characteristics.has_error", "true"}}, {}},
      {"exception", {{"characteristics.has_exception", yes}}, {0, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Counts add up inside a summarizer, so each case needs a new one.
    ViewSummarizer summarizer(100, std::nullopt);
    summarizer.includeEvent(c.attributes);
    EXPECT_EQ(summarizer.makeViewSummary(101).errorSummary, c.want) << c.name;
  }
}

TEST(ViewSummarizerTest, FourThreadsCountExactly) {
  ViewSummarizer summarizer(0, std::nullopt);
  // Raises two counters at once, the errors and the 5xx responses. Four threads with 2500 calls
  // each must give exactly 10000 in both, and an update lost between threads would leave less.
  const ValueDict event{{"characteristics.has_error", true},
                        {"characteristics.has_request", true},
                        {"http.response.status_code", 503}};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2500; ++i) summarizer.includeEvent(event);
    });
  }
  for (auto& t : threads) t.join();
  const ViewSummary summary = summarizer.makeViewSummary(2);
  EXPECT_EQ(summary.errorSummary.errorCount, 10000);
  EXPECT_EQ(summary.errorSummary.errorHttp5xxCount, 10000);
  // From start 0 to end 2.
  EXPECT_EQ(summary.duration, 2);
}

TEST(ViewEventsTest, SummaryAndVisibilityAttributes) {
  const auto both = std::make_shared<const ViewContext::Context>("Checkout", "CheckoutVC",
                                                                 "0011223344556677", 3);
  // The braces hold start and duration in seconds, the error counts and the optional fields of a
  // cross-platform start.
  const ViewSummaryEvent detected({1700000000.5, 1.2345, {2, 0, 0, 0, 0, 0}, std::nullopt}, both);
  const ValueDict a = detected.attributes();
  EXPECT_EQ(a.at("characteristics.has_view_summary"), Value(true));
  EXPECT_EQ(a.at("start_time"), Value(std::int64_t{1700000000500}));
  // 1.2345 s is 1234.5 ms, and the part below a millisecond is dropped.
  EXPECT_EQ(a.at("duration"), Value(std::int64_t{1234}));
  EXPECT_EQ(a.at("view.detected_name"), Value("CheckoutVC"));
  // The context has both names, but the summary carries only the detected one.
  EXPECT_FALSE(a.contains("view.name"));
  EXPECT_EQ(a.at("view.instance_id"), Value("0011223344556677"));
  EXPECT_EQ(a.at("error.count"), Value(std::int64_t{2}));
  EXPECT_EQ(a.at("error.request_other_count"), Value(std::int64_t{0}));

  const auto named =
      std::make_shared<const ViewContext::Context>("Home", std::nullopt, "8899aabbccddeeff", 1);
  const ViewSummaryEvent crossPlatform(
      {0, -0.5, {}, ValueDict{{"view.name", "Other"}, {"react.route", "/home"}}}, named);
  const ValueDict b = crossPlatform.attributes();
  // The name in the context wins over "Other" from the start fields, while a field with an
  // unrelated key such as react.route passes through.
  EXPECT_EQ(b.at("view.name"), Value("Home"));
  EXPECT_EQ(b.at("react.route"), Value("/home"));
  // A negative duration is passed on as it is, not raised to 0.
  EXPECT_EQ(b.at("duration"), Value(std::int64_t{-500}));
  // Values beyond the 64-bit range stop at its ends. A plain cast of such a double to an integer
  // would be undefined behaviour in C++.
  EXPECT_EQ(millisecondsFromSeconds(1e300), INT64_MAX);
  EXPECT_EQ(millisecondsFromSeconds(-1e300), INT64_MIN);

  const VisibilityChangeEvent visibility(VisibilityChangeEvent::State::background, "CartVC",
                                         std::nullopt, 4);
  // The whole dictionary is compared, so the nullopt argument must leave no key behind. The event
  // counts as a navigation as well as a visibility change.
  EXPECT_EQ(visibility.attributes(),
            (ValueDict{{"characteristics.has_visibility_change", true},
                       {"visibility.state", "background"},
                       {"characteristics.has_navigation", true},
                       {"view.source.detected_name", "CartVC"},
                       {"view.sequence_number", std::int64_t{4}}}));
  EXPECT_EQ(VisibilityChangeEvent::stateFromRawValue("foreground"),
            VisibilityChangeEvent::State::foreground);
  // Matching is case-sensitive, and text that fits no state gives an empty optional.
  EXPECT_FALSE(VisibilityChangeEvent::stateFromRawValue("Background"));
}

TEST(ViewContextEnricherTest, PutsTheCurrentViewOnEveryEventButTheBackgroundOne) {
  auto views = std::make_shared<FakeViewContext>();
  ViewContextEnricher enricher(views);
  ValueDict none{{"view.name", "kept"}};
  // No view is current yet, so the event must come back unchanged.
  enricher.enrich(none);
  EXPECT_EQ(none, (ValueDict{{"view.name", "kept"}}));

  views->current =
      std::make_shared<const ViewContext::Context>("Home", "HomeVC", "0123456789abcdef", 1);
  // The context is the same for this event and the next, so the visibility state alone decides:
  // background stays untouched, foreground is enriched.
  ValueDict background{{"visibility.state", "background"}};
  enricher.enrich(background);
  EXPECT_EQ(background, (ValueDict{{"visibility.state", "background"}}));
  ValueDict foreground{{"visibility.state", "foreground"}, {"view.name", "kept"}};
  enricher.enrich(foreground);
  // Of the two names in the context only the detected one is written, so the event's own "kept" is
  // neither replaced by "Home" nor removed.
  EXPECT_EQ(foreground, (ValueDict{{"visibility.state", "foreground"},
                                   {"view.name", "kept"},
                                   {"view.detected_name", "HomeVC"},
                                   {"view.instance_id", "0123456789abcdef"}}));
  // Without a detected name the enricher writes view.name instead.
  views->current =
      std::make_shared<const ViewContext::Context>("Home", std::nullopt, "0123456789abcdef", 1);
  ValueDict named;
  enricher.enrich(named);
  EXPECT_EQ(named, (ValueDict{{"view.name", "Home"}, {"view.instance_id", "0123456789abcdef"}}));
}

class OrderListener final : public VisibilityChangeListenerProtocol {
 public:
  OrderListener(std::string name, std::vector<std::string>& calls) : name_(std::move(name)), calls_(calls) {}
  void onToBackground() override { calls_.push_back(name_ + " background"); }
  void onToForeground() override { calls_.push_back(name_ + " foreground"); }

 private:
  std::string name_;
  // A reference to the test's vector, which must outlive the listener. The test declares it before
  // the observer that holds the listeners, so it is destroyed later.
  std::vector<std::string>& calls_;
};

TEST(VisibilityChangeObserverTest, BackgroundGoesToTheListenersInReverseOrder) {
  std::vector<std::string> calls;
  auto observer = VisibilityChangeObserver::make();
  observer->start({std::make_shared<OrderListener>("first", calls),
                   std::make_shared<OrderListener>("second", calls)});
  auto& center = platform::NotificationCenter::defaultCenter();
  center.postNotificationName(platform::UIApplicationDidEnterBackgroundNotification);
  center.postNotificationName(platform::UIApplicationDidBecomeActiveNotification);
  // Foreground follows the order given to start(), so "first" is the last to hear of the
  // background and the first to hear of the return.
  EXPECT_EQ(calls, (std::vector<std::string>{"second background", "first background",
                                             "first foreground", "second foreground"}));
  observer->stop();
  center.postNotificationName(platform::UIApplicationDidEnterBackgroundNotification);
  // Still the four entries from before: the notification posted after stop() reached neither
  // listener.
  EXPECT_EQ(calls.size(), 4u);
  EXPECT_EQ(observer->listeners().size(), 2u);  // stopping keeps the list
}

}  // namespace
}  // namespace qvx
