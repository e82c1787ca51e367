/*
 * Drives the publisher that hands hybrid frameworks one flat dictionary of the agent's settings
 * and ids. A new subscriber gets a snapshot at once, so the counts in these tests start at 1;
 * after that the session, privacy, replay and server notifications each update cached values and
 * mostly publish only on a real change. The tests check the keys and value kinds, the subscriber
 * limit, the exceptions to the change rule, and what happens when a subscriber throws or calls
 * back into the publisher.
 */
#include "agent/ios-core/HybridBridge/hybrid_configuration_publisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config.h"
#include "tests/agent/core/Events/event_fixtures.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

// One object serves both provider interfaces. Its values are also the publisher's starting values,
// against which later notifications count as a change or not.
class FakeHybridConfig final : public HybridInformationProvider, public Gen3ConfigProvider {
 public:
  bool agentStatus() const override { return true; }
  std::string traceStateKeyPrefix() const override { return "pfx"; }
  bool traceContextEnabled() const override { return true; }
  bool gen3Enabled() const override { return gen3.load(); }
  bool rum3gIDsEnabled() const override { return false; }
  bool isTouchUserInteractionEnabled() const override { return true; }
  bool isRotationUserInteractionEnabled() const override { return false; }
  bool isGestureUserInteractionEnabled() const override { return false; }
  // Atomic because a test flips it while the publisher exists, and the publisher also works on a
  // queue of its own.
  std::atomic<bool> gen3{true};
};

// Keeps every dictionary it is handed.
class Received {
 public:
  // The callback holds a bare pointer to this object, so a Received must stay alive and in place
  // for as long as the publisher may call it.
  HybridConfigurationPublisher::Subscriber subscriber() {
    return [this](const ValueDict& configuration) {
      std::lock_guard guard(lock_);
      all_.push_back(configuration);
    };
  }
  std::vector<ValueDict> all() const {
    std::lock_guard guard(lock_);
    return all_;
  }
  std::size_t count() const { return all().size(); }
  // Needs at least one entry; the snapshot sent on subscribing provides it.
  ValueDict last() const { return all().back(); }

 private:
  mutable std::mutex lock_;
  std::vector<ValueDict> all_;
};

struct PublisherTest : ::testing::Test {
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<FakeHybridConfig> config = std::make_shared<FakeHybridConfig>();
  // The first two numbers come back as the texts "42" for instance_id and "7" for session_id.
  SessionConfig session{42, 7, 1, true, true, 0, 0, nullptr, logger};
  FakePrivacy privacy;

  std::shared_ptr<HybridConfigurationPublisher> make(bool crossPlatform = false) {
    return make(session, crossPlatform);
  }
  // Takes the identity by reference, so the caller has to keep it alive as long as the publisher.
  std::shared_ptr<HybridConfigurationPublisher> make(SessionConfigProtocol& identity,
                                                     bool crossPlatform = false) {
    // The 10 is the largest number of subscribers, the same number that the warning about a
    // refused subscriber names.
    return std::make_shared<HybridConfigurationPublisher>(10, logger, identity, config, config,
                                                          privacy, "app-1", crossPlatform);
  }
};

// The default arguments and the "pfx" prefix repeat what FakeHybridConfig reports, so a document
// that differs in one argument tests just that difference.
BeaconResponseV4 documentWithApp(std::vector<std::string> interactions, bool capture = true,
                                 bool traceContext = true) {
  BeaconResponseV4 document;
  document.appConfig = AppConfigV4::defaultConfig();
  document.appConfig->userInteractionCapture = std::move(interactions);
  document.appConfig->capture = capture;
  document.appConfig->traceContext = traceContext;
  document.environmentConfig = EnvironmentConfig();
  document.environmentConfig->tracestateKeyPrefix = "pfx";
  return document;
}

