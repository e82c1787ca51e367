#include "agent/ios-core/Persistence/ItemStore/Common/item_store.h"

#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/foundation/system/file_error.h"
#include "platform/foundation/system/file_manager.h"

namespace qvx {

ItemStore::ItemStore(std::shared_ptr<LoggerProtocol> logger)
    : serialQueue_(platform::DispatchQueue::make("com.quorvane.itemstore.queue")),
      logger_(std::move(logger)) {}

std::optional<platform::Bytes> ItemStore::read(const platform::URL& url) {
  std::optional<platform::Bytes> bytes;
  serialQueue_->sync([&] {
    platform::FileError error;
    bytes = platform::FileManager::defaultManager()->contentsAtPath(url.path(), &error);
    if (!bytes) {
      logger_->info(LogCategory::persistence, __FILE__, __LINE__,
                    "Couldn't read data from item store. Is this a clean start? (error: " +
                        error.description() + ")");
    }
  });
  return bytes;
}

void ItemStore::persist(const platform::Bytes& data, const platform::URL& url) {
  serialQueue_->sync([&] {
    platform::FileError error;
    if (!platform::FileManager::defaultManager()->writeData(url.path(), data, true, &error)) {
      logger_->severe(LogCategory::persistence, __FILE__, __LINE__,
                      "Couldn't write data to item store: " + error.description());
    }
  });
}

}  // namespace qvx
