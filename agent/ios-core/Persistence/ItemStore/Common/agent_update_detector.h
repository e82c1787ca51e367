#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/foundation/system/url.h"

namespace qvx {

class ItemStoreProtocol;

// Remembers which agent version last prepared an event request, so that the first request after
// an update asks for the full configuration.
class AgentUpdateDetecting {
 public:
  virtual ~AgentUpdateDetecting() = default;
  // True unless the version file holds exactly the current version.
  virtual bool needsFullConfigRequest() = 0;
  // Writes the current version, once per process.
  virtual void markUpdateHandled() = 0;
};

class AgentUpdateDetector final : public AgentUpdateDetecting {
 public:
  AgentUpdateDetector(std::shared_ptr<ItemStoreProtocol> itemStore, platform::URL fileURL,
                      std::string currentVersion);

  bool needsFullConfigRequest() override;
  void markUpdateHandled() override;

 private:
  std::shared_ptr<ItemStoreProtocol> itemStore_;
  platform::URL fileURL_;
  std::string currentVersion_;
  // Sends run on more than one queue: the flag is claimed with one atomic exchange.
  std::atomic<bool> didAlreadyStoreNewVersion_{false};
};

}  // namespace qvx