TEST_F(PublisherTest, ANotificationPublishesTheNineteenKeysWithTheirJsonKinds) {
  auto publisher = make();
  Received received;
  publisher->addSubscriber(received.subscriber());
  ASSERT_EQ(received.count(), 1u);

  session.setIsActive(false);
  // The method is overloaded. The cast picks the form that takes a session identity, not the one
  // for a server document.
  publisher->configurationDidChange(static_cast<SessionConfigProtocol&>(session));
  ASSERT_EQ(received.count(), 2u);
  // Whole dictionaries are compared, so an extra or missing key fails as well. Ids are text
  // although the session holds numbers, the collection level is a number, and ids not yet known
  // are empty text instead of being left out.
  const ValueDict expected{
      {"3rd_gen_enabled", Value(true)},
      {"touch_interaction_enabled", Value(true)},
      {"tracestate_key_prefix", Value("pfx")},
      {"instance_id", Value("42")},
      {"session_id", Value("7")},
      {"application_id", Value("app-1")},
      {"data_collection_level", Value(std::int64_t{2})},
      {"crash_reporting", Value(true)},
      {"traffic_control", Value(true)},
      {"agent_status", Value(true)},
      {"trace_context_enabled", Value(true)},
      {"session_replay_enabled", Value(false)},
      {"replay_metrics_enabled", Value(true)},
      {"session_replay_capture_mode", Value("")},
      {"3rd_gen_ids_enabled", Value(false)},
      {"user_id", Value("")},
      {"user_session_id", Value("")},
      {"sequence_number", Value("")},
      {"user_session_active", Value(false)},
  };
  EXPECT_EQ(received.last(), expected);
  // The same identity again publishes nothing.
  publisher->configurationDidChange(static_cast<SessionConfigProtocol&>(session));
  EXPECT_EQ(received.count(), 2u);
}

// Zero stands for no id and becomes empty text. The other visitor id is the largest 64-bit value,
// which would come out as -1 if it were treated as signed.
TEST_F(PublisherTest, IdsAreUnsignedDecimalTextAndZeroIsEmpty) {
  struct Case {
    std::uint64_t visitor;
    std::uint64_t sessionId;
    const char* instance;
    const char* sessionText;
  };
  for (const Case& c : {Case{0, 0, "", ""}, Case{18446744073709551615ull, 3,
                                                  "18446744073709551615", "3"}}) {
    SessionConfig identity{c.visitor, c.sessionId, 1, true, true, 0, 0, nullptr, logger};
    auto publisher = make(identity);
    Received received;
    publisher->addSubscriber(received.subscriber());
    EXPECT_EQ(received.last().at("instance_id"), Value(c.instance)) << c.visitor;
    EXPECT_EQ(received.last().at("session_id"), Value(c.sessionText)) << c.visitor;
  }
}

TEST_F(PublisherTest, TheEleventhSubscriberIsRefusedAndNeverCalled) {
  auto publisher = make();
  // Made at full size from the start, because the callbacks point at the elements and a growing
  // vector would move them.
  std::vector<Received> accepted(10);
  for (auto& r : accepted) publisher->addSubscriber(r.subscriber());
  for (const auto& r : accepted) EXPECT_EQ(r.count(), 1u);  // each only its own snapshot
  Received refused;
  publisher->addSubscriber(refused.subscriber());
  EXPECT_TRUE(logger->contains(
      "warning: Too many subscribers added, max amount is 10 - discarding new subscriber."));
  // Each accepted subscriber goes from one dictionary to two, while the refused one gets neither a
  // snapshot nor this change.
  publisher->dataPrivacyDidChange(1, true);
  EXPECT_EQ(refused.count(), 0u);
  for (const auto& r : accepted) {
    ASSERT_EQ(r.count(), 2u);
    EXPECT_EQ(r.last().at("data_collection_level"), Value(std::int64_t{1}));
    EXPECT_EQ(r.last().at("crash_reporting"), Value(true));
  }
}

