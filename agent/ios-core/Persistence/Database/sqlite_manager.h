#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/ios-core/Events/beacon_event.h"
#include "agent/ios-core/Enrichment/event_builder.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/event_count.h"
#include "platform/dispatch/spin_wait.h"
#include "platform/foundation/values/date.h"

struct sqlite3;

namespace qvx {

class LoggerProtocol;
class SQLiteStatement;
class TimelineProtocol;

// Every failure of the database layer: the text says what went wrong.
class SQLiteManagerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the event database lives in a file or in memory.
enum class FilePersistenceMode { disk, memory };

// The bytes as lower-case hexadecimal text, two digits per byte.
std::string hexString(const platform::Bytes& bytes);
std::string hexString(std::string_view bytes);

// "<SQLite message> - Extended Code: <code>"; nothing without a handle.
std::optional<std::string> getDatabaseErrorMessage(sqlite3* db);

// The size of the event database file and its limit.
class DatabaseFileManager {
 public:
  virtual ~DatabaseFileManager() = default;
  // The size of the database on disk (the file and its write-ahead log); 0 when it cannot be read.
  virtual std::int64_t currentFileSizeInBytes() const = 0;
  virtual std::int64_t maxFileSizeInBytes() const = 0;
};

// Where the event database lies, and the removal of the files of every version.
class SQLiteDatabaseFileManager final : public DatabaseFileManager {
 public:
  static constexpr std::int64_t kMaxFileSizeInBytes = 209715200;

  SQLiteDatabaseFileManager(std::string databasePrefix, std::string agentVersion,
                            std::optional<std::string> customBaseDirectory = std::nullopt);

  // The base directory without a trailing "/", then "/", the prefix, the version, ".sqlite".
  std::string currentDatabasePath() const;
  bool databaseFileExists() const;
  std::int64_t currentFileSizeInBytes() const override;
  std::int64_t maxFileSizeInBytes() const override { return kMaxFileSizeInBytes; }
  // The first `length` bytes of the file; nothing (with the error text) when it cannot be read.
  std::optional<platform::Bytes> leadingBytes(std::size_t length, std::string* error) const;
  // Deletes every entry of the base directory whose name begins with the prefix, through no
  // symbolic link (a linked base directory cannot be listed; a link among the entries goes
  // itself); throws the first failure (listing or deletion).
  void cleanDatabaseFiles() const;
  const std::string& databasePrefix() const { return databasePrefix_; }

 private:
  std::string baseDirectory() const;

  std::string databasePrefix_;
  std::string agentVersion_;
  std::optional<std::string> customBaseDirectory_;
};

// One send pass's view of the stored events: the rows stored when it began, read a page at a time
// in the order the pass sends them (dispatch type highest first, then as stored). Each row keeps,
// beside the columns of its event, the length of its text and the traits the pass filters by, so
// that outdated and unenriched events are found by index and a body is filled without parsing
// the texts it carries.
class EventSendPass final : public PayloadRows {
 public:
  // The outdated events (by StoredEventTraits::startTime below `oldestKeptStartTime`), read whole.
  std::vector<BeaconEvent> outdatedEvents(std::int64_t oldestKeptStartTime);
  // Deletes them in one statement and gives their space back.
  void removeOutdated(std::int64_t oldestKeptStartTime);
  // The events without the mark of the enrichment pipeline, read whole.
  std::vector<BeaconEvent> unenrichedEvents();
  // Every event of the pass, read whole (for the lines of a body that cannot be built).
  std::vector<BeaconEvent> allEvents() override;

  std::optional<DispatchType> beaconType() override;
  std::vector<Row> next(std::int64_t spaceLeft, std::int64_t maxEventSize) override;

 private:
  friend class SQLiteManager;
  EventSendPass(class SQLiteManager& manager, std::int64_t lastId)
      : manager_(manager), lastId_(lastId) {}

