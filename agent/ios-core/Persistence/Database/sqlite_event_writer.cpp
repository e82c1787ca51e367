#include "agent/ios-core/Persistence/Database/sqlite_event_writer.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Enrichment/event_builder.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Persistence/Database/event_store_connection.h"
#include "agent/ios-core/Persistence/Database/event_store_sql.h"
#include "agent/ios-core/Persistence/Database/sqlite_statement.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/event_count.h"
#include "platform/dispatch/spin_wait.h"

// The event store's writer: adds are queued and written by group commit.

namespace qvx {

using namespace event_store;

struct EventStoreWriter::PendingRow {
  double timestamp = 0;
  // The texts of a row that keeps no event (one whose caller waits); a kept event has its own.
  std::string beaconUrl;
  std::string applicationId;
  int dispatchType = 0;
  std::string json;
  StoredEventTraits traits;
  // An add that returned at once: its text and traits are made by the writer, off the caller's
  // thread (the caller is the one queue every event passes through). The writer sets the event's
  // row id after the commit.
  std::shared_ptr<BeaconEvent> source;
  // Set by the writer before the completion runs.
  std::optional<std::int64_t> rowId;
  std::string error;
  // An add whose caller waits for the commit. For such a row only, `taken` (written under
  // `pendingLock_`) says that a writer took it, and `finished` that the writer is done with it
  // (set before `writesDone_` moves).
  bool waiter = false;
  std::atomic<bool> taken{false};
  std::atomic<bool> finished{false};
  // Reports an add that returned at once; run by the writer after the commit.
  std::function<void(const std::string* error)> completion;

