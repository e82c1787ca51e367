#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/ios-core/Events/beacon_event.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/event_count.h"
#include "platform/dispatch/spin_wait.h"

namespace qvx {

class EventStoreConnection;
class LogCopyWait;
class SQLiteStatement;
class TimelineProtocol;

// The event store's writer: adds are queued and written by group commit. Each add queues its row,
// and whoever drains the queue writes every row waiting in one transaction (at most
// EventRoadLimits::rowsPerCommit rows, so the send pass's reads and deletes get the connection
// between them); an add completes only when its transaction has committed. Its insert, BEGIN and
// COMMIT are compiled once and kept on the store's connection until it closes.
class EventStoreWriter {
 public:
  EventStoreWriter(EventStoreConnection& connection, LogCopyWait& logCopy,
                   std::shared_ptr<TimelineProtocol> timeline);
  ~EventStoreWriter();
  EventStoreWriter(const EventStoreWriter&) = delete;
  EventStoreWriter& operator=(const EventStoreWriter&) = delete;

  // Writes the event and sets its id; throws on failure (the id then stays as it was).
  void store(BeaconEvent& event);
  // Returns at once; the completion runs (on the writing thread) once the row is committed or has
  // failed. The row id is set on the event before the completion runs.
  void store(std::shared_ptr<BeaconEvent> event,
             std::function<void(const std::string* error)> completion);
  // Waits for the adds still queued.
  void drain() {
    writeQueue_->sync([] {});
  }
  // Called under the connection's lock before it closes.
  void finalizeStatements();

 private:
  struct PendingRow;

  void writeWaitingRows(std::unique_lock<std::mutex>& lock);
  void scheduleQueuedWriter();
  void writeBatch(std::vector<std::shared_ptr<PendingRow>>& batch);
  // Makes the text and traits of the rows that have none yet, marking those whose event cannot be
  // written.
  static void convertRows(std::vector<std::shared_ptr<PendingRow>>& batch,
                          std::vector<std::uint8_t>& unwritable);
  // The kept insert for the table as it is now, compiled if need be; null (with the connection's
  // message set) when the insert cannot be compiled.
  SQLiteStatement* keptInsert(bool described);
  // Runs a kept statement without rows (compiled from `sql` at its first use); SQLite's code.
  int runKept(std::unique_ptr<SQLiteStatement>& statement, const char* sql);
  // The row of an add; its text, traits and the event's texts only when `convertNow` (throws
  // when the event cannot be written), else the writer makes them from the event the row keeps.
  std::shared_ptr<PendingRow> makeRow(const BeaconEvent& event, bool convertNow);

  EventStoreConnection& connection_;
  LogCopyWait& logCopy_;
  std::shared_ptr<TimelineProtocol> timeline_;

  // The statements on the store's own connection, kept between uses under its lock.
  // `insertDescribed_`: the kept insert fills the send pass's columns.
  std::unique_ptr<SQLiteStatement> insert_;
  std::unique_ptr<SQLiteStatement> begin_;
  std::unique_ptr<SQLiteStatement> commit_;
  bool insertDescribed_ = false;

  // Group commit: rows waiting for the writer, whether one is at work, how many waiting rows have
  // a caller waiting for them, and whether the write queue has been asked to write.
  std::mutex pendingLock_;
  platform::EventCount writesDone_;
  platform::SpinGate waitSpin_;
  std::deque<std::shared_ptr<PendingRow>> pending_;
  std::atomic<bool> writerActive_{false};  // written under `pendingLock_`
  bool writerScheduled_ = false;
  std::size_t pendingWaiters_ = 0;
  // How many waiting callers the last commit let go and found waiting; the caller whose arrival
  // makes as many writes them all (store() tells the turns).
  std::size_t callers_ = 0;
  std::chrono::steady_clock::duration lastCommit_{};
  static constexpr std::chrono::microseconds kMostGatherWait{1000};
  static constexpr std::chrono::microseconds kMostSpin{250};
  std::shared_ptr<platform::DispatchQueue> writeQueue_;
};

}  // namespace qvx
