/*
 * Turns a reason into a one-byte beacon and posts it from inside its own operation. execute()
 * first builds the bytes with makeReasonBeacon(), then hands them to a nested SendBeaconOperation
 * whose callbacks finish this operation and call the requester's handlers. ReasonsOperationFactory
 * passes the same serializer, sender factory and data sources to each operation it makes.
 */
#include "replay/QuorvaneSessionReplay/upload/beacons/send_reason_operation.h"

#include <utility>
#include <variant>

#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_data.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"

namespace qvx::replay {

static_assert(OperationFactory<ReasonsOperationFactory>);

SendReasonOperation::SendReasonOperation(
    ReasonsOperationType::Send send, std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer,
    std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory,
    std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration,
    std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags)
    : send_(std::move(send)),
      beaconSerializer_(std::move(beaconSerializer)),
      sendBeaconOperationFactory_(std::move(sendBeaconOperationFactory)),
      trackingConfiguration_(std::move(trackingConfiguration)),
      sessionReplayFlags_(std::move(sessionReplayFlags)) {}

platform::Bytes SendReasonOperation::makeReasonBeacon() const {
  // The beacon names the session's visit: without a session there is none to send.
  if (!send_.session) throw BeaconSerializerError::error(BeaconSerializerError::noBeacon);
  const VisitId visit = send_.session->visitId();
  // The limit is state of the shared serializer, not an argument of serializeSingle(), so it is
  // set from the current configuration right before each use.
  beaconSerializer_->setMaxBeaconSize(
      trackingConfiguration_->trackingConfiguration()->maxBeaconSizeBytes());
  BeaconData data;
  data.data = {static_cast<std::uint8_t>(send_.reason)};
  data.type = BeaconType::reason;
  data.visitorId = visit.visitorId;
  data.visitId = visit.visitText();
  data.startTime = send_.eventTime;
  data.endTime = send_.eventTime;
  data.forwardOnly = isForwardOnlyFlavor();
  auto beacons = beaconSerializer_->serializeSingle(data);
  // An empty result is refused as well as a split one, so front() below has an element to move
  // out.
  if (beacons.size() != 1) {
    throw BeaconSerializerError::error(BeaconSerializerError::unsplittableBeacon);
  }
  return std::move(beacons.front());
}

void SendReasonOperation::execute() {
  // Serves both a beacon that could not be built and a failed send; the operation is finished
  // before onFailure runs.
  auto fail = [this](const ReplayError& error) {
    finishThen([&] {
      if (send_.onFailure) send_.onFailure(error);
    });
  };
  platform::Bytes beacon;
  try {
    beacon = makeReasonBeacon();
  } catch (const ReplayError& error) {
    fail(error);
    // Past this point the session is known to exist, since makeReasonBeacon() throws without one;
    // the dereference below relies on that.
    return;
  }
  auto sending = sendBeaconOperationFactory_->makeSendBeaconOperation(
      std::move(beacon), send_.session->visitId().visitText(),
      [this] {
        finishThen([this] {
          if (send_.onSuccess) send_.onSuccess();
        });
      },
      fail);
  // Returns only once a callback has run, so the plain `this` held by the closures stays valid
  // throughout.
  sending->startNested(*this);
}

std::shared_ptr<AsyncOperation> ReasonsOperationFactory::makeOperation(ReasonsOperationType kind) {
  // std::get takes the Send alternative and throws std::bad_variant_access if `kind` holds
  // something else.
  return std::make_shared<SendReasonOperation>(
      std::get<ReasonsOperationType::Send>(std::move(kind.value())), beaconSerializer_,
      sendBeaconOperationFactory_, trackingConfiguration_, sessionReplayFlags_);
}

}  // namespace qvx::replay
