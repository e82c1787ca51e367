/*
 * Checks how the view context service turns view starts and stops, visibility changes and new
 * sessions into events, history and a current view. Tests call the service, move a hand-set clock
 * between the calls and read the fakes: the scheduler for events in order, the counters, the
 * change listener and the logger. View length comes from that clock, so a test must advance it by
 * at least the minimum duration before a view ends, or the view is dropped. Tests that loop over
 * cases build a local ViewContextFixture for each one, so no events carry over.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Context/visibility_change_observer.h"
#include "agent/ios-core/quorvane_core_agent.h"
#include "platform/foundation/system/application_notifications.h"
#include "platform/foundation/system/notification_center.h"
#include "tests/agent/core/Context/view_fixtures.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

class ViewContextTest : public ::testing::Test, public ViewContextFixture {
 protected:
  // Puts the fake clock into the unit of start_time and viewAt, which work in whole milliseconds.
  std::int64_t nowMs() const { return millisecondsFromSeconds(timeline->now()); }
  bool logged(const std::string& message) const { return logger->contains("info: " + message); }
};

TEST_F(ViewContextTest, TheSecondViewNavigatesFromTheFirst) {
  auto vc = make();
  vc->startView("A", std::nullopt);
  // Read before the second start, because from then on the current context is B.
  const std::string firstId = vc->getCurrentContext()->viewId();
  EXPECT_EQ(firstId.size(), 16u);
  EXPECT_TRUE(scheduler->kinds().empty());  // the first view has no navigation event
  timeline->advance(1);
  vc->startView(std::nullopt, "B");
  // Starting B first closes A, which schedules A's summary, and only then schedules the
  // navigation. Index 1 below relies on that order.
  ASSERT_EQ(scheduler->kinds(), (std::vector<std::string>{"summary", "navigation"}));
  const ValueDict navigation = scheduler->attributes()[1];
  EXPECT_EQ(navigation.at("view.source.name"), Value("A"));
  EXPECT_EQ(navigation.at("view.source.instance_id"), Value(firstId));
  // A was started with a name and no detected name, so the source has no such key.
  EXPECT_FALSE(navigation.contains("view.source.detected_name"));
  EXPECT_EQ(navigation.at("view.sequence_number"), Value(std::int64_t{2}));
  // The clock has not moved since B started, so the navigation begins now and lasts 0 ms.
  EXPECT_EQ(navigation.at("start_time"), Value(nowMs()));
  EXPECT_EQ(navigation.at("duration"), Value(std::int64_t{0}));
  // The first view triggers a significant event as well, although it schedules no navigation
  // event: A and B make 2. The session manager hears of just one session-defining event for the
  // two starts.
  EXPECT_EQ(significant->navigations, 2);
  EXPECT_EQ(userSessions->sessionDefiningEvents, 1);
  EXPECT_EQ(changes->names, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(logged("Starting view context with name B"));
  EXPECT_TRUE(logged("Stopping view context with name A"));
}

TEST_F(ViewContextTest, AViewShorterThanTheMinimumIsDropped) {
  struct Case {
    const char* name;
    std::int64_t minimum;
    double seconds;
    bool valid;
  };
  // The view under test is A, placed between Before and C. 0.0999 s is 99 whole milliseconds, one
  // short of 100, while 0.1 s counts as 100 ms and passes because the limit is inclusive. A
  // minimum of 0 keeps even a view of no length.
  const Case cases[] = {{"99.9 ms", 100, 0.0999, false},
                        {"exactly the minimum", 100, 0.1, true},
                        {"minimum 0 accepts all", 0, 0.0, true}};
  for (const Case& c : cases) {
    // The whole list of kinds is compared below, so events of an earlier case must not be in the
    // scheduler.
    ViewContextFixture f;
    auto vc = f.make(c.minimum);
    vc->startView("Before", std::nullopt);
    f.timeline->advance(1);
    vc->startView("A", std::nullopt);
    f.timeline->advance(c.seconds);
    vc->startView("C", std::nullopt);
    const auto kinds = f.scheduler->kinds();
    // In both outcomes the last event is the navigation to C, so its source name tells which view
    // C is taken to come from.
    const ValueDict last = f.scheduler->attributes().back();
    if (c.valid) {
      EXPECT_EQ(kinds, (std::vector<std::string>{"summary", "navigation", "summary", "navigation"}))
          << c.name;
      EXPECT_EQ(last.at("view.source.name"), Value("A")) << c.name;
      // One for each of Before, A and C.
      EXPECT_EQ(f.significant->navigations, 3) << c.name;
    } else {
      EXPECT_TRUE(f.logger->contains(
          "info: Discarding A view context due to too short duration: 99 ms < 100 ms"))
          << c.name;
      // No summary of A, no significant event for C, and C comes from the view before A.
      EXPECT_EQ(kinds, (std::vector<std::string>{"summary", "navigation", "navigation"})) << c.name;
      EXPECT_EQ(last.at("view.source.name"), Value("Before")) << c.name;
      EXPECT_EQ(f.significant->navigations, 2) << c.name;
    }
    // Dropping A does not give its number back: C is third whether or not A was kept.
    EXPECT_EQ(last.at("view.sequence_number"), Value(std::int64_t{3})) << c.name;
  }
}

TEST_F(ViewContextTest, AStartWithoutANameEndsTheViewAndStartsNone) {
  // A number is not accepted as a name, so this dictionary is treated like a start with no name.
  // It takes the second variant through the dictionary overload of startView.
  const ValueDict numberName{{"view.name", 5}};
  for (int variant = 0; variant < 2; ++variant) {
    ViewContextFixture f;
    auto vc = f.make();
    vc->startView("A", std::nullopt);
    f.timeline->advance(1);
    if (variant == 0) {
      vc->startView(std::nullopt, std::nullopt);
    } else {
      vc->startView(numberName);
    }
    EXPECT_EQ(vc->getCurrentContext(), nullptr) << variant;
    // The one summary is that of A, which lasted 1 s. No navigation follows, since there is no new
    // view to go to.
    EXPECT_EQ(f.scheduler->kinds(), std::vector<std::string>{"summary"}) << variant;
    EXPECT_TRUE(f.logger->contains(
        "info: No valid view name or detected name was provided for the context."))
        << variant;
  }
}

TEST_F(ViewContextTest, CrossPlatformFieldsNameTheViewAndGoWithItsSummary) {
  auto vc = make();
  // The two names end up in the context, while custom.key is held until the view stops and comes
  // out in its summary.
  vc->startView(ValueDict{{"view.name", "Home"}, {"view.detected_name", "HomeScreen"},
                          {"custom.key", "x"}});
  ASSERT_TRUE(vc->getCurrentContext());
  EXPECT_EQ(vc->getCurrentContext()->viewName(), "Home");
  EXPECT_EQ(vc->getCurrentContext()->detectedViewName(), "HomeScreen");
  timeline->advance(1);
  vc->stopView();
  // A first view schedules no navigation, so its summary is the first event. One second on the
  // clock gives 1000 ms.
  const ValueDict summary = scheduler->attributes().at(0);
  EXPECT_EQ(summary.at("custom.key"), Value("x"));
  EXPECT_EQ(summary.at("duration"), Value(std::int64_t{1000}));
}

TEST_F(ViewContextTest, PrivacyOffChangesNothing) {
  auto vc = make();
  vc->startView("A", std::nullopt);
  const auto current = vc->getCurrentContext();
  // The level drops while A is current, so the stop and the start below must both be ignored.
  privacy->level = DataCollectionLevel::off;
  timeline->advance(1);
  vc->stopView();
  vc->startView("B", std::nullopt);
  // Pointers are compared: the very same context object has to stay, not an equal copy.
  EXPECT_EQ(vc->getCurrentContext(), current);
  EXPECT_TRUE(scheduler->kinds().empty());
  EXPECT_TRUE(logged(
      "View context tracking not allowed, because data collection level is lower than Performance."));
}

TEST_F(ViewContextTest, ANewSessionKeepsTheCurrentViewAndRestartsTheCount) {
  auto vc = make();
  for (int i = 1; i <= 5; ++i) {
    vc->startView("V" + std::to_string(i), std::nullopt);
    timeline->advance(1);
  }
  // V5 keeps its number 5 through the session change. Only the next start shows the restarted
  // count, with 1 instead of 6.
  vc->newSessionStarted();
  EXPECT_EQ(vc->getCurrentContext()->viewSequence(), 5);
  vc->startView("Next", std::nullopt);
  EXPECT_EQ(vc->getCurrentContext()->viewSequence(), 1);
}

TEST_F(ViewContextTest, HistoryAnswersFromTheStartUpToTheEndAndForgetsAfter540Seconds) {
  auto vc = make();
  vc->startView("A", std::nullopt);
  const std::int64_t startA = nowMs();
  timeline->advance(2);
  vc->stopView();
  const std::int64_t endA = nowMs();
  ASSERT_TRUE(vc->viewAt(startA));
  EXPECT_EQ(vc->viewAt(startA)->context->viewName(), "A");
  // A view covers its start but not its end. A runs from 1000000000 to 1000002000 ms, so
  // 1000001999 still answers A and 1000002000 answers nothing.
  EXPECT_EQ(vc->viewAt(endA - 1)->context->viewName(), "A");
  EXPECT_FALSE(vc->viewAt(endA));
  EXPECT_FALSE(vc->viewAt(startA - 1));

  // A dropped view is never answered, not even inside its short life.
  vc->startView("Short", std::nullopt);
  const std::int64_t startShort = nowMs();
  // 50 ms is below the default minimum of 100 ms that make() sets, so the stop drops this view.
  timeline->advance(0.05);
  vc->stopView();
  EXPECT_FALSE(vc->viewAt(startShort));
  EXPECT_FALSE(vc->viewAt(nowMs() + 100000));
  EXPECT_EQ(vc->viewHistory().size(), 1u);  // the dropped view leaves nothing behind

  // A ended at 1000002 s, so the limit is set from there. Old entries are expected to go when a
  // view starts, which is why a start precedes each check.
  timeline->set(1000002.0 + 540);
  vc->startView("B", std::nullopt);  // A ended exactly 540 s ago: kept
  EXPECT_TRUE(vc->viewAt(startA));
  timeline->set(1000002.0 + 541);
  vc->startView("C", std::nullopt);  // 541 s: gone
  EXPECT_FALSE(vc->viewAt(startA));
  std::vector<std::string> names;
  for (const auto& r : vc->viewHistory()) names.push_back(*r.context->viewName());
  // B was closed by the start of C at this same moment, so it stays in the history beside the
  // running C.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "C"}));
}

TEST_F(ViewContextTest, ALongHistoryAnswersEveryTimeInsideTheWindowAndForgetsTheRest) {
  // One view a second for 1,200 seconds: the last start at t+1199 forgets the views that ended
  // before t+659, so V658 (ended t+659) is the oldest kept.
  auto vc = make();
  const double t = timeline->now();
  for (int i = 0; i < 1200; ++i) {
    vc->startView("V" + std::to_string(i), std::nullopt);
    timeline->advance(1);
  }
  // Takes seconds after t and gives the name of the view that answers, or an empty optional when
  // none does.
  const auto at = [&](double seconds) -> std::optional<std::string> {
    const auto record = vc->viewAt(millisecondsFromSeconds(t + seconds));
    if (!record) return std::nullopt;
    return *record->context->viewName();
  };
  // View Vn runs from t+n up to, but not including, t+n+1. 657.5 belonged to V657, which is
  // forgotten, and 659.0 already belongs to V659. V1199 is still running, so it also answers for
  // 1300, a time the clock has not reached.
  const struct {
    double seconds;
    std::optional<std::string> view;
  } cases[] = {{657.5, std::nullopt}, {658.0, "V658"}, {658.999, "V658"}, {659.0, "V659"},
               {1000.0, "V1000"},     {1000.5, "V1000"}, {1199.0, "V1199"}, {1300.0, "V1199"}};
  for (const auto& c : cases) EXPECT_EQ(at(c.seconds), c.view) << c.seconds;
  const auto history = vc->viewHistory();
  // V658 to V1199, both included: 1199 - 658 + 1 = 542.
  ASSERT_EQ(history.size(), 542u);
  EXPECT_EQ(history.front().context->viewName(), "V658");
}

// The core agent's visibility listeners over the real observer: the view context, then the
// background navigation coordinator (which hears of the background first).
class ViewContextBackgroundTest : public ViewContextTest {
 protected:
  // Background runs through this list in reverse, so the coordinator must come last. The
  // visibility event is then scheduled before the view context ends the view and sends its
  // summary. Swapping the two would change the order the tests expect.
  void observe(const std::shared_ptr<ViewContextService>& vc) {
    observer_ = VisibilityChangeObserver::make();
    observer_->start({vc, std::make_shared<BackgroundNavigationCoordinator>(vc)});
  }
  void background() {
    platform::NotificationCenter::defaultCenter().postNotificationName(
        platform::UIApplicationDidEnterBackgroundNotification);
  }
  void foreground() {
    platform::NotificationCenter::defaultCenter().postNotificationName(
        platform::UIApplicationDidBecomeActiveNotification);
  }
  void TearDown() override {
    // The default notification center outlives the test, so the observer has to stop reacting to
    // it here.
    if (observer_) observer_->stop();
  }
  std::shared_ptr<VisibilityChangeObserver> observer_;
};

TEST_F(ViewContextBackgroundTest, BackgroundSendsVisibilityThenSummaryAndRestoresANewView) {
  auto vc = make();
  observe(vc);
  vc->startView("Before", std::nullopt);
  timeline->advance(1);
  vc->startView("V", std::nullopt);
  // Kept for the comparison after the return, since the current context is null while in the
  // background.
  const auto before = vc->getCurrentContext();
  timeline->advance(1);
  background();
  EXPECT_EQ(vc->getCurrentContext(), nullptr);
  // The first two events come from V following Before, the last two from going to the background.
  EXPECT_EQ(scheduler->kinds(),
            (std::vector<std::string>{"summary", "navigation", "visibility", "summary"}));
  EXPECT_EQ(scheduler->attributes()[2].at("visibility.state"), Value("background"));
  timeline->advance(30);
  foreground();
  const auto restored = vc->getCurrentContext();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->viewName(), "V");
  // The name comes back, but as a new view with its own id and the next number: V was 2, the
  // restored view is 3.
  EXPECT_NE(restored->viewId(), before->viewId());
  EXPECT_EQ(restored->viewSequence(), before->viewSequence() + 1);
  // The restored view comes from the view before the backgrounded one.
  EXPECT_EQ(scheduler->attributes().back().at("view.source.name"), Value("Before"));
}

TEST_F(ViewContextBackgroundTest, AHybridFlavourSendsTheEventButKeepsItsView) {
  auto vc = make(100, /*autoInstrument=*/false);
  observe(vc);
  vc->startView("Bridge", std::nullopt);
  const auto current = vc->getCurrentContext();
  timeline->advance(1);
  background();
  foreground();
  // One event for both steps: with automatic instrumentation off, going to the background ends no
  // view, and the return schedules nothing.
  EXPECT_EQ(scheduler->kinds(), std::vector<std::string>{"visibility"});
  EXPECT_EQ(vc->getCurrentContext(), current);
}

