/*
 * Ends a reason send with the no-beacon error and builds such operations from a reasons request.
 */
#include "replay/QuorvaneSessionReplay/Worker/Sync/send_reason_operation.h"

#include <memory>
#include <variant>

#include "replay/QuorvaneSessionReplay/Worker/Sync/beacon_serializer_error.h"

namespace qvx::replay {

void SendReasonOperation::execute() {
  finish();
  // An empty onFailure is skipped.
  if (send_.onFailure) send_.onFailure(BeaconSerializerError::error(BeaconSerializerError::noBeacon));
}

std::shared_ptr<AsyncOperation> ReasonsOperationFactory::makeOperation(ReasonsOperationType kind) {
  // std::get throws std::bad_variant_access if kind holds another alternative.
  return std::make_shared<SendReasonOperation>(
      std::get<ReasonsOperationType::Send>(std::move(kind.value())));
}

}  // namespace qvx::replay
