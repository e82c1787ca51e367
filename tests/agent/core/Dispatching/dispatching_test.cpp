/*
 * Checks that raw dispatch types map to their enum values and that a serial queue runs work in the
 * order it becomes due. A manual clock controls delayed work, and synchronous calls double as a
 * way to wait for what was queued before.
 */
#include "agent/ios-core/Dispatching/dispatching.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/ios-core/Contracts/dispatch_type.h"
#include "platform/time/manual_clock.h"

namespace qvx {
namespace {

TEST(DispatchTypeTest, RawValues) {
  EXPECT_EQ(dispatchType(0), DispatchType::normal);
  EXPECT_EQ(dispatchType(1), DispatchType::priority);
  EXPECT_EQ(dispatchType(2), DispatchType::instant);
  for (int raw = 0; raw <= 2; ++raw) EXPECT_EQ(static_cast<int>(*dispatchType(raw)), raw);
  EXPECT_FALSE(dispatchType(3).has_value());
  EXPECT_FALSE(dispatchType(-1).has_value());
}

TEST(DispatchingTest, RunsWorkOnItsQueueInSubmissionOrder) {
  platform::ScopedManualClock clock;
  const Dispatching dispatching = Dispatching::serial("com.quorvane.test.queue");
  const DispatchingProtocol& face = dispatching;
  EXPECT_EQ(face.queue()->label(), "com.quorvane.test.queue");

  std::vector<std::string> order;  // touched only on the queue
  // Submitted first but due only after five seconds of manual time, so it stays out of the count
  // of 2 below and runs once the clock is advanced, ahead of the later synchronous work.
  face.asyncAfter(platform::DispatchTime::now() + 5.0, [&] { order.push_back("later"); });
  face.async([&] { order.push_back("first"); });
  face.async([&] { order.push_back("second"); });
  EXPECT_EQ(face.syncReturning([&] { return order.size(); }), 2u);

  clock->advance(5.0);
  face.sync([&] { order.push_back("sync"); });
  face.syncReturning([&] { order.push_back("sync, nothing returned"); });
  const auto seen = dispatching.syncReturning([&] { return order; });
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "later", "sync",
                                            "sync, nothing returned"}));
}

}  // namespace
}  // namespace qvx
