#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Events/beacon_event.h"
#include "agent/ios-core/Persistence/Database/event_store_connection.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/values/date.h"

struct sqlite3;

namespace qvx {

class SQLiteStatement;
class SendPassReader;

// The event store's file upkeep: the copy of the write-ahead log into the file (on a queue and a
// connection of its own) and its syncs in between, the deletes that keep the store within its
// limits (size, age, clean-ups) in slices, and giving freed space back.
//
// A delete of a sent batch gives space back only when it leaves the table empty: while a backlog
// drains, new events take up the freed pages, and a store that never empties keeps its free pages
// until the size monitor finds the file over its limit.
class EventFileUpkeep final : public LogCopyWait {
 public:
  EventFileUpkeep(EventStoreConnection& connection, SendPassReader& reader);
  ~EventFileUpkeep();
  EventFileUpkeep(const EventFileUpkeep&) = delete;
  EventFileUpkeep& operator=(const EventFileUpkeep&) = delete;

  // Opened once the reader is: the file is in write-ahead-log mode.
  void openCheckpointer();
  void closeCheckpointer();
  // The queue that copies the write-ahead log into the file once it passes 16 MiB.
  platform::DispatchQueue& checkpointQueue() { return *checkpointQueue_; }
  void waitForLogCopy() override;
  // Called under the connection's lock before it closes.
  void finalizeStatements();

  // Runs one bound DELETE under the connection's lock; answers the rows deleted.
  std::int64_t runDelete(const std::string& sql, const std::function<void(SQLiteStatement&)>& bind);
  // Deletes the rows in one transaction, then gives their space back when the table is empty.
  void removeIds(const std::vector<std::int64_t>& ids);
  void remove(const std::vector<BeaconEvent>& events);
  void removeAllWhere(const std::string& beaconUrl);
  void removeAllWhereNot(const std::string& beaconUrl);
  void removeAllWhereNotApplicationId(const std::string& applicationId);
  // Answers how many events were deleted.
  std::int64_t removeOldest(std::int64_t count);
  void removeAll(platform::Date before);
  void removeAll();

  // Gives the pages freed by deletes back to the file system and empties the write-ahead log into
  // the file, so the file shrinks after every delete (releaseFreeSpace).
  void clearDatabaseDiskSpace();
  // The size monitor's operations. Their deletes go in slices (see deleteInSlices), each giving its
  // own pages back where the file keeps the bookkeeping for incremental vacuums, so that the files
  // on disk never grow by more than about kSliceBytes during a pass.
  // Deletes the events whose timestamp lies before `before`; answers how many.
  std::int64_t removeExpired(platform::Date before);
  // Deletes the fewest oldest events (smallest timestamp first) whose pages bring the database's
  // content down to `maxBytes`; answers how many (0 when it fits already).
  std::int64_t removeOldestToFit(std::int64_t maxBytes);
  // Gives the free pages back to the file system (an incremental vacuum when the file keeps the
  // bookkeeping for one, else VACUUM; nothing without free pages) and empties the write-ahead log.
  void releaseFreeSpace();

 private:
  // clearDatabaseDiskSpace for the deletes of sent batches (see there).
  void giveSpaceBack();
  // The delete of removeIds, run under the connection's lock; answers the rows deleted.
  std::int64_t deleteIds(const std::vector<std::int64_t>& ids);

  // The size monitor's deletes (see deleteInSlices): rows oldest first with the bytes each takes
  // in the file, as many as add up to `enoughBytes`; only those stored before `before` when
  // given.
  struct SizedRow {
    std::int64_t id = 0;
    double timestamp = 0;
    std::int64_t bytes = 0;
  };
  std::vector<SizedRow> oldestRows(std::optional<double> before, std::int64_t enoughBytes);
  // While the size monitor works (an UpkeepScope lives), the log is copied into the file once it
  // holds kStepBytes, not kLogPagesBeforeCopy pages, so that the writer's commits beside the
  // upkeep add little to the files on disk.
  std::atomic<int> upkeepRunning_{0};
  struct UpkeepScope {
    explicit UpkeepScope(EventFileUpkeep& upkeep) : upkeep(upkeep) { ++upkeep.upkeepRunning_; }
    ~UpkeepScope() { --upkeep.upkeepRunning_; }
    UpkeepScope(const UpkeepScope&) = delete;
    UpkeepScope& operator=(const UpkeepScope&) = delete;
    EventFileUpkeep& upkeep;
  };
  // Empties the log the writer left, so that the upkeep starts from the store's own size.
  void emptyLogForUpkeep();
  // The log's pages at which it is copied while the upkeep works.
  static int upkeepLogPages();
  std::int64_t deleteInSlices(const std::vector<SizedRow>& rows);
  // Run under the connection's lock; throw the upkeep's failure.
  void runUpkeep(const std::string& sql);
  void emptyLogOrThrow();
  // Called with the connection's lock held: copies the whole log into the file and cuts it.
  bool emptyLog();
  // The rows one slice of the upkeep deletes, and the pages one slice of a vacuum moves, take
  // about this much of the file: the most the upkeep adds to the files on disk.
  static constexpr std::int64_t kSliceBytes = 512 << 10;
  // A step of deleteInSlices or releaseFreeSpace (a slice's delete, a vacuum) writes about this
  // much into the log, where it lies beside a writer's turn until the next step copies it.
  static constexpr std::int64_t kStepBytes = kSliceBytes / 2;

  // The log is copied into the file on a queue of its own, through a connection of its own, so
  // that the writer converts its next rows while the disk catches up. A commit that leaves the
  // log at `kLogPagesBeforeCopy` pages or more asks for a copy; the writer waits for an asked
  // copy before its next transaction, so the log starts over instead of growing. Opened with
  // the reader; without it the store's own connection copies after such a commit.
  // `checkpointLock_` guards the connection.
  static int logCommitted(void* upkeep, sqlite3* db, const char* name, int pages);
  void copyLogIntoFile();
  // Between two copies the log is synced every kLogPagesPerEarlySync pages (512 KiB) on the same
  // queue (syncLogEarly), so that a copy waits for little of the disk (~3 ms instead of ~28 ms
  // for a full log; bench/README.md has the figures).
  static constexpr int kLogPagesPerEarlySync = 32;
  void syncLogEarly();

  EventStoreConnection& connection_;
  SendPassReader& reader_;

  sqlite3* checkpointer_ = nullptr;
  bool checkpointerSynchronous_ = false;
  std::mutex checkpointLock_;
  std::condition_variable checkpointDone_;
  std::atomic<bool> checkpointAsked_{false};  // cleared under `checkpointLock_`
  // The pages in the log after the store's last commit; 0 once the log is emptied.
  std::atomic<int> logPages_{0};
  std::atomic<int> logPagesSynced_{0};  // the log's pages at the last sync asked for
  std::atomic<bool> earlySyncAsked_{false};
  std::shared_ptr<platform::DispatchQueue> checkpointQueue_;
  // The delete of a full chunk of sent ids, compiled once and kept under the connection's lock.
  std::unique_ptr<SQLiteStatement> deleteChunk_;
};

}  // namespace qvx
