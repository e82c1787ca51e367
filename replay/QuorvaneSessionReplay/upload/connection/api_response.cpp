/*
 * Decides whether an answer counts as accepted, going from stored type to JSON shape to one status
 * field and throwing at the first check that fails.
 */
#include "replay/QuorvaneSessionReplay/upload/connection/api_response.h"

#include <string_view>

#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"

namespace qvx::replay {

void APIResponse::validate() const {
  // The pointer form of any_cast yields null for another stored type instead of throwing
  // std::bad_any_cast.
  const auto* bytes = std::any_cast<platform::Bytes>(&response_);
  if (bytes == nullptr) throw APIResponseError::error(APIResponseError::beaconBodyResponseError);

  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const auto parsed = platform::JSONSerialization::jsonObjectWithData(text);
  if (!parsed || !parsed->isDict()) {
    throw APIResponseError::error(APIResponseError::beaconResponseNonJsonable);
  }
  const platform::Value* dynamicConfig = parsed->find("dynamicConfig");
  // Absence counts as acceptance: {} passes, as does a status that is a number or "error" in lower
  // case, while {"dynamicConfig":{"status":"ERROR"}} throws.
  if (dynamicConfig == nullptr || !dynamicConfig->isDict()) return;
  const platform::Value* status = dynamicConfig->find("status");
  if (status == nullptr) return;
  if (const std::string* statusText = status->stringPtr();
      statusText != nullptr && *statusText == "ERROR") {
    throw APIResponseError::error(APIResponseError::beaconResponseJsonContainsError);
  }
}

}  // namespace qvx::replay