  const std::string& url() const { return source ? source->beaconUrl() : beaconUrl; }
  const std::string& application() const {
    return source ? source->applicationId() : applicationId;
  }
};

EventStoreWriter::EventStoreWriter(EventStoreConnection& connection, LogCopyWait& logCopy,
                                   std::shared_ptr<TimelineProtocol> timeline)
    : connection_(connection),
      logCopy_(logCopy),
      timeline_(std::move(timeline)),
      writeQueue_(platform::DispatchQueue::make("com.quorvane.eventstore.write.queue")) {}

EventStoreWriter::~EventStoreWriter() = default;

// MARK: - Writing (group commit)

namespace {

// The shortest written batch that is freed on a global queue rather than by the writer.
constexpr std::size_t kReleasedElsewhereFrom = 256;

// The row's text and traits from its event; the failure's text when the event cannot be written.
std::optional<std::string> convert(const BeaconEvent& event, std::string& json,
                                   StoredEventTraits& traits) {
  auto text = EventJson::toJson(event.attributes(), nullptr);
  if (!text) {
    return "Could not convert event data to json format, attributes: " + event.description();
  }
  json = std::move(*text);
  traits = StoredEventTraits::of(event.attributes());
  // Attributes nested deeper than a read accepts are read back as none: such a row is described
  // as a read of it finds it.
  if (nestingDepth(json) >= kDeepNesting && !EventJson::fromJson(json, nullptr).has_value()) {
    traits = StoredEventTraits{};
    traits.rewritten = true;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<EventStoreWriter::PendingRow> EventStoreWriter::makeRow(const BeaconEvent& event,
                                                                        bool convertNow) {
  auto row = std::make_shared<PendingRow>();
  if (convertNow) {
    if (auto failure = convert(event, row->json, row->traits)) throw SQLiteManagerError(*failure);
    row->beaconUrl = event.beaconUrl();
    row->applicationId = event.applicationId();
  }
  row->timestamp = event.createdAt() ? event.createdAt()->timeIntervalSince1970()
                                     : timeline_->agentTime().timeIntervalSince1970();
  row->dispatchType = static_cast<int>(event.dispatchType());
  return row;
}

void EventStoreWriter::store(BeaconEvent& event) {
  auto row = makeRow(event, true);
  row->waiter = true;
  std::unique_lock lock(pendingLock_);
  pending_.push_back(row);
  ++pendingWaiters_;
  // Callers that wait for their commits take turns: the caller whose arrival makes as many
  // waiting callers as the last commit let go writes them all, one transaction. A caller that
  // comes earlier waits for the others, as long as that commit took and at most
  // kMostGatherWait, and then writes what is waiting itself; one that finds a writer at work
  // waits until that writer is done.
  //
  // A wait spins first, then sleeps. It spins for twice the last commit's time, at most
  // kMostSpin (a commit's time is about what most waits take): on a machine whose idle processors
  // sleep, waking a sleeping thread costs the waker and the woken about a third of a commit each.
  // Sleepers sleep on `writesDone_`, which every writer moves once its transaction has
  // committed; a caller whose row was written goes on without the lock.
  using Clock = std::chrono::steady_clock;
  const auto spinTime = [this] { return std::min<Clock::duration>(2 * lastCommit_, kMostSpin); };
  const auto gatherUntil = Clock::now() + std::min<Clock::duration>(lastCommit_, kMostGatherWait);
  while (!row->taken.load(std::memory_order_relaxed)) {
    const bool writing = writerActive_.load(std::memory_order_relaxed);
    const auto now = Clock::now();
    if (!writing && (pendingWaiters_ >= callers_ || now >= gatherUntil)) {
      writeWaitingRows(lock);
      continue;
    }
    const std::uint32_t seen = writesDone_.current();
    const auto spinUntil = writing ? now + spinTime() : std::min(gatherUntil, now + spinTime());
    lock.unlock();
    const bool moved = waitSpin_.spinUntil(
        [&] { return row->taken.load(std::memory_order_relaxed) || writesDone_.current() != seen; },
        spinUntil);
    if (!moved && (writing || Clock::now() < gatherUntil)) {
      writesDone_.waitWhile(seen, writing ? std::nullopt : std::optional(gatherUntil));
    }
    lock.lock();
  }
  const auto spinUntil = Clock::now() + spinTime();
  lock.unlock();
  waitSpin_.spinUntil([&] { return row->finished.load(std::memory_order_acquire); }, spinUntil);
  for (;;) {
    const std::uint32_t seen = writesDone_.current();
    if (row->finished.load(std::memory_order_acquire)) break;
    writesDone_.waitWhile(seen);
  }
  if (!row->rowId) throw SQLiteManagerError(row->error);
  event.setId(row->rowId);
}

void EventStoreWriter::store(std::shared_ptr<BeaconEvent> event,
                             std::function<void(const std::string* error)> completion) {
  // The row keeps the event (no copy of its texts) and the completion as it came.
  std::shared_ptr<PendingRow> row = makeRow(*event, false);
  row->source = std::move(event);
  row->completion = std::move(completion);
  std::lock_guard guard(pendingLock_);
  pending_.push_back(std::move(row));
  if (!writerActive_) scheduleQueuedWriter();
}

void EventStoreWriter::scheduleQueuedWriter() {
  if (writerScheduled_) return;
  writerScheduled_ = true;
  // The flag stays set while the block runs, so the block never schedules a successor that could
  // outlive the destructor's wait for the queue.
  writeQueue_->async([this] {
    std::unique_lock lock(pendingLock_);
    while (!writerActive_ && !pending_.empty()) writeWaitingRows(lock);
    writerScheduled_ = false;
  });
}

// Called with `pendingLock_` held and no writer at work: takes every waiting row, commits them
// in one transaction without the lock, then wakes the waiters. Rows left behind by this batch
// go to a waiting caller when there is one, else to the write queue.
void EventStoreWriter::writeWaitingRows(std::unique_lock<std::mutex>& lock) {
  writerActive_ = true;
  const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                          pending_.size(), kEventRoadLimits.rowsPerCommit));
  std::vector<std::shared_ptr<PendingRow>> batch(pending_.begin(), end);
  pending_.erase(pending_.begin(), end);
  std::size_t waiters = 0;
  for (const auto& row : batch) {
    if (!row->waiter) continue;
    row->taken.store(true, std::memory_order_relaxed);
    ++waiters;
  }
  pendingWaiters_ -= waiters;
  lock.unlock();
  const auto start = std::chrono::steady_clock::now();
  writeBatch(batch);
  const auto took = std::chrono::steady_clock::now() - start;
  lock.lock();
  lastCommit_ = took;
  callers_ = std::min(waiters + pendingWaiters_, kEventRoadLimits.rowsPerCommit);
  writerActive_.store(false, std::memory_order_release);
  if (!pending_.empty() && pendingWaiters_ == 0) scheduleQueuedWriter();
  // The waiters are woken once the lock is free: those whose rows were written go on without it,
  // the others look at the state again once they hold it. The written rows (and the events that
  // no one else holds) are freed without the lock too, so that adds go on meanwhile. A long batch
  // is freed on a global queue, off the writer that every event passes through.
  lock.unlock();
  if (waiters > 0) {
    for (const auto& row : batch) {
      if (row->waiter) row->finished.store(true, std::memory_order_release);
    }
  }
  writesDone_.advance();
  if (batch.size() >= kReleasedElsewhereFrom) {
    platform::DispatchQueue::global()->async([rows = std::move(batch)] {});
  } else {
    batch.clear();
  }
  lock.lock();
}

SQLiteStatement* EventStoreWriter::keptInsert(bool described) {
  if (!insert_ || insertDescribed_ != described) {
    auto statement = std::make_unique<SQLiteStatement>();
    if (statement->prepare(connection_.handle(), described ? kInsertDescribed : kInsert) !=
        SQLITE_OK) {
      return nullptr;
    }
    insert_ = std::move(statement);
    insertDescribed_ = described;
  }
  return insert_.get();
}

int EventStoreWriter::runKept(std::unique_ptr<SQLiteStatement>& statement, const char* sql) {
  if (!statement) {
    auto compiled = std::make_unique<SQLiteStatement>();
    if (const int code = compiled->prepare(connection_.handle(), sql); code != SQLITE_OK)
      return code;
    statement = std::move(compiled);
  }
  const int code = statement->step();
  statement->reset();
  return code;
}

void EventStoreWriter::finalizeStatements() {
  insert_.reset();
  begin_.reset();
  commit_.reset();
}

namespace {

// The rows a writer or its helper converts at a time, and the shortest batch worth a helper (one
// that wakes a thread for a few rows costs more than it saves).
constexpr std::size_t kConvertChunk = 64;
constexpr std::size_t kHelpedFrom = 4 * kConvertChunk;

// What the writer and its helper share while they convert one batch. The helper reaches the batch
// only through a chunk it took: one that comes up after the writer took the last chunk finds
// nothing left and never touches the (by then gone) batch.
struct ConversionShare {
  std::size_t size = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<int> helpers{0};
  std::mutex lock;
  std::condition_variable done;
};

}  // namespace

void EventStoreWriter::convertRows(std::vector<std::shared_ptr<PendingRow>>& batch,
                                   std::vector<std::uint8_t>& unwritable) {
  const auto convertChunk = [&batch, &unwritable](std::size_t from) {
    const std::size_t to = std::min(batch.size(), from + kConvertChunk);
    for (std::size_t i = from; i < to; ++i) {
      PendingRow& row = *batch[i];
      if (!row.source) continue;
      // A conversion that throws (out of memory) fails its row alone, on either thread: the
      // helper's queue would swallow the exception and leave the row without its text.
      std::optional<std::string> failure;
      try {
        failure = convert(*row.source, row.json, row.traits);
      } catch (const std::exception& e) {
        failure = std::string("Could not convert event data to json format: ") + e.what();
      }
      if (failure) {
        row.error = std::move(*failure);
        unwritable[i] = 1;
      }
    }
  };
  if (batch.size() < kHelpedFrom) {
    for (std::size_t from = 0; from < batch.size(); from += kConvertChunk) convertChunk(from);
    return;
  }
  // A long batch is converted by the writer and one helper on a global queue, chunk by chunk;
  // the writer goes on as soon as every chunk is converted, whether or not the helper came.
  auto share = std::make_shared<ConversionShare>();
  share->size = batch.size();
  platform::DispatchQueue::global()->async([share, work = &convertChunk] {
    share->helpers.fetch_add(1);
    struct Leave {
      ConversionShare& share;
      ~Leave() {
        if (share.helpers.fetch_sub(1) == 1) {
          std::lock_guard guard(share.lock);
          share.done.notify_all();
        }
      }
    } leave{*share};
    for (std::size_t from; (from = share->next.fetch_add(kConvertChunk)) < share->size;) {
      (*work)(from);
    }
  });
  // Also when a conversion throws: the batch outlives every chunk the helper took.
  struct AwaitHelper {
    ConversionShare& share;
    ~AwaitHelper() {
      share.next.store(share.size);
      std::unique_lock guard(share.lock);
      share.done.wait(guard, [this] { return share.helpers.load() == 0; });
    }
  } awaitHelper{*share};
  for (std::size_t from; (from = share->next.fetch_add(kConvertChunk)) < share->size;) {
    convertChunk(from);
  }
}

void EventStoreWriter::writeBatch(std::vector<std::shared_ptr<PendingRow>>& batch) {
  // Rows whose event cannot be written fail alone, as if they had never been queued.
  std::vector<std::uint8_t> unwritable(batch.size(), 0);
  convertRows(batch, unwritable);
  const auto failRows = [&](std::size_t from, std::size_t to, const std::string& error) {
    for (std::size_t i = from; i < to; ++i) {
      if (unwritable[i]) continue;
      batch[i]->rowId.reset();
      batch[i]->error = error;
    }
  };
  logCopy_.waitForLogCopy();
  {
    // One transaction per part: a part ends early, after any row, when a sent batch's delete or
    // a send pass waits for the connection, so that the send side never waits for a whole batch.
    // The statements are kept between commits (closeDatabase finalizes them before it closes the
    // connection); without a connection the rest of the batch fails as written.
    std::unique_lock guard = connection_.lockForTheWriter();
    std::size_t next = 0;
    while (next < batch.size()) {
      sqlite3* const db = connection_.handle();
      if (db == nullptr) {
        failRows(next, batch.size(), connection_.noDatabaseMessage());
        break;
      }
      const bool described = connection_.passReady();
      SQLiteStatement* insert = keptInsert(described);
      if (insert == nullptr) {
        failRows(next, batch.size(),
                 "Could not prepare SQL statement due to " + connection_.databaseErrorMessage(db));
        break;
      }
      const std::size_t partStart = next;
      const bool inTransaction = batch.size() - next > 1 && runKept(begin_, "BEGIN") == SQLITE_DONE;
      for (; next < batch.size(); ++next) {
        if (inTransaction && next > partStart &&
            connection_.sendSideWaiting(std::memory_order_relaxed)) {
          break;
        }
        if (unwritable[next]) continue;
        // Every parameter is bound anew for each row.
        const auto& row = batch[next];
        insert->bindDouble(1, row->timestamp);
        insert->bindCString(2, row->url().c_str());
        insert->bindCString(3, row->application().c_str());
        insert->bindInt(4, row->dispatchType);
        insert->bindText(5, row->json);
        if (described) {
          const StoredEventTraits& traits = row->traits;
          insert->bindInt64(6, static_cast<std::int64_t>(row->json.size()));
          insert->bindInt64(7, traits.startTime);
          insert->bindInt(
              8, (traits.enriched ? 0 : kUnenriched) | (traits.rewritten ? kRewritten : 0));
        }
        if (insert->step() == SQLITE_DONE) {
          row->rowId = sqlite3_last_insert_rowid(db);
        } else {
          row->error =
              "Failed to execute write statement due to " + connection_.databaseErrorMessage(db);
        }
        insert->reset();
      }
      // The texts were bound without a copy: the statement lets go of them before the rows do.
      insert->clearBindings();
      if (inTransaction && runKept(commit_, "COMMIT") != SQLITE_DONE) {
        failRows(
            partStart, next,
            "Failed to execute write statement due to " + connection_.databaseErrorMessage(db));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      if (next < batch.size()) {
        // A short wait for the waiters to take the connection (a mutex is not handed over in
        // order); a waiter held up elsewhere is not waited for longer.
        guard.unlock();
        constexpr int kSpins = 256;
        for (int i = 0; i < kSpins && connection_.sendSideWaiting(std::memory_order_acquire); ++i) {
          platform::spinWaitStep(i, kSpins);
        }
        guard = connection_.lockForTheWriter();
      }
    }
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    PendingRow& row = *batch[i];
    if (!row.source) continue;
    if (row.rowId) row.source->setId(row.rowId);
    if (row.completion) row.completion(row.rowId ? nullptr : &row.error);
  }
}

}  // namespace qvx
