/*
 * Drives the event throttlers on a manual clock and checks three things: which events pass a
 * sixty-second sliding window, what the delayed summary reports, and how event types are
 * classified. Accept or refuse is answered directly to the caller, while summaries come due later
 * on a serial queue and show up in the recording logger and self-monitoring. Tests therefore move
 * time through the fixture's advance before they read the recorders. The last tests fetch the
 * limiters from the assembly, each in a fresh process, to check the configured limit.
 */
#include "agent/ios-core/EventThrottling/event_throttling.h"

#include <gtest/gtest.h>

#include "tests/agent/core/SelfMonitoring/recording_self_monitoring.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Events/beacon_event.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"
#include "tests/agent/core/Timeline/clock_timeline.h"
#include "tests/support/fresh_process.h"

namespace qvx {
namespace {

using C = ThrottlingEventType::Case;

// The clock is the first member, so it is in place before the queue and recorders are created and
// is destroyed after them.
struct ThrottlerFixture : ::testing::Test {
  platform::ScopedManualClock clock{1'000'000'000, 1'700'000'000.0};
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<RecordingSelfMonitoring> selfMonitoring =
      std::make_shared<RecordingSelfMonitoring>();
  // Throttler and invalid-event tracker are given this same queue, so one sync in advance waits
  // for the due work of both.
  std::shared_ptr<Dispatching> queue =
      std::make_shared<Dispatching>(Dispatching::serial("test.throttler"));

