/*
 * Drives the processing of a crash report left over from an earlier run, from the encoded report
 * to the event handed to the communication manager. The fixture encodes a report into a scripted
 * reporter, builds a processor over shared fakes and runs it once, after which a test looks at the
 * events, the log, the self-monitoring calls and the purge count. The cases cover a normal send,
 * dropped crashes, a crash within the agent itself and a React Native duplicate. In each of them
 * the pending report has to be gone or purged afterwards, whether or not an event was made.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/ios-core/CrashReporting/crash_enrichment.h"
#include "agent/ios-core/CrashReporting/crash_report_model.h"
#include "agent/ios-core/CrashReporting/crash_reporter_bridge.h"
#include "agent/ios-core/Contracts/line_number_mapping_cache.h"
#include "agent/ios-core/CrashReporting/pending_crash_report_processor.h"
#include "agent/ios-core/PropertyManager/property_manager_advanced_access_protocol.h"
#include "platform/foundation/system/app_sandbox.h"
#include "tests/agent/core/CrashReporting/crash_fakes.h"
#include "tests/agent/core/Events/event_fixtures.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using crashtesting::FakeEnricher;
using crashtesting::FixedClock;
using crashtesting::RecordingCommunicationManager;
using crashtesting::ScriptedDebugger;
using crashtesting::ScriptedReporter;

constexpr double kCrashTime = 1714557600.25;

// Only the flavor varies between tests; the other answers are fixed fillers that the interface
// demands.
class Flavor final : public PropertyManagerAdvancedAccessProtocol {
 public:
  std::string configuredApplicationName() const override { return "App"; }
  std::string getReplayAgentVersionString(const Bundles&) const override { return ""; }
  std::vector<std::string> getReplayAgentVersion(const Bundles&) const override { return {}; }
  std::string filteredFlavor() const override { return flavor; }
  bool shouldAutoInstrumentViewContext() const override { return false; }
  bool shouldInstrumentAnything() const override { return false; }
  bool fusedShouldAllowSubclassTagging() const override { return false; }
  platform::ValueArray urlFiltersDict() const override { return {}; }
  std::string flavor = "";
};

struct ProcessorFixture : ::testing::Test {
  void SetUp() override { platform::AppSandbox::setUpFresh("PendingApp"); }

  // A pending report of a SIGSEGV with the given enrichment and crashed-thread images.
  void crashed(const CrashEnrichmentData& enrichment, std::vector<std::string> frameImages = {"App"},
               std::optional<platform::CrashReportException> exception = std::nullopt) {
    // Builds one image and one crashed-thread frame per name, in the given order, so the first
    // name is the top frame. Bases are 0x10000 apart and images 0x1000 long, so each frame falls
    // into exactly one image: the second name gets base 0x20000 and frame 0x20010.
    platform::ParsedCrashReport r;
    r.signal = platform::CrashReportSignal{"SIGSEGV", std::string("SEGV_MAPERR"), 1, 0x10};
    r.exception = std::move(exception);
    r.system = platform::CrashReportSystem{platform::Date::withTimeIntervalSince1970(kCrashTime), "Linux", "x86_64"};
    std::vector<platform::CrashReportImage> images;
    platform::CrashReportThread thread{0, true, {}, {}};
    std::uint64_t base = 0x10000;
    for (const auto& name : frameImages) {
      images.push_back({"/x/" + name, base, 0x1000});
      thread.frames.push_back(base + 0x10);
      base += 0x10000;
    }
    r.images = images;
    r.threads.push_back(thread);
    // The enrichment travels inside the report as custom data, which is how the context of the
    // crashed run reaches the processor.
    r.customData = enrichment.encoded();
    // Replaces whatever was pending, so a test can call this again for another crash after the
    // previous one was processed.
    reporter->pending = platform::encodeCrashReport(r);
  }

  // Each call builds a new bridge and processor, much like another app start, but over the same
  // fakes. Counts and recorded events therefore add up across several calls within one test.
  std::shared_ptr<LocalPendingCrashReportProcessor> processor() {
    auto bridge = std::make_shared<CrashReporterBridge>(reporter, logger, std::make_shared<ScriptedDebugger>(),
                                                        std::make_shared<FixedClock>(9), false);
    return std::make_shared<LocalPendingCrashReportProcessor>(
        bridge, logger, mapping, flavor, manager,
        std::make_shared<AgentCrashDetector>(std::make_shared<FakeBasicData>(), logger),
        std::make_shared<CrashEnrichmentProcessor>(enricher, logger), selfMonitoring);
  }

  std::shared_ptr<ScriptedReporter> reporter = std::make_shared<ScriptedReporter>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<crashtesting::FixedMapping> mapping = std::make_shared<crashtesting::FixedMapping>();
  std::shared_ptr<Flavor> flavor = std::make_shared<Flavor>();
  std::shared_ptr<RecordingCommunicationManager> manager = std::make_shared<RecordingCommunicationManager>();
  std::shared_ptr<FakeEnricher> enricher = std::make_shared<FakeEnricher>();
  std::shared_ptr<crashtesting::RecordingSelfMonitoring> selfMonitoring =
      std::make_shared<crashtesting::RecordingSelfMonitoring>();
};

// The start_time of 5 is there to be overridden: the sent event must carry a time derived from the
// crash, while the other two values pass through unchanged.
const platform::ValueDict kStored = {{"view.name", platform::Value("Checkout")},
                                     {"start_time", platform::Value(std::int64_t{5})},
                                     {"network.type", platform::Value("wifi")}};

TEST_F(ProcessorFixture, TheNextStartSendsTheCrashWithTheContextOfTheCrash) {
  crashed({kStored, true});
  mapping->mapping = "{\"mappings\":[]}";
  processor()->processPendingReport();
  ASSERT_EQ(manager->scheduled.size(), 1u);
  const platform::ValueDict& a = manager->scheduled[0].attributes();
  EXPECT_EQ(a.at("exception.crash_signal_name"), platform::Value("SIGSEGV"));
  // The report holds a signal but no exception, so no type is set and the message has to be
  // derived from the signal.
  EXPECT_EQ(a.count("exception.type"), 0u);
  EXPECT_EQ(a.at("exception.message"),
            platform::Value("Invalid address error (usually caused from dereferencing a null pointer)"));
  const std::string text = *a.at("exception.stack_trace").asString();
  EXPECT_NE(text.find("Exception Type:  SIGSEGV\n"), std::string::npos);
  // The mapping is delivered in its own attribute, checked next, and must not also be appended to
  // the stack trace text.
  EXPECT_EQ(text.find("SwiftUI"), std::string::npos);
  EXPECT_EQ(a.at("exception.line_offsets"), platform::Value("{\"mappings\":[]}"));
  // The crash time in milliseconds is 1714557600250, and the event starts 1000 ms before it.
  EXPECT_EQ(a.at("start_time"), platform::Value(std::int64_t{1714557599250}));
  EXPECT_EQ(a.at("view.name"), platform::Value("Checkout"));
  EXPECT_EQ(a.at("network.type"), platform::Value("wifi"));
  EXPECT_EQ(reporter->purgeCalls, 1);
  EXPECT_FALSE(reporter->hasPendingReport());
  EXPECT_TRUE(selfMonitoring->all().empty());
}

TEST_F(ProcessorFixture, DroppedCrashesAreNotForwardedButStillPurged) {
  // The second enrichment field is false here, which alone is enough to drop the crash as
  // belonging to an inactive session, even though attributes were stored.
  crashed({kStored, false});
  processor()->processPendingReport();
  EXPECT_TRUE(logger->contains("info: Not forwarding crash event due to sessionInactive"));

  crashed({kStored, true});
  enricher->dropEverything = true;
  processor()->processPendingReport();
  EXPECT_TRUE(logger->contains("info: Not forwarding crash event due to discardedByCustomer"));
  EXPECT_TRUE(manager->scheduled.empty());
  // Both dropped crashes were purged, one call each; otherwise the same report would come up again
  // on the next start.
  EXPECT_EQ(reporter->purgeCalls, 2);

  // Without stored attributes the crash travels the ordinary path with today's context.
  enricher->dropEverything = false;
  crashed({{}, true});
  processor()->processPendingReport();
  ASSERT_EQ(manager->enrichedLater.size(), 1u);
  EXPECT_EQ(manager->enrichedLater[0].at("exception.crash_signal_name"), platform::Value("SIGSEGV"));
  // This single entry stems from the missing attributes, as the list accumulates over the whole
  // test and the two dropped crashes added nothing to it.
  ASSERT_EQ(selfMonitoring->all().size(), 1u);
  EXPECT_EQ(selfMonitoring->all()[0].first, SelfMonitoringEventName::coreAgentNoCustomAttributesForCrashReport);
}

TEST_F(ProcessorFixture, ACrashInsideTheAgentIsReportedAndStillSent) {
  crashed({kStored, true}, {"libQuorvane.so", "libc.so.6", "App"});
  processor()->processPendingReport();
  ASSERT_EQ(selfMonitoring->all().size(), 1u);
  EXPECT_EQ(selfMonitoring->all()[0].first, SelfMonitoringEventName::coreAgentCrashReporterAgentCrash);
  // A search with rfind from position 0 can only match at the very start, so this is a prefix
  // check that leaves the thread part open. Of the three images, only the agent's own is listed,
  // with its base address.
  EXPECT_EQ(selfMonitoring->all()[0].second.rfind("SIGSEGV Images:[libQuorvane.so:0x10000] Thread:[", 0), 0u);
  EXPECT_EQ(manager->scheduled.size(), 1u);
}

TEST_F(ProcessorFixture, AReactNativeDuplicateMakesNoEventAndLeavesNoReport) {
  crashed({kStored, true}, {"App"}, platform::CrashReportException{"RCTFatalException", "Unhandled JS Exception: x"});
  // It takes both the "rn" flavor and this exception to skip the report; the second half of the
  // test repeats the exception without the flavor and expects an event.
  flavor->flavor = "rn";
  processor()->processPendingReport();
  EXPECT_TRUE(manager->scheduled.empty());
  EXPECT_FALSE(reporter->hasPendingReport());
  EXPECT_TRUE(logger->contains(
      "info: Skipping native crash report processing, because it's a React Native JavaScript exception "
      "duplicate."));

  flavor->flavor = "";
  crashed({kStored, true}, {"App"}, platform::CrashReportException{"RCTFatalException", "Unhandled JS Exception: x"});
  processor()->processPendingReport();
  EXPECT_EQ(manager->scheduled.size(), 1u);
}

}  // namespace
}  // namespace qvx