  class SQLiteManager& manager_;
  std::int64_t lastId_;
  std::optional<DispatchType> beaconType_;
  bool started_ = false;
  int afterCode_ = 0;
  std::int64_t afterId_ = 0;
};

// The one connection to the event database and every statement run on it.
//
// `openLock` serialises opening; `dbLock` every use of the connection (the handle and the open
// flag are written under both, `openLock` first). Events are written by group commit: each add
// queues its row, and whoever drains the queue writes every row waiting in one transaction; an
// add completes only when its transaction has committed.
//
// The store comes in three parts around its connection (sqlite_manager.cpp: opening, checking
// and replacing the file, its layout, closing):
// - the writer, sqlite_event_writer.cpp: adds and the group commit;
// - the send pass's reader, sqlite_send_pass.cpp: the read-only connection, reads of every
//   event, send passes, and the deletes of sent batches that reads leave out until they commit;
// - the file upkeep, sqlite_file_upkeep.cpp: the copy of the write-ahead log into the file, the
//   size monitor's deletes, expiry and the other clean-ups, and giving freed space back.
//
// The file: "QVEvents_<agent version>.sqlite" in the app's tmp folder. An existing file is checked
// (PRAGMA integrity_check, the Events table); an unusable one is logged with its first
// kSampledBytes bytes in hexadecimal and every "QVEvents_" file is deleted before a new one is
// made. The file uses the write-ahead log with synchronous=NORMAL: a commit appends to the log
// without waiting for the disk, so a committed event survives the app's end and a power cut may
// cost the last commits, never the file. A new file gets pages of 16 KiB and incremental auto
// vacuum (kFileLayout); a file of an earlier build is converted once when the store starts, and
// when another connection holds it the conversion fails without changing it and is tried again at
// the next start (the store works on either layout). A delete of a sent batch gives space back
// only when it leaves the table empty: while a backlog drains, new events take up the freed pages,
// and a store that never empties keeps its free pages until the size monitor finds the file over
// its limit. The group commit writes at most kRowsPerCommit rows per transaction, so the send
// pass's reads and deletes get the connection between them.
class SQLiteManager {
 public:
  // Reports the outcome of one add: the row id, or the failure's text.
  using StoreCompletion =
      std::function<void(std::optional<std::int64_t> rowId, const std::string& error)>;

  SQLiteManager(FilePersistenceMode mode, SQLiteDatabaseFileManager fileManager,
                std::shared_ptr<LoggerProtocol> logger, std::shared_ptr<TimelineProtocol> timeline);
  ~SQLiteManager();
  SQLiteManager(const SQLiteManager&) = delete;
  SQLiteManager& operator=(const SQLiteManager&) = delete;

  // Opens the database, checks an existing file and replaces it when it is unusable. Never
  // throws: failures are logged and leave the manager without a connection.
  void start();
  // Closes the connection once the deletes of sent batches are done; throws when SQLite refused
  // (the connection is forgotten all the same).
  void stop();

  // Writes the event and sets its id; throws on failure (the id then stays as it was).
  void store(BeaconEvent& event);
  // Returns at once; the completion runs (on the writing thread) once the row is committed or has
  // failed. The row id is set on the event before the completion runs.
  void store(std::shared_ptr<BeaconEvent> event, std::function<void(const std::string* error)> completion);

  std::vector<BeaconEvent> getAllEvents(bool sortedByPriority);
  void removeAllWhere(const std::string& beaconUrl);
  void removeAllWhereNot(const std::string& beaconUrl);
  void removeAllWhereNotApplicationId(const std::string& applicationId);
  void remove(const std::vector<BeaconEvent>& events);
  // Deletes a sent batch on a queue of its own and returns at once. Until the delete has
  // committed, every read of the store (send passes and reads of every event) leaves the batch
  // out, so a send chain goes on to the next batch while the delete runs. If the delete fails,
  // the batch shows again (and is sent again by a later pass). The completion runs on that queue,
  // after the batch shows or is gone for good, with the failure's text or nothing.
  void removeSent(const std::vector<BeaconEvent>& events,
                  std::function<void(const std::string* error)> completion);
  // False for a row of a sent batch whose delete has not committed yet (see removeSent).
  bool isUnsent(std::int64_t id);
  // The queue of removeSent's deletes; `stop()` waits for it.
  platform::DispatchQueue& removeQueue() { return *removeQueue_; }
  // The queue that copies the write-ahead log into the file once it passes 16 MiB.
  platform::DispatchQueue& checkpointQueue() { return *checkpointQueue_; }
  // Answers how many events were deleted.
  std::int64_t removeOldest(std::int64_t count);
  // The one oldest event.
  void removeOldest();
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

