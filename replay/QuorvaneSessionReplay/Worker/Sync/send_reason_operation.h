#pragma once

#include "replay/QuorvaneSessionReplay/Worker/Sync/reasons_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/operations/async_operation.h"

namespace qvx::replay {

// Sends one reason beacon for a session. Until the beacon writer can write reason beacons it
// creates none: the run finishes and reports BeaconSerializerError.noBeacon to the failure
// callback (whose callers log it and go on).
class SendReasonOperation : public AsyncOperation {
 public:
  explicit SendReasonOperation(ReasonsOperationType::Send send) : send_(std::move(send)) {}

  const ReasonsOperationType::Send& send() const { return send_; }

 protected:
  void execute() override;

 private:
  const ReasonsOperationType::Send send_;
};

}  // namespace qvx::replay
