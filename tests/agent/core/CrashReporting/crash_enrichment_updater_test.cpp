// The crash context that a crash report would carry, kept current by the updater: a real
// enrichment pipeline and bridge, the custom data read back from the crash reporter.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "agent/ios-core/Communication/radio_access_technology_provider.h"
#include "agent/ios-core/Context/proxy_view_context_changed.h"
#include "agent/ios-core/Context/view_context_enricher.h"
#include "agent/ios-core/CrashReporting/crash_enrichment.h"
#include "agent/ios-core/CrashReporting/crash_reporter_bridge.h"
#include "agent/ios-core/DeviceState/device_state_monitor.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Enrichment/enrichers.h"
#include "agent/ios-core/Enrichment/event_enricher.h"
#include "agent/ios-core/Enrichment/geolocation_provider.h"
#include "agent/ios-core/Enrichment/modify_event_handler.h"
#include "agent/ios-core/PropertyManager/environment_reader.h"
#include "agent/ios-core/PropertyManager/plist_reader.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/PropertyManager/property_validator.h"
#include "agent/ios-core/WebRequests/modify_web_request_event_handler.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "tests/agent/core/CrashReporting/crash_fakes.h"
#include "tests/agent/core/Events/event_fixtures.h"

namespace qvx {
namespace {

using platform::Value;

// Runs a real EventEnricher and CrashReporterBridge over fake sources, with a scripted reporter at
// the far end to catch what is written. The sources are fixture members, so a test can change one,
// let the queues run and read the result back, or put a second updater over the same set.
class CrashEnrichmentUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("CrashContextApp");
    auto properties = std::make_shared<PropertyManager>(
        std::make_shared<PropertyValidator>(logger_), std::make_shared<PlistReader>(logger_),
        std::make_shared<EnvironmentReader>(), logger_);
    // Each of these accounts for one attribute that the tests look for: os.name is there from the
    // first write, geo.location.latitude appears only once location_ has a position, and view.name
    // only once view_ has a current view.
    std::vector<std::shared_ptr<Enricher>> enrichers = {
        std::make_shared<OSEnricher>(std::make_shared<FakeBasicData>()),
        std::make_shared<GeolocationEnricher>(location_, std::make_shared<FakePrivacy>()),
        std::make_shared<ViewContextEnricher>(view_)};
    enricher_ = std::make_shared<EventEnricher>(
        properties, std::make_shared<ModifyEventHandler>(logger_),
        std::make_shared<ModifyWebRequestEventHandler>(
            Dispatching::serial(ModifyWebRequestEventHandler::kQueueLabel), logger_),
        std::move(enrichers), std::make_shared<EventValidator>(50, logger_), view_,
        std::make_shared<CountingSummarizer>(), logger_, 50,
        Dispatching::serial(EventEnricher::kQueueLabel), timeline_);
    enricher_->markEnrichmentQueue();
    bridge_ = std::make_shared<CrashReporterBridge>(
        reporter_, logger_, std::make_shared<crashtesting::ScriptedDebugger>(), timeline_, false);
    // Comes last because the updater takes enricher_ and bridge_, which are still null until the
    // lines above have run.
    updater_ = makeUpdater();
  }
  // An updater over the shared sources, updating on the main queue.
  std::shared_ptr<CrashEnrichmentUpdater> makeUpdater() {
    // Updates are posted to the main queue, which in these tests runs only when drained. A test
    // can therefore act between the request for an update and its start.
    return std::make_shared<CrashEnrichmentUpdater>(
        enricher_, bridge_, network_, session_, location_, viewChanges_, deviceState_,
        std::make_shared<Dispatching>(platform::DispatchQueue::main()), timeline_);
  }
  // The main queue is shared by the whole process, so blocks left on it would otherwise run during
  // a later test. Draining here runs them while the fixture's members still exist.
  void TearDown() override { platform::drainMainQueue(); }

  // Lets the posted updates run: the main queue starts them, the enrichment queue ends them.
  void settle() {
    // The order matters: draining is what puts the enrichment work on its queue. The empty sync
    // block then returns only after the work queued ahead of it has finished. The other way round,
    // the sync could return before there was anything to wait for.
    platform::drainMainQueue();
    enricher_->enrichmentQueue().sync([] {});
  }
  // The custom data now set on the crash reporter, decoded.
  std::optional<CrashEnrichmentData> written() const {
    // An empty result means that nothing was set. Bytes that don't decode give an empty result
    // too, but fail the test through the expectation below, so callers assert has_value() before
    // they dereference.
    if (!reporter_->customData) return std::nullopt;
    auto decoded = CrashEnrichmentData::decode(*reporter_->customData);
    EXPECT_TRUE(decoded.data.has_value()) << decoded.error;
    return decoded.data;
  }

