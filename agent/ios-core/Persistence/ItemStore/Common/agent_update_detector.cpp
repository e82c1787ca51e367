/*
 * Compares the version text kept in a file with the running version, and replaces that text once
 * the caller reports the update as handled.
 */
#include "agent/ios-core/Persistence/ItemStore/Common/agent_update_detector.h"

#include <utility>

#include "agent/ios-core/Persistence/ItemStore/Common/item_store.h"

namespace qvx {

AgentUpdateDetector::AgentUpdateDetector(std::shared_ptr<ItemStoreProtocol> itemStore,
                                         platform::URL fileURL, std::string currentVersion)
    : itemStore_(std::move(itemStore)),
      fileURL_(std::move(fileURL)),
      currentVersion_(std::move(currentVersion)) {}

bool AgentUpdateDetector::needsFullConfigRequest() {
  const auto bytes = itemStore_->read(fileURL_);
  if (!bytes) return true;
  return std::string(bytes->begin(), bytes->end()) != currentVersion_;
}

void AgentUpdateDetector::markUpdateHandled() {
  // The exchange returns the old value, so among concurrent callers just the first sees false and
  // goes on to persist.
  if (didAlreadyStoreNewVersion_.exchange(true)) return;
  itemStore_->persist(platform::Bytes(currentVersion_.begin(), currentVersion_.end()), fileURL_);
}

}  // namespace qvx