  // Begins a send pass over the rows stored now; warns of rows that cannot be read, as a read of
  // every event does. Nothing without a connection or before the table is prepared.
  std::unique_ptr<EventSendPass> beginSendPass();

  bool isConnectionOpen() const;
  const SQLiteDatabaseFileManager& fileManager() const { return fileManager_; }
  // "No database: Connection open: <true|false>".
  std::string noDatabaseMessage() const;

 private:
  friend class EventSendPass;
  struct PendingRow;
  using Statement = SQLiteStatement;

  // Adds the columns and indexes of the send pass (and converts the file's layout)
  // when the file predates them; describes rows that lack them.
  void prepareEventsTable();
  std::string convertFileLayout();
  // clearDatabaseDiskSpace for the deletes of sent batches (see there).
  void giveSpaceBack();
  // Compiles the statement; throws "Could not prepare SQL statement due to ..." when it fails.
  void prepare(sqlite3* db, const std::string& sql, Statement& statement) const;
  void describeRows(sqlite3* db);
  // Rows read whole, by a statement over the six columns of an event first.
  std::vector<BeaconEvent> readEvents(const std::string& sql,
                                      const std::function<void(Statement&)>& bind);
  // Rows of a body with their stored dispatch type codes.
  std::vector<std::pair<int, PayloadRows::Row>> readRows(
      const std::string& sql, const std::function<void(Statement&)>& bind);

  void createAndOpen();
  bool shouldCreateDatabase();
  void createDatabase();
  bool openDatabase();
  void closeDatabase();
  void createTableOnOpenDB(sqlite3* db);
  void useWriteAheadLog();
  void setCurrentDatabaseVersion(int version, sqlite3* db);
  bool checkValidityAndEnsureTableExists(sqlite3* db);
  bool ensureEventsTableExists(sqlite3* db);
  std::optional<std::string> databaseFileContent();
  std::string contentSample();
  std::string databaseErrorMessage(sqlite3* db) const;
  // The message of a read whose step failed before the last row.
  std::string readFailure(sqlite3* db) const;
  std::string currentPath() const;

