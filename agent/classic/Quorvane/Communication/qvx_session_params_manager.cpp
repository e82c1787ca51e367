/*
 * Guards the current response pointer with a mutex; a reader's copy keeps its response alive after
 * it has been replaced.
 */
#include "agent/classic/Quorvane/Communication/qvx_session_params_manager.h"

namespace qvx {

std::shared_ptr<const QVXBeaconResponse> QVXSessionParamsManager::configurationResponse() const {
  std::lock_guard lock(mutex_);
  return response_;
}

void QVXSessionParamsManager::setConfigurationResponse(
    std::shared_ptr<const QVXBeaconResponse> response) {
  std::lock_guard lock(mutex_);
  response_ = std::move(response);
}

}  // namespace qvx
