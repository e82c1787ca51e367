#include "agent/ios-core/Persistence/Database/sqlite_manager.h"

#include <optional>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

namespace qvx {

SQLiteManager::SQLiteManager(FilePersistenceMode mode, SQLiteDatabaseFileManager fileManager,
                             std::shared_ptr<LoggerProtocol> logger,
                             std::shared_ptr<TimelineProtocol> timeline)
    : connection_(mode, std::move(fileManager), logger),
      reader_(connection_, std::move(logger)),
      upkeep_(connection_, reader_),
      removeQueue_(platform::DispatchQueue::make("com.quorvane.eventstore.remove.queue")),
      writer_(connection_, upkeep_, std::move(timeline)) {
  // The connections beside the store's own close before it, and the statements kept on it are
  // finalized just before it closes.
  connection_.setHooks({[this](sqlite3* db) { reader_.addUnsentFunction(db); },
                        [this] {
                          upkeep_.closeCheckpointer();
                          reader_.close();
                        },
                        [this] {
                          writer_.finalizeStatements();
                          upkeep_.finalizeStatements();
                        }});
}

SQLiteManager::~SQLiteManager() {
  // Adds still queued hold their own references; wait for them and for the deletes of sent
  // batches before the connection goes.
  writer_.drain();
  removeQueue_->sync([] {});
  try {
    connection_.close();
  } catch (const SQLiteManagerError&) {
  }
}

void SQLiteManager::start() {
  if (!connection_.open()) return;
  reader_.open();
  upkeep_.openCheckpointer();
}

void SQLiteManager::stop() {
  removeQueue_->sync([] {});
  connection_.close();
}

void SQLiteManager::removeSent(const std::vector<BeaconEvent>& events,
                               std::function<void(const std::string* error)> completion) {
  std::vector<std::int64_t> ids;
  ids.reserve(events.size());
  for (const BeaconEvent& event : events) {
    if (event.id()) ids.push_back(*event.id());
  }
  // The batch's ids stay unchanged until the block lets them show after the delete.
  const SendPassReader::HeldBatch batch = reader_.holdBack(std::move(ids));
  removeQueue_->async([this, batch, completion = std::move(completion)] {
    std::optional<std::string> failure;
    try {
      upkeep_.removeIds(*batch);
    } catch (const SQLiteManagerError& error) {
      failure = error.what();
    }
    reader_.letShow(batch);
    if (completion) completion(failure ? &*failure : nullptr);
  });
}

}  // namespace qvx
