#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "agent/ios-core/Communication/session_config_store_protocol.h"

namespace qvx {

// Stands where the event transport's store will stand: the identity lives in memory only
// (persist does nothing, nothing is restored).
class SessionConfigStore final : public SessionConfigStoreProtocol {
 public:
  std::shared_ptr<SessionConfig> getSessionConfig() override;
  std::shared_ptr<SessionConfig> getRestoredSessionConfig() override { return nullptr; }
  void persist() override {}
  void randomizeIds() override;
  void setShouldRandomizeIds(std::function<bool()> rule) override;

 private:
  std::mutex mutex_;
  std::shared_ptr<SessionConfig> config_;
  std::function<bool()> shouldRandomizeIds_;
};

}  // namespace qvx
