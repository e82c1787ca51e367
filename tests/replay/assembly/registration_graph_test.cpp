/*
 * Resolves the replay object graph from several threads at once, each in its own order, to check
 * that this neither deadlocks nor yields a second object for a key. The test starts the binary
 * again as a child process. There four threads walk one table of resolvers, note the address they
 * get for each key and report to a watchdog. The child's main thread then compares the addresses
 * and counts the listeners in the fan-outs. The result reaches the parent as the child's exit
 * code.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_on_change_events_observer.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/capture/notification_observers.h"
#include "replay/QuorvaneSessionReplay/capture/observers.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_date_picker_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_gesture_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_interface_orientation_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_on_view_change_events.h"
#include "replay/QuorvaneSessionReplay/control/notifications/ma_notifications_observer.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/errors/emergency_stop_handler.h"
#include "replay/QuorvaneSessionReplay/upload/errors/proxy_emergency_stop.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler_flow_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/sync_jobs_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"

namespace qvx::replay {
namespace registration_graph_test {

// Exit codes of the child, distinct and non-zero so that the status alone tells which check ended
// it; 0 is left for success.
enum GraphFailure {
  kDeadlock = 20,
  kResolvedNothing = 21,
  kThreadsGotDifferentObjects = 22,
  kLaterResolutionDiffers = 23,
  kConnectionMadeTwice = 24,
};

// Resolves the keys from several threads in different orders and exits with 0 or the failure.
[[noreturn]] void resolveTheGraphFromSeveralThreads() {
  auto& assembly = Assembly::shared();
  // Each entry returns a bare address after its temporary shared_ptr is gone, so the comparisons
  // below rely on the registry keeping the objects alive. The common type const void* lets unlike
  // services share one table.
  const std::vector<std::function<const void*()>> resolvers = {
      [&] { return static_cast<const void*>(assembly.scheduler().get()); },
      [&] { return static_cast<const void*>(assembly.synchronizer().get()); },
      [&] { return static_cast<const void*>(assembly.maNotificationsObserver().get()); },
      [&] { return static_cast<const void*>(assembly.emergencyStopOperationFactory().get()); },
      [&] { return static_cast<const void*>(assembly.applicationLifecycleObserver().get()); },
      [&] { return static_cast<const void*>(assembly.gestureObserver().get()); },
      [&] { return static_cast<const void*>(assembly.datePickerObserver().get()); },
      [&] { return static_cast<const void*>(assembly.onViewChangeObserver().get()); },
      [&] { return static_cast<const void*>(assembly.onListViewChangeObserver().get()); },
      [&] { return static_cast<const void*>(assembly.inputObserver().get()); },
      [&] { return static_cast<const void*>(assembly.keyboardObserver().get()); },
      [&] { return static_cast<const void*>(assembly.proxyInterfaceOrientationEvents().get()); },
      [&] { return static_cast<const void*>(assembly.worker().get()); },
      [&] { return static_cast<const void*>(assembly.makeEmergencyStopHandler().get()); },
      [&] { return static_cast<const void*>(assembly.eventTracker().get()); },
      [&] { return static_cast<const void*>(assembly.schedulerFlowOperationFactory().get()); },
      [&] { return static_cast<const void*>(assembly.syncJobsOperationFactory().get()); },
      [&] { return static_cast<const void*>(assembly.srScreenshotMetricsAccumulator().get()); },
  };
  const std::size_t keys = resolvers.size();
  constexpr std::size_t kThreads = 4;
  // One row per thread and one slot per key, sized before the threads start: they write to
  // separate rows and need no lock, and the main thread reads the rows after the joins.
  std::vector<std::vector<const void*>> seen(kThreads, std::vector<const void*>(keys));

  std::mutex lock;
  std::condition_variable done;
  std::size_t finished = 0;
  // Holds each thread until all four have arrived, so that their first resolutions overlap while
  // the registry is still empty.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Thread t starts at a different key; odd threads walk the list backwards.
      for (std::size_t step = 0; step < keys; ++step) {
        // With 18 keys, thread 2 starts at key 6 and goes up, while thread 1 has offsets 3, 4, 5
        // and so takes keys 14, 13, 12 and on down. The modulo brings each thread to each key
        // once.
        const std::size_t offset = (t * 3 + step) % keys;
        const std::size_t key = (t % 2 == 0) ? offset : keys - 1 - offset;
        seen[t][key] = resolvers[key]();
      }
      // The count changes under the mutex the watchdog waits with, so a notification cannot fall
      // between its test of the count and its sleep.
      std::lock_guard guard(lock);
      ++finished;
      done.notify_one();
    });
  }
  {
    // The watchdog: a deadlock never lets every thread finish.
    std::unique_lock guard(lock);
    // The predicate also covers threads that finished before the wait began. A false result means
    // 10 seconds passed with a thread still out, and _Exit then ends the process without joining
    // threads that may not return.
    if (!done.wait_for(guard, std::chrono::seconds(10), [&] { return finished == kThreads; })) {
      std::_Exit(kDeadlock);
    }
  }
  for (auto& thread : threads) thread.join();

  for (std::size_t key = 0; key < keys; ++key) {
    // Null is ruled out first, because four null results would agree with each other.
    if (seen[0][key] == nullptr) std::_Exit(kResolvedNothing);
    for (std::size_t t = 1; t < kThreads; ++t) {
      if (seen[t][key] != seen[0][key]) std::_Exit(kThreadsGotDifferentObjects);
    }
    // One more resolution after the race, on the main thread: it must still answer the object the
    // threads saw.
    if (resolvers[key]() != seen[0][key]) std::_Exit(kLaterResolutionDiffers);
  }
  // Each observer's factory ran once: one membership in its fan-out or registry.
  if (assembly.proxyGestureEvents()->allListeners().size() != 1 ||
      assembly.proxyDatePickerEvents()->allListeners().size() != 1 ||
      assembly.proxyOnViewChangeEvents()->allListeners().size() != 1 ||
      assembly.proxyInterfaceOrientationEvents()->allListeners().size() != 1 ||
      assembly.proxyEmergencyStop()->allListeners().size() != 1 ||
      qvx::QVXOnChangeEventsObserver::sharedInstance()->getListeners().size() != 1) {
    // Equal addresses would not show an extra factory run whose object was dropped, but a second
    // listener left behind would. A count of 0 ends here too.
    std::_Exit(kConnectionMadeTwice);
  }
  std::_Exit(0);
}

// The replay registry is made once per process and never emptied: the check runs in a child
// process started afresh from this test binary, on an empty registry.
TEST(RegistrationGraphTest, ThreadsResolvingInDifferentOrdersMeetOneInstancePerKey) {
  // The flag is global to the test program, so the old value is put back for the tests that
  // follow.
  const std::string previousStyle = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(resolveTheGraphFromSeveralThreads(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, previousStyle);
}

}  // namespace registration_graph_test
}  // namespace qvx::replay
