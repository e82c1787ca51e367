#pragma once

#include <memory>

#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/reasons_operation_factory.h"

namespace qvx::replay {

// Sends one reason beacon: a beacon of type reason whose payload is the reason's one byte, for the
// session's visit (visitor id, "_", session text), with start and end time both `eventTime`,
// written unsplit with the current maximum beacon size and posted through a SendBeaconOperation
// started on this thread. Reports once, after finish(): a serializer error (unsplittableBeacon
// when the beacon is larger than the maximum, noBeacon when there is no session) before anything
// is sent, or the send's outcome. Never stored, never retried.
class SendReasonOperation : public AsyncOperation {
 public:
  SendReasonOperation(ReasonsOperationType::Send send,
                      std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer,
                      std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory,
                      std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration,
                      std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags);

  const ReasonsOperationType::Send& send() const { return send_; }

  // The beacon's bytes; throws a BeaconSerializerError (noBeacon without a session).
  platform::Bytes makeReasonBeacon() const;

 protected:
  void execute() override;

 private:
  const ReasonsOperationType::Send send_;
  const std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer_;
  const std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory_;
  const std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration_;
  const std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags_;
};

}  // namespace qvx::replay
