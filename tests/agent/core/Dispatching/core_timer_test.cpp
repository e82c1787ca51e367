#include "agent/ios-core/Dispatching/core_timer.h"

#include <gtest/gtest.h>

#include "platform/foundation/threads/run_loop.h"
#include "platform/time/manual_clock.h"

namespace qvx {
namespace {

// Tests run on the main thread, whose run loop they pump under a manual clock.
class CoreTimerTest : public ::testing::Test {
 protected:
  platform::ScopedManualClock clock_;
};

TEST_F(CoreTimerTest, FiresOnTheMainRunLoopWithItselfAsArgument) {
  auto timer = CoreTimer::make();
  int fired = 0;
  Timing* argument = nullptr;
  timer->schedule(1.0, false, [&](Timing& timing) {
    ++fired;
    argument = &timing;
  });
  platform::RunLoop::main().runFor(0.5);
  EXPECT_EQ(fired, 0);
  platform::RunLoop::main().runFor(2.0);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(argument, timer.get());
  EXPECT_NE(timer->timer(), nullptr);  // a fired one-shot timer stays stored
  timer->invalidate();
  EXPECT_EQ(timer->timer(), nullptr);
}

TEST_F(CoreTimerTest, InvalidateAndCancelStopARepeatingTimer) {
  auto timer = CoreTimer::make();
  int fired = 0;
  timer->schedule(1.0, true, [&](Timing&) { ++fired; });
  platform::RunLoop::main().runFor(3.5);
  EXPECT_EQ(fired, 3);
  timer->invalidate();
  platform::RunLoop::main().runFor(3.0);
  EXPECT_EQ(fired, 3);

  auto cancellable = timer->schedule(1.0, true, [&](Timing&) { ++fired; });
  platform::RunLoop::main().runFor(1.5);
  EXPECT_EQ(fired, 4);
  cancellable->cancel();
  platform::RunLoop::main().runFor(3.0);
  EXPECT_EQ(fired, 4);
}

TEST_F(CoreTimerTest, BlockIsNotCalledAfterTheOwnerIsGone) {
  auto timer = CoreTimer::make();
  int fired = 0;
  auto cancellable = timer->schedule(1.0, true, [&](Timing&) { ++fired; });
  timer.reset();  // the owner lets its timer go while the run-loop timer is still scheduled
  platform::RunLoop::main().runFor(3.5);
  EXPECT_EQ(fired, 0);
  cancellable->cancel();
}

}  // namespace
}  // namespace qvx