TEST_F(PublisherTest, ReplayState) {
  auto publisher = make();
  Received received;
  publisher->addSubscriber(received.subscriber());
  publisher->sessionReplayStateDidChange(true, "masked");
  // Both methods work on the same stored state, so the same values through the other one count as
  // no change.
  publisher->updateSessionReplayState(true, "masked");  // the same again: nothing
  ASSERT_EQ(received.count(), 2u);
  EXPECT_EQ(received.last().at("session_replay_enabled"), Value(true));
  EXPECT_EQ(received.last().at("session_replay_capture_mode"), Value("masked"));
  EXPECT_TRUE(logger->contains(
      "info: Publishing session_replay_enabled=true session_replay_capture_mode=masked"));
  // The mode is published only while replay is on, so "masked" becomes empty text here.
  publisher->sessionReplayStateDidChange(false, "masked");
  ASSERT_EQ(received.count(), 3u);
  EXPECT_EQ(received.last().at("session_replay_enabled"), Value(false));
  EXPECT_EQ(received.last().at("session_replay_capture_mode"), Value(""));
}

// In this setup the report is overridden to disabled with an empty mode, and repeats are not
// filtered out: one snapshot and two equal reports give three dictionaries, where ReplayState gets
// nothing for the second.
TEST_F(PublisherTest, ACrossPlatformAppWithoutThePipelinePublishesEveryReportDisabled) {
  config->gen3 = false;
  auto publisher = make(/*crossPlatform=*/true);
  Received received;
  publisher->addSubscriber(received.subscriber());
  publisher->sessionReplayStateDidChange(true, "masked");
  publisher->sessionReplayStateDidChange(true, "masked");
  ASSERT_EQ(received.count(), 3u);
  EXPECT_EQ(received.last().at("session_replay_enabled"), Value(false));
  EXPECT_EQ(received.last().at("session_replay_capture_mode"), Value(""));
}

// Only the two exact codes count as cross-platform; the empty flavour does not.
TEST_F(PublisherTest, CrossPlatformFlavours) {
  for (const auto& [flavor, expected] : std::vector<std::pair<std::string, bool>>{
           {"rn", true}, {"fl", true}, {"ma", false}, {"", false}, {"pl", false}}) {
    EXPECT_EQ(HybridConfigurationPublisher::isCrossPlatformFlavor(flavor), expected) << flavor;
  }
}

TEST_F(PublisherTest, ServerConfiguration) {
  auto publisher = make();
  Received received;
  publisher->addSubscriber(received.subscriber());

  // The values in force already: nothing.
  publisher->configurationDidChange(documentWithApp({"all"}));
  EXPECT_EQ(received.count(), 1u);

  // Several values change with this document, but they go out together in a single publication.
  // Turning capture off is what sets the agent status to false.
  publisher->configurationDidChange(documentWithApp({"touch"}, /*capture=*/false));
  ASSERT_EQ(received.count(), 2u);
  EXPECT_EQ(received.last().at("touch_interaction_enabled"), Value(false));
  EXPECT_EQ(received.last().at("agent_status"), Value(false));

  // Without an application part: touch off, trace context on, agent status kept.
  BeaconResponseV4 noApp;
  // The status is still false from the document before, not back at its starting value. The prefix
  // becomes empty because this document has no environment part either.
  publisher->configurationDidChange(noApp);
  ASSERT_EQ(received.count(), 3u);
  EXPECT_EQ(received.last().at("touch_interaction_enabled"), Value(false));
  EXPECT_EQ(received.last().at("trace_context_enabled"), Value(true));
  EXPECT_EQ(received.last().at("agent_status"), Value(false));
  EXPECT_EQ(received.last().at("tracestate_key_prefix"), Value(""));
}

// The pipeline switch is read again when a session starts, and only a value that differs from the
// cached one is published.
TEST_F(PublisherTest, NewSessionPublishesOnlyAChangedPipelineSwitch) {
  auto publisher = make();
  Received received;
  publisher->addSubscriber(received.subscriber());
  publisher->newSessionStarted();
  EXPECT_EQ(received.count(), 1u);
  config->gen3 = false;
  publisher->newSessionStarted();
  ASSERT_EQ(received.count(), 2u);
  EXPECT_EQ(received.last().at("3rd_gen_enabled"), Value(false));
}