TEST_F(ViewContextBackgroundTest, ReturningWithoutAViewStartsNone) {
  auto vc = make();
  observe(vc);
  background();
  // Drops the lines of the background step, so the exact comparison below sees only those of the
  // return.
  logger->take();
  foreground();
  EXPECT_EQ(vc->getCurrentContext(), nullptr);
  EXPECT_EQ(logger->lines(),
            (std::vector<std::string>{
                "info: No active view context available",
                "info: No valid view name or detected name was provided for the context."}));
}

TEST_F(ViewContextTest, IncludeEventCountsIntoTheViewCurrentWhileMainChangesViews) {
  ViewContextFixture f;
  // The clock stands still in this test, so the views last 0 ms. With a minimum above 0 they would
  // be dropped along with their counts.
  auto vc = f.make(0);
  vc->startView("V0", std::nullopt);
  const ValueDict error{{"characteristics.has_error", true}};
  std::atomic<bool> done{false};
  std::vector<std::thread> enrichers;
  std::atomic<int> included{0};
  for (int t = 0; t < 4; ++t) {
    enrichers.emplace_back([&] {
      while (!done) {
        vc->includeEvent(error);
        (void)vc->getCurrentContext();
        ++included;
      }
    });
  }
  for (int i = 1; i <= 50; ++i) vc->startView("V" + std::to_string(i), std::nullopt);
  // Set only after the 50 starts, so the threads keep including events while views change. The
  // joins come before stopView and before included is read, so no call is still under way at the
  // final summary.
  done = true;
  for (auto& t : enrichers) t.join();
  vc->stopView();
  std::int64_t counted = 0;
  for (const auto& a : f.scheduler->attributes()) {
    // Events that carry no error count are passed over.
    if (a.contains("error.count")) counted += *a.at("error.count").asInt64();
  }
  // An upper bound: no included error may be counted twice, for example in the summaries of two
  // neighbouring views. A lower sum is accepted.
  EXPECT_LE(counted, included.load());
}

}  // namespace
}  // namespace qvx