  // These initializers run before SetUp, which hands the objects on. Only the three pointers at
  // the end are filled in by SetUp.
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<crashtesting::ScriptedReporter> reporter_ =
      std::make_shared<crashtesting::ScriptedReporter>();
  std::shared_ptr<GeolocationProvider> location_ = std::make_shared<GeolocationProvider>();
  std::shared_ptr<FakeViewContext> view_ = std::make_shared<FakeViewContext>();
  std::shared_ptr<FakeSessionStore> session_ = std::make_shared<FakeSessionStore>();
  std::shared_ptr<ProxyViewContextChanged> viewChanges_ =
      std::make_shared<ProxyViewContextChanged>();
  std::shared_ptr<NetworkProtocolManager> network_ =
      std::make_shared<NetworkProtocolManager>(std::make_shared<RadioAccessTechnologyProvider>());
  std::shared_ptr<DeviceStateMonitor> deviceState_ = std::make_shared<DeviceStateMonitor>(logger_);
  std::shared_ptr<TimelineProtocol> timeline_ = std::make_shared<FakeTimeline>(1700000000);
  std::shared_ptr<EventEnricher> enricher_;
  std::shared_ptr<CrashReporterBridge> bridge_;
  std::shared_ptr<CrashEnrichmentUpdater> updater_;
};

TEST_F(CrashEnrichmentUpdaterTest, TheCrashContextFollowsTheViewTheLocationAndTheSession) {
  // Settling before start() shows that building the updater posts no write of its own; without it,
  // a write still waiting in a queue would go unnoticed.
  settle();
  EXPECT_FALSE(reporter_->customData.has_value()) << "nothing is written before the start";
  updater_->start();
  settle();
  auto data = written();
  ASSERT_TRUE(data.has_value());
  EXPECT_TRUE(data->isSessionActive);
  EXPECT_EQ(data->attributes.at("os.name"), Value("iOS"));
  // Neither a view nor a position has been set yet, so their keys are absent altogether, not
  // present with an empty value.
  EXPECT_FALSE(data->attributes.contains("view.name"));
  EXPECT_FALSE(data->attributes.contains("geo.location.latitude"));

  // Each change reaches the updater through its source and rewrites the whole context.
  view_->current =
      std::make_shared<const ViewContext::Context>("Checkout", std::nullopt, "0000000000000003", 3);
  // Both steps are needed: the enricher reads the view from view_, while this call only tells the
  // updater that something changed.
  viewChanges_->viewContextChanged(view_->current);
  settle();
  data = written();
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->attributes.at("view.name"), Value("Checkout"));

  // No call to the updater is needed here, because it is the provider's delegate once started.
  location_->setGpsLocation(platform::CLLocation::make(48.2082, 16.3738));
  settle();
  data = written();
  ASSERT_TRUE(data.has_value());
  // The position goes in as 48.2082 and comes out as 48.2, so the crash context carries the
  // coordinate with less precision than the source.
  EXPECT_EQ(data->attributes.at("geo.location.latitude"), Value(48.2));
  // The view name survives a change of location because each update gathers the attributes from
  // all the enrichers again.
  EXPECT_EQ(data->attributes.at("view.name"), Value("Checkout"));

  // The flag has to change before the updater is told, since the update takes the session state
  // from the store.
  session_->config->setIsActive(false);
  updater_->newSessionStarted();
  settle();
  data = written();
  ASSERT_TRUE(data.has_value());
  EXPECT_FALSE(data->isSessionActive);
  EXPECT_EQ(data->attributes.at("os.name"), Value("iOS"));
}

TEST_F(CrashEnrichmentUpdaterTest, StopLeavesOnlyTheDeviceStateAndAGoneUpdaterWritesNothing) {
  updater_->start();
  settle();
  EXPECT_EQ(network_->delegate(), updater_);
  EXPECT_EQ(location_->delegate(), updater_);
  ASSERT_EQ(deviceState_->stateChanges().allListeners().size(), 1u);
  // stop() removes the device state listener and nothing else: the network delegate and the view
  // listener are still in place afterwards.
  updater_->stop();
  EXPECT_TRUE(deviceState_->stateChanges().allListeners().empty());
  EXPECT_EQ(network_->delegate(), updater_);
  EXPECT_EQ(viewChanges_->allListeners().size(), 1u);

  // An update started before the updater went away is dropped, whether it was still queued on
  // the main queue or already being enriched.
  reporter_->customData.reset();
  // This update stays on the main queue, because nothing drains it before updater_ is released
  // below. That is the first of the two cases.
  updater_->newSessionStarted();
  // A second updater is needed to cover the later stage. It is never started, and
  // newSessionStarted() posts its update all the same.
  auto enriching = makeUpdater();
  std::promise<void> gate;
  // Holds up the serial enrichment queue until the gate opens. The block captures the shared
  // future by value, so it doesn't depend on a temporary of this statement.
  enricher_->enrichmentQueue().async([held = gate.get_future().share()] { held.wait(); });
  enriching->newSessionStarted();
  updater_.reset();
  platform::drainMainQueue();  // the second one's enrichment now waits behind the gate
  // The second updater goes away with its enrichment already queued, so that the completion finds
  // no updater to write for.
  enriching.reset();
  // The gate must open before settle(), whose sync on the enrichment queue would otherwise wait
  // forever behind the held block.
  gate.set_value();
  settle();
  EXPECT_FALSE(reporter_->customData.has_value());
  EXPECT_TRUE(viewChanges_->allListeners().empty()) << "held weakly";
}

}  // namespace
}  // namespace qvx