// A session start publishes even when nothing differs, so a snapshot and two equal starts make
// three.
TEST_F(PublisherTest, UserSessionEndWaitsForTheNextPublication) {
  auto publisher = make();
  Received received;
  publisher->addSubscriber(received.subscriber());
  publisher->sessionStarted("u1", "s1", 4);
  publisher->sessionStarted("u1", "s1", 4);  // always publishes
  publisher->cachedValues();                 // the queue has run both
  ASSERT_EQ(received.count(), 3u);
  EXPECT_EQ(received.last().at("user_id"), Value("u1"));
  EXPECT_EQ(received.last().at("sequence_number"), Value("4"));
  EXPECT_EQ(received.last().at("user_session_active"), Value(true));

  // The end changes the cached flag but sends nothing by itself. The privacy change below is what
  // carries the false value out to the subscriber.
  publisher->sessionEnded("u1", "s1", 4);
  EXPECT_FALSE(publisher->cachedValues().userSessionActive);
  EXPECT_EQ(received.count(), 3u);
  publisher->dataPrivacyDidChange(0, false);
  ASSERT_EQ(received.count(), 4u);
  EXPECT_EQ(received.last().at("user_session_active"), Value(false));
}

// Call 1 is the snapshot and call 2 the change to level 1. Within call 2 the inner subscriber is
// added and the level goes to 0, which makes call 3. Holding a lock during callbacks, or walking
// the live subscriber list, would break this.
TEST_F(PublisherTest, ASubscriberMayCallThePublisherBack) {
  auto publisher = make();
  Received inner;
  int calls = 0;
  publisher->addSubscriber([&](const ValueDict&) {
    // Acting on the second call only keeps the nested change from setting off another one.
    if (++calls == 2) {  // inside a publication
      publisher->addSubscriber(inner.subscriber());
      publisher->dataPrivacyDidChange(0, false);
    }
  });
  publisher->dataPrivacyDidChange(1, false);
  // The nested change published to both; the new subscriber had its own snapshot first.
  EXPECT_EQ(calls, 3);
  // Two and not three: the outer publication does not go on to a subscriber that was added while
  // it ran.
  ASSERT_EQ(inner.count(), 2u);
  EXPECT_EQ(inner.last().at("data_collection_level"), Value(std::int64_t{0}));
}

TEST_F(PublisherTest, TextThatJsonCannotCarryPublishesAnEmptyDictionary) {
  // Built by hand because make() always passes "app-1". The two bytes are not valid UTF-8.
  auto publisher = std::make_shared<HybridConfigurationPublisher>(
      10, logger, session, config, config, privacy, std::string("\xff\xfe"), false);
  Received received;
  publisher->addSubscriber(received.subscriber());
  ASSERT_EQ(received.count(), 1u);
  // One unusable text empties the whole dictionary, not just its own key, but the subscriber is
  // still called. The cache keeps the raw bytes.
  EXPECT_TRUE(received.last().empty());
  EXPECT_EQ(publisher->cachedValues().applicationId, "\xff\xfe");
}

TEST_F(PublisherTest, AThrowingSubscriberDoesNotStopTheOthers) {
  auto publisher = make();
  Received received;
  // This one already throws on its own snapshot, so that failure must be caught too, or the test
  // would end at this line.
  publisher->addSubscriber([](const ValueDict&) { throw std::runtime_error("boom"); });
  publisher->addSubscriber(received.subscriber());
  publisher->dataPrivacyDidChange(1, true);
  // The snapshot and the change both arrive, although the failing subscriber was added first.
  EXPECT_EQ(received.count(), 2u);
  EXPECT_TRUE(logger->contains("severe: A configuration subscriber failed: boom"));
}

}  // namespace
}  // namespace qvx
