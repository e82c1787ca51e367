/*
 * Reads and replaces whole files, running each operation as a block on one serial queue while the
 * caller waits. A read may also delete the file it refuses, and a write is skipped when the
 * content already matches. Callers get no error detail: a failed read gives an empty result and a
 * failed write returns normally, so the cause goes to the log.
 */
#include "agent/ios-core/Persistence/ItemStore/Common/item_store.h"

#include <cerrno>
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
  // Capturing locals by reference works because sync returns after the block has finished.
  serialQueue_->sync([&] {
    platform::FileError error;
    const auto& files = platform::FileManager::defaultManager();
    bytes = files->contentsOfStoredFileAtPath(url.path(), kLargestItemBytes, &error);
    if (bytes) return;
    if (platform::isRefusedStoredItem(error)) {
      logger_->warning(
          LogCategory::persistence, __FILE__, __LINE__,
          "Skipping item store file that this store did not write: " + error.description());
      // Through no link: a link goes itself, and a linked folder on the way keeps its files.
      files->removeStoredItemAtPath(url.path(), nullptr);
    } else {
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
    const auto& files = platform::FileManager::defaultManager();
    // An item of exactly 4194304 bytes passes; one byte more fills the error here and falls
    // through to the severe line, leaving the stored file as it was.
    if (data.size() > kLargestItemBytes) {
      platform::reportFileError(&error, EFBIG, "write", url.path());
    } else if (files->storedFileHolds(url.path(), data)) {
      return;  // the file holds these bytes already
    } else if (files->writeData(url.path(), data, true, &error)) {
      return;
    }
    logger_->severe(LogCategory::persistence, __FILE__, __LINE__,
                    "Couldn't write data to item store: " + error.description());
  });
}

}  // namespace qvx
