#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/time/manual_clock.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_connection.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory.h"
#include "replay/QuorvaneSessionReplay/upload/errors/beacon_retry_manager.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "tests/support/recording_legacy_logger.h"
#include "tests/support/test_peer.h"

namespace qvx::replay::upload_fixture {

// One tracking configuration of its own, with the defaults until a test changes it.
class FixedTrackingConfiguration : public TrackingConfigurationDataSource {
 public:
  std::shared_ptr<TrackingConfiguration> trackingConfiguration() const override {
    return configuration;
  }
  std::shared_ptr<TrackingConfiguration> configuration = std::make_shared<TrackingConfiguration>();
};

// Sends over the real connection to the test peer: a configured connection factory, a retry count
// preset to 2, the send factory over both, a recording logger and the manual clock.
class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("ReplayUploads");
    previousLogger_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
    clock_->setWallTime(1765000000.25);
    peer_ = qvx::testing::TestPeer::http();
    connections_->configure(peer_->baseURL() + "/mb", 1, "app", "8.305.3");
  }
  void TearDown() override {
    connection_->session()->invalidateAndCancel();
    // The session lets its delegate go once its cancelled tasks have ended: wait for that, so that
    // no connection outlives its test.
    connection_->session()->waitUntilTasksEndedForTesting(10);
    peer_.reset();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previousLogger_);
    qvx::Assembly::shared().getPropertyManager()->reset();
  }

  // A reason beacon for the visit "V_7-2", as the peer accepts it.
  platform::Bytes beacon(std::uint8_t code = 1) {
    BeaconData data;
    data.data = {code};
    data.type = BeaconType::reason;
    data.visitorId = "V";
    data.visitId = "V_7-2";
    serializer_->setMaxBeaconSize(153600);
    return serializer_->serializeSingle(data).front();
  }

  static std::string text(const platform::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }

  platform::ScopedManualClock clock_;
  std::shared_ptr<testing::RecordingLegacyLogger> logger_ =
      std::make_shared<testing::RecordingLegacyLogger>();
  std::shared_ptr<LegacyLoggerProtocol> previousLogger_;
  std::unique_ptr<qvx::testing::TestPeer> peer_;
  std::shared_ptr<ApiConnection> connection_ = ApiConnection::make();
  std::shared_ptr<ConnectionFactory> connections_ = std::make_shared<ConnectionFactory>();
  std::shared_ptr<BeaconRetryManager> retries_ = std::make_shared<BeaconRetryManager>(2, 3);
  std::shared_ptr<SendBeaconOperationFactory> sends_ =
      std::make_shared<SendBeaconOperationFactory>(connection_, retries_, connections_);
  std::shared_ptr<BeaconSerializerTag> serializer_ = std::make_shared<BeaconSerializerTag>(0, 0);
  std::shared_ptr<FixedTrackingConfiguration> configuration_ =
      std::make_shared<FixedTrackingConfiguration>();
};

}  // namespace qvx::replay::upload_fixture
