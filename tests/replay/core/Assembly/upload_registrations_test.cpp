// The upload side's registrations on an empty registry: one worker with its named serial queue
// whose count the observer mirrors, the emergency stop reaching its handler only once the handler
// was resolved, and the capture engine made with the occlusion test switched off.
#include <gtest/gtest.h>

#include <memory>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/threads/operation_queue.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/emergency_stop_handler.h"
#include "replay/QuorvaneSessionReplay/Worker/Sync/proxy_emergency_stop.h"
#include "replay/QuorvaneSessionReplay/core/Assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "tests/replay/core/Assembly/fresh_registry.h"

namespace qvx::replay {
namespace {

using fresh_registry::inFreshRegistry;

TEST(UploadRegistrationsTest, OneWorkerWithItsNamedSerialQueueAndAMirroredCount) {
  inFreshRegistry([] {
    Assembly& assembly = Assembly::shared();
    const auto worker = assembly.worker();
    EXPECT_EQ(assembly.worker(), worker);
    EXPECT_EQ(worker->pendingOperations()->name(), "Pending Operations Worker Queue");
    EXPECT_EQ(worker->pendingOperations()->maxConcurrentOperationCount(), 1);
    EXPECT_EQ(worker->queueObserver().operationCount(), 0);

    platform::DispatchSemaphore release(0);
    platform::DispatchSemaphore running(0);
    worker->addOperation(platform::BlockOperation::make([&] {
      running.signal();
      release.wait();
    }));
    worker->addOperation(platform::BlockOperation::make());
    running.wait();
    EXPECT_EQ(worker->queueObserver().operationCount(),
              static_cast<long>(worker->currentOperations().size()));
    release.signal();
    worker->pendingOperations()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(worker->queueObserver().operationCount(), 0);
  });
}

TEST(UploadRegistrationsTest, TheStopReachesTheHandlerOnlyOnceItWasResolved) {
  inFreshRegistry([] {
    Assembly& assembly = Assembly::shared();
    const auto worker = assembly.worker();
    worker->setSuspended(true);  // what a stop queues stays visible
    assembly.proxyEmergencyStop()->triggerEmergencyStop();
    EXPECT_TRUE(worker->currentOperations().empty());

    const auto handler = assembly.makeEmergencyStopHandler();
    EXPECT_EQ(assembly.makeEmergencyStopHandler(), handler);
    assembly.proxyEmergencyStop()->triggerEmergencyStop();
    EXPECT_EQ(worker->currentOperations().size(), 1u);
  });
}

TEST(UploadRegistrationsTest, TheCaptureEngineLeavesTheOcclusionTestOff) {
  inFreshRegistry([] {
    const auto tracker = Assembly::shared().eventTracker();
    ASSERT_NE(tracker, nullptr);
    EXPECT_FALSE(tracker->useOcclusionHitTestImplementation());
  });
}

}  // namespace
}  // namespace qvx::replay