  // Each call builds an independent throttler with its own timeline, but all of them write to the
  // fixture's shared recorders.
  std::shared_ptr<EventThrottler> make(std::int64_t limit,
                                       EventThrottler::Kind kind = EventThrottler::Kind::thirdGen) {
    return std::make_shared<EventThrottler>(
        limit, std::make_shared<ClockTimeline>(), kind, logger, selfMonitoring,
        std::make_shared<Dispatching>(platform::DispatchQueue::main()), queue);
  }
  // Moves the clock, lets the throttler's queue run what came due, then the main queue.
  void advance(double seconds) {
    clock->advance(seconds);
    // The queue is serial, so this empty block returns only after the blocks queued before it have
    // run. The main loop comes next so that it sees whatever those blocks posted to it.
    queue->sync([] {});
    platform::RunLoop::main().runFor(0);
  }
};

TEST_F(ThrottlerFixture, SlidingWindowOfSixtySeconds) {
  auto throttler = make(3);
  const ThrottlingEventType api{C::apiReported};
  std::vector<bool> answers;
  // The values are steps, not absolute times. With a limit of 3, the events at 0, 1 and 2 fill the
  // window and the one at 3 is refused. At 60 the event from 0 is exactly sixty seconds old and no
  // longer counts, so there is room again.
  for (double t : {0.0, 1.0, 1.0, 1.0, 57.0}) {  // at t = 0, 1, 2, 3, 60
    advance(t);
    answers.push_back(throttler->canScheduleEvent(api));
  }
  EXPECT_EQ(answers, (std::vector<bool>{true, true, true, false, true}));
}

TEST_F(ThrottlerFixture, OneSummaryPerBlockingPeriod) {
  auto throttler = make(1000);
  for (int i = 0; i < 3; ++i) throttler->canScheduleEvent({C::apiReported});
  for (int i = 0; i < 7; ++i) throttler->canScheduleEvent({C::error});
  // 3 + 7 + 990 fills the limit of 1000 exactly, which makes the next 12 calls the first refusals.
  for (int i = 0; i < 990; ++i) throttler->canScheduleEvent({C::webRequest});
  for (int i = 0; i < 12; ++i) EXPECT_FALSE(throttler->canScheduleEvent({C::webRequest}));
  // The summary is due sixty seconds after the first refusal. One millisecond earlier nothing may
  // be logged, and the 12 refusals then share a single line.
  advance(59.999);
  EXPECT_TRUE(logger->lines().empty());
  advance(0.001);
  const std::string message =
      "Dropped 12 events, current limit: 1000 - type sent: "
      "[API:3,WRQ:990,ERR:7,OTH:0,BIZ:0,SFM:0], dropped: [API:0,WRQ:12,ERR:0,OTH:0,BIZ:0,SFM:0]";
  EXPECT_EQ(logger->lines(), std::vector<std::string>{"info: stelk: " + message});
  EXPECT_EQ(selfMonitoring->events, std::vector<std::string>{"EventThrottlingStelk " + message});

}

// Limit 2: events at 0 and 1 pass, and the refusal at 1 sets the summary for 61. The event
// accepted at 60 belongs to the next period, so the first summary says 2 sent, not 3. At 61 the
// event from 1 has expired, one more passes and the next is refused, giving a second summary at
// 121 that again says 2 sent (60 and 61) and 1 dropped.
TEST_F(ThrottlerFixture, EventsAcceptedWhileASummaryIsPendingCountInTheNextPeriod) {
  auto throttler = make(2);
  const ThrottlingEventType api{C::apiReported};
  throttler->canScheduleEvent(api);  // t = 0
  advance(1);
  throttler->canScheduleEvent(api);
  EXPECT_FALSE(throttler->canScheduleEvent(api));  // summary due at t = 61
  advance(59);
  EXPECT_TRUE(throttler->canScheduleEvent(api));  // t = 60: pending, next period
  advance(1);                                     // t = 61: first summary
  EXPECT_TRUE(throttler->canScheduleEvent(api));
  EXPECT_FALSE(throttler->canScheduleEvent(api));
  advance(60);
  const std::string prefix = "info: stelk: Dropped 1 events, current limit: 2 - type sent: [API:";
  const std::string rest = ",WRQ:0,ERR:0,OTH:0,BIZ:0,SFM:0], dropped: [API:1,WRQ:0,ERR:0,OTH:0,BIZ:0,SFM:0]";
  EXPECT_EQ(logger->lines(), (std::vector<std::string>{prefix + "2" + rest, prefix + "2" + rest}));
}

TEST_F(ThrottlerFixture, InvalidClassicCodesAreThrottledUnlistedAndReportedOnce) {
  auto throttler = make(1, EventThrottler::Kind::secondGen);
  auto tracker = std::make_shared<InvalidEventTracker>(
      logger, selfMonitoring, std::make_shared<Dispatching>(platform::DispatchQueue::main()),
      queue);
  ClassicEventThrottler classic(throttler, tracker);
  EXPECT_EQ(ClassicEventTypeConverter::convert(99).identifier(), "INV 99");
  EXPECT_EQ(ClassicEventTypeConverter::convert(-3).identifier(), "INV -3");
  // An invalid code still uses up the only slot, so the three calls after it are refused. In the
  // summary these events count in the total of 3 dropped but appear under none of the listed
  // types.
  EXPECT_TRUE(classic.canScheduleEventOfType(5));
  EXPECT_FALSE(classic.canScheduleEventOfType(3));
  EXPECT_FALSE(classic.canScheduleEventOfType(5));
  EXPECT_FALSE(classic.canScheduleEventOfType(99));
  advance(60);
  auto lines = logger->lines();
  // Both reports come due in the same advance, so sorting makes the check independent of their
  // order. Uppercase sorts before lowercase, which puts "Detected" ahead of "classic".
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u);
  // Code 5 was passed twice, once accepted and once refused, yet is listed once, and the ids come
  // out ascending rather than in call order 5, 3, 99.
  EXPECT_EQ(lines[0], "info: Detected invalid event(s) with ids [3,5,99]");
  EXPECT_EQ(lines[1], "info: classic: Dropped 3 events, current limit: 1 - type sent: "
                      "[API:0,WRQ:0,ERR:0,OTH:0,BIZ:0,SFM:0], dropped: "
                      "[API:0,WRQ:0,ERR:0,OTH:0,BIZ:0,SFM:0]");
  // The count is used as a truth value, so one or more matches pass; the throttling summary may be
  // recorded in the same list.
  EXPECT_TRUE(std::count(selfMonitoring->events.begin(), selfMonitoring->events.end(),
                         "EventThrottlingInvalidEventType Detected invalid event(s) with ids "
                         "[3,5,99]"));
}

TEST(EventTypeConverter, Classes) {
  struct Case {
    std::int64_t code;
    const char* identifier;
  };
  for (const Case& c : std::vector<Case>{{1, "API"}, {60, "API"}, {97, "OTH"}, {30, "WRQ"},
                                         {50, "ERR"}, {90, "SFM"}, {98, "BIZ"}, {2, "INV 2"}}) {
    EXPECT_EQ(ClassicEventTypeConverter::convert(c.code).identifier(), c.identifier) << c.code;
  }
  auto event = [](platform::ValueDict attributes) {
    return BeaconEvent(std::nullopt, std::nullopt, "u", "a", DispatchType::normal,
                       std::move(attributes));
  };
  struct EventCase {
    platform::ValueDict attributes;
    const char* identifier;
  };
  // Rows that satisfy two criteria fix the precedence: self-monitoring wins over business event,
  // request over error, and error over API-reported. The flags must be real booleans, so the
  // string "true" and the number 1 both fall through to OTH.
  const std::vector<EventCase> cases = {
      {{{"characteristics.is_self_monitoring", true}, {"event.kind", "BIZ_EVENT"}}, "SFM"},
      {{{"event.kind", "BIZ_EVENT"}, {"event.type", "t"}}, "BIZ"},
      {{{"characteristics.has_request", true}, {"characteristics.has_error", true}}, "WRQ"},
      {{{"characteristics.has_request", "true"}}, "OTH"},
      {{{"characteristics.has_error", true}, {"characteristics.is_api_reported", true}}, "ERR"},
      {{{"characteristics.is_api_reported", true}}, "API"},
      {{{"characteristics.is_api_reported", 1}}, "OTH"},
  };
  for (const EventCase& c : cases) {
    EXPECT_EQ(StelkEventTypeConverter::convert(event(c.attributes)).identifier(), c.identifier)
        << platform::Value(c.attributes).description();
  }
}

// The clock stands still here, so no accepted event ever leaves the window. Of the 16000 calls
// from 8 threads exactly 1000 may pass; a check and count that were not one atomic step could let
// more through.
TEST_F(ThrottlerFixture, ExactlyTheLimitPassesUnderConcurrentCallers) {
  auto throttler = make(1000);
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (throttler->canScheduleEvent({C::other})) accepted.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(accepted.load(), 1000);
}

// The classic and event-pipeline limiters are two objects with the configured limit.
void expectDistinctLimiters(std::optional<std::int64_t> configured, std::int64_t expected) {
  // The registry makes each limiter once in the process, reading the limit then.
  testing::inFreshProcess([&] {
    platform::AppSandbox::setUpFresh("ThrottlingApp");
    Assembly assembly;
    if (configured) {
      // The override has to be in place before a limiter is first fetched, because the limit is
      // read at that moment.
      assembly.getPropertyManager()->addOverrides({{"QVXEventThrottlingLimit", *configured}});
    }
    // The cast to the concrete class gives access to the limit, and the assertion below stops the
    // lambda before a null result is dereferenced.
    auto classic = std::dynamic_pointer_cast<EventThrottler>(assembly.classicEventThrottler());
    auto stelk = std::dynamic_pointer_cast<EventThrottler>(assembly.eventThrottler());
    ASSERT_TRUE(classic && stelk);
    EXPECT_NE(classic, stelk);
    EXPECT_EQ(classic->maxEventsPerMinute(), expected);
    EXPECT_EQ(stelk->maxEventsPerMinute(), expected);
  });
}

TEST(EventThrottlingAssembly, DefaultLimit) { expectDistinctLimiters(std::nullopt, 1000); }
// A configured 7000 is cut to 5000, while the test above shows 1000 when nothing is configured.
TEST(EventThrottlingAssembly, ClampedLimit) { expectDistinctLimiters(7000, 5000); }

}  // namespace
}  // namespace qvx