  // The integer that a one-row statement (a PRAGMA, a count) answers; throws when it cannot be
  // read. Run under dbLock.
  std::int64_t integerValue(const char* sql);
  std::int64_t integerValue(sqlite3* db, const char* sql);
  // Whether the shortest stored text and its separating comma fit in `spaceLeft` bytes.
  bool shortestTextFits(std::int64_t spaceLeft);
  // Deletes the rows in one transaction, then gives their space back when the table is empty.
  void removeIds(const std::vector<std::int64_t>& ids);
  // The delete of removeIds, run under dbLock; answers the rows deleted.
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
    explicit UpkeepScope(SQLiteManager& manager) : manager(manager) { ++manager.upkeepRunning_; }
    ~UpkeepScope() { --manager.upkeepRunning_; }
    UpkeepScope(const UpkeepScope&) = delete;
    UpkeepScope& operator=(const UpkeepScope&) = delete;
    SQLiteManager& manager;
  };
  // Empties the log the writer left, so that the upkeep starts from the store's own size.
  void emptyLogForUpkeep();
  // The log's pages at which it is copied while the upkeep works.
  static int upkeepLogPages();
  std::int64_t deleteInSlices(const std::vector<SizedRow>& rows);
  // Run under dbLock; throw the upkeep's failure.
  void runUpkeep(const std::string& sql);
  void emptyLogOrThrow();
  // The rows one slice of the upkeep deletes, and the pages one slice of a vacuum moves, take
  // about this much of the file: the most the upkeep adds to the files on disk.
  static constexpr std::int64_t kSliceBytes = 512 << 10;
  // A step of deleteInSlices or releaseFreeSpace (a slice's delete, a vacuum) writes about this
  // much into the log, where it lies beside a writer's turn until the next step copies it.
  static constexpr std::int64_t kStepBytes = kSliceBytes / 2;
  // Runs one bound DELETE under dbLock; answers the rows deleted.
  std::int64_t runDelete(const std::string& sql, const std::function<void(Statement&)>& bind);
  void writeWaitingRows(std::unique_lock<std::mutex>& lock);
  void scheduleQueuedWriter();
  void writeBatch(std::vector<std::shared_ptr<PendingRow>>& batch);
  // Makes the text and traits of the rows that have none yet, marking those whose event cannot be
  // written.
  static void convertRows(std::vector<std::shared_ptr<PendingRow>>& batch,
                          std::vector<std::uint8_t>& unwritable);
  // The writer's statements on the store's own connection (its insert, BEGIN and COMMIT) and the
  // delete of a full chunk of sent ids, compiled once and kept between uses under dbLock_;
  // finalized before the connection closes. `insertDescribed_`: the kept insert fills the send
  // pass's columns.
  std::unique_ptr<SQLiteStatement> insert_;
  std::unique_ptr<SQLiteStatement> begin_;
  std::unique_ptr<SQLiteStatement> commit_;
  std::unique_ptr<SQLiteStatement> deleteChunk_;
  bool insertDescribed_ = false;
  // The kept insert for the table as it is now, compiled if need be; null (with the connection's
  // message set) when the insert cannot be compiled.
  SQLiteStatement* keptInsert(bool described);
  // Runs a kept statement without rows (compiled from `sql` at its first use); SQLite's code.
  int runKept(std::unique_ptr<SQLiteStatement>& statement, const char* sql);
  void finalizeWriterStatements();
  // The row of an add; its text, traits and the event's texts only when `convertNow` (throws
  // when the event cannot be written), else the writer makes them from the event the row keeps.
  std::shared_ptr<PendingRow> makeRow(const BeaconEvent& event, bool convertNow);

  FilePersistenceMode mode_;
  SQLiteDatabaseFileManager fileManager_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<TimelineProtocol> timeline_;

  sqlite3* db_ = nullptr;
  bool isConnectionOpen_ = false;
  // The table has the columns and indexes of the send pass (written under dbLock).
  std::atomic<bool> passReady_{false};
  std::mutex openLock_;
  mutable std::mutex dbLock_;
  // Threads of the send side waiting for `dbLock_`; the writer ends its transaction for them.
  std::atomic<int> waitingForConnection_{0};
  // `dbLock_`, taken before the writer's next row: it commits what it wrote and lets go.
  std::unique_lock<std::mutex> lockBeforeTheWriter();
  // The writer's threads waiting for `dbLock_`: the upkeep lets them go first between its slices
  // (letWritersIn), waiting on `handedOver_` while `upkeepWaiting_` until the writer has taken
  // the connection once more (`writerTurns_` counts the times it took it).
  std::atomic<int> writersWaiting_{0};
  std::atomic<std::uint64_t> writerTurns_{0};
  std::atomic<bool> upkeepWaiting_{false};
  std::mutex handOverLock_;
  std::condition_variable handedOver_;
  static constexpr std::chrono::milliseconds kHandOverWait{50};
  // dbLock_ taken by the writer.
  std::unique_lock<std::mutex> lockForTheWriter();
  // `turn`: writerTurns_ read while the upkeep still held the connection.
  void letWritersIn(std::uint64_t turn);

