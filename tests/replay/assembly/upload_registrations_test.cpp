// The upload side's registrations on an empty registry: one worker with its named serial queue
// whose count the observer mirrors, the emergency stop reaching its handler only once the handler
// was resolved, the capture engine made over the shared services with the occlusion test switched
// off, and the screenshot metrics restored from their file once, when first resolved.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/threads/operation_queue.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/screenshots/dominant_color.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/occlusion_hit_test.h"
#include "replay/QuorvaneSessionReplay/screenshots/screenshot_debug_tool.h"
#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers_data_source.h"
#include "replay/QuorvaneSessionReplay/storage/track_event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/errors/emergency_stop_handler.h"
#include "replay/QuorvaneSessionReplay/upload/errors/proxy_emergency_stop.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_metrics_file_store.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "tests/replay/assembly/fresh_registry.h"

namespace qvx::replay {
namespace {

using fresh_registry::inFreshRegistry;

// Everything here is resolved from Assembly::shared() inside inFreshRegistry, so a test decides
// for itself which service is asked for first. The checks are mostly about identity: asking twice
// must answer the same object, and what one service holds must be what the assembly hands out.
// Where a queue is involved, the test first holds it still, with semaphores or by suspending it,
// and only then counts. The order of steps carries the meaning, since the stop and metrics tests
// compare what happens before and after a first request.
TEST(UploadRegistrationsTest, OneWorkerWithItsNamedSerialQueueAndAMirroredCount) {
  inFreshRegistry([] {
    Assembly& assembly = Assembly::shared();
    const auto worker = assembly.worker();
    EXPECT_EQ(assembly.worker(), worker);
    EXPECT_EQ(worker->pendingOperations()->name(), "Pending Operations Worker Queue");
    EXPECT_EQ(worker->pendingOperations()->maxConcurrentOperationCount(), 1);
    EXPECT_EQ(worker->queueObserver().operationCount(), 0);

    // Both start at zero, so the two sides meet: `running` tells the test that the first operation
    // has begun, and `release` keeps it there while the counts are compared. The operation holds
    // them by reference, so the queue must drain before they go out of scope.
    platform::DispatchSemaphore release(0);
    platform::DispatchSemaphore running(0);
    worker->addOperation(platform::BlockOperation::make([&] {
      running.signal();
      release.wait();
    }));
    // With one operation allowed at a time, this one has to wait behind the blocked first one.
    worker->addOperation(platform::BlockOperation::make());
    running.wait();
    // The expected value is read from the worker, not written as a number, so what is tested is
    // that the two counts agree.
    EXPECT_EQ(worker->queueObserver().operationCount(),
              static_cast<long>(worker->currentOperations().size()));
    // Has to precede the wait below, which would otherwise never return because the first
    // operation is still blocked.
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
    // A suspended queue starts nothing, so empty means that nothing was queued, not that it
    // already ran.
    EXPECT_TRUE(worker->currentOperations().empty());

    const auto handler = assembly.makeEmergencyStopHandler();
    // Two requests answer one handler, and the trigger below still queues one operation rather
    // than two.
    EXPECT_EQ(assembly.makeEmergencyStopHandler(), handler);
    assembly.proxyEmergencyStop()->triggerEmergencyStop();
    // Only the second trigger counts; the one sent before the handler was resolved is not made up
    // for afterwards.
    EXPECT_EQ(worker->currentOperations().size(), 1u);
  });
}

TEST(UploadRegistrationsTest, TheCaptureEngineHoldsTheSharedServicesWithTheOcclusionTestOff) {
  inFreshRegistry([] {
    Assembly& assembly = Assembly::shared();
    const auto tracker = assembly.eventTracker();
    // Stops here on null, because the lines below dereference the tracker.
    ASSERT_NE(tracker, nullptr);
    EXPECT_FALSE(tracker->useOcclusionHitTestImplementation());
    // Only presence is checked for the validator, while the collaborators below are compared by
    // pointer, so an equal second instance would fail.
    EXPECT_NE(tracker->screenshotableValidator(), nullptr);
    EXPECT_EQ(tracker->imageDataSource(), assembly.imageDataSource());
    EXPECT_EQ(tracker->workable(), assembly.worker());
    EXPECT_EQ(tracker->trackingConfiguration(), assembly.configurationController());
    EXPECT_EQ(tracker->trackEventOperationFactory(), assembly.trackEventOperationFactory());
    EXPECT_EQ(tracker->screenshotDebugTool(), assembly.screenshotDebugTool());
    EXPECT_EQ(tracker->dominantColor(), assembly.dominantColor());
    EXPECT_EQ(tracker->occlusionHitTest(), assembly.occlusionHitTest());
    EXPECT_EQ(tracker->scheduler(), assembly.scheduler());
    EXPECT_EQ(tracker->visibleViewControllersDS(), assembly.visibleViewControllersDataSource());
  });
}

TEST(UploadRegistrationsTest, TheMetricsFileIsReadOnceWhenTheAccumulatorIsMade) {
  inFreshRegistry([] {
    platform::AppSandbox::setUpFresh("ReplayMetricsRegistration");
    const auto& files = platform::FileManager::defaultManager();
    const auto folder =
        files->urlForDirectory(platform::SearchPathDirectory::applicationSupportDirectory,
                               platform::SearchPathDomainMask::userDomainMask, true);
    ASSERT_TRUE(folder);
    const std::string path = folder->path() + "/" + SRMetricsFileStore::kFileName;
    // The size follows from the count, so a read can be recognised by both numbers: 3 gives 3000
    // bytes, 9 would give 9000.
    const auto write = [&](std::int64_t count) {
      const std::string text =
          SRMetricsSnapshot{count, count * 1000, "touch", 787000000.5, 100}.encode();
      ASSERT_TRUE(files->writeData(path, platform::Bytes(text.begin(), text.end()), true));
    };
    // The file must exist before the accumulator is first requested, as that request does the
    // reading.
    write(3);

    const auto metrics = Assembly::shared().srScreenshotMetricsAccumulator();
    EXPECT_EQ(metrics->screenshotCount(), 3);
    EXPECT_EQ(metrics->totalSizeBytes(), 3000);

    // Changing the file makes a second read visible: the count would then be 9 instead of 3.
    write(9);
    EXPECT_EQ(Assembly::shared().srScreenshotMetricsAccumulator(), metrics);
    EXPECT_EQ(metrics->screenshotCount(), 3);
  });
}

}  // namespace
}  // namespace qvx::replay