  // A second, read-only connection for the send pass's reads, so that they do not wait for the
  // writer's transactions (the write-ahead log lets readers go on beside a writer). Opened only
  // for a file in that mode; guarded by `readerLock_`, which is never taken while `dbLock_` is
  // held.
  sqlite3* reader_ = nullptr;
  mutable std::mutex readerLock_;
  void openReader();
  void closeReader();
  // The connection for a read, locked: the reader, else the store's own one (`db` is null when
  // there is none).
  struct ReadLease {
    std::unique_lock<std::mutex> readerGuard;
    std::unique_lock<std::mutex> guard;
    sqlite3* db = nullptr;
  };
  ReadLease readConnection();
  // Statements compiled on the reader, kept for the next read of the same text until the reader
  // closes; guarded by `readerLock_`. The send pass reads a page at a time with a few texts.
  std::map<std::string, std::unique_ptr<SQLiteStatement>, std::less<>> readerStatements_;
  // The statement of `sql` for a read on `lease`: the reader's kept one, else one compiled into
  // `local`. The caller resets it when done (ResetAfterUse).
  SQLiteStatement& readStatement(const ReadLease& lease, const std::string& sql,
                                 std::optional<SQLiteStatement>& local);

  // The log is copied into the file on a queue of its own, through a connection of its own, so
  // that the writer converts its next rows while the disk catches up. A commit that leaves the
  // log at `kLogPagesBeforeCopy` pages or more asks for a copy; the writer waits for an asked
  // copy before its next transaction, so the log starts over instead of growing. Opened with
  // the reader; without it the store's own connection copies after such a commit.
  // `checkpointLock_` guards the connection; it is taken after `dbLock_` and `readerLock_`,
  // never before them. A commit writes about six pages (the table's, its four indexes' and the
  // id counter's), whatever its rows, and every copy waits for the disk twice and the log's
  // header once more when it starts over: the larger the log, the fewer of those waits per row
  // (a log of 4 MiB held four threads' adds to about two thirds of this one's rate).
  static constexpr int kLogPagesBeforeCopy = 1024;  // 16 MiB of 16 KiB pages
  // With the reader and the log's copier open, the store's connections share the file's locks:
  // the first of them to look at a new log rebuilds its index under a lock of its own, and the
  // others meeting that lock wait for it this long instead of failing their write or read.
  static constexpr int kBusyWaitMilliseconds = 2000;
  sqlite3* checkpointer_ = nullptr;
  bool checkpointerSynchronous_ = false;
  std::mutex checkpointLock_;
  std::condition_variable checkpointDone_;
  std::atomic<bool> checkpointAsked_{false};  // cleared under `checkpointLock_`
  // The pages in the log after the store's last commit; 0 once the log is emptied.
  std::atomic<int> logPages_{0};
  std::shared_ptr<platform::DispatchQueue> checkpointQueue_;
  static int logCommitted(void* manager, sqlite3* db, const char* name, int pages);
  void copyLogIntoFile();
  // Between two copies the log is synced every kLogPagesPerEarlySync pages (512 KiB) on the same
  // queue (syncLogEarly), so that a copy waits for little of the disk (~3 ms instead of ~28 ms
  // for a full log; bench/README.md has the figures).
  static constexpr int kLogPagesPerEarlySync = 32;
  std::atomic<int> logPagesSynced_{0};  // the log's pages at the last sync asked for
  std::atomic<bool> earlySyncAsked_{false};
  void syncLogEarly();
  void waitForLogCopy();
  void openCheckpointer();
  bool emptyLog();
  void closeCheckpointer();

  // The ids of sent batches whose delete has not committed yet, each batch's sorted: the SQL
  // function "unsent(id)", known to both connections, is false for them. A batch leaves the list
  // under `readerLock_` (and after the commit), so that no read that began before the commit runs
  // without it.
  std::mutex sendingLock_;
  std::list<std::vector<std::int64_t>> sending_;
  std::atomic<bool> anySending_{false};
  void addUnsentFunction(sqlite3* db);
  std::shared_ptr<platform::DispatchQueue> removeQueue_;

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
