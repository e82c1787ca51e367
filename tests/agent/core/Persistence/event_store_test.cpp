#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source.h"
#include "agent/ios-core/Persistence/Database/sqlite_manager.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "tests/agent/core/Persistence/inactive_size_monitor.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

class StoreTimeline final : public TimelineProtocol {
 public:
  explicit StoreTimeline(double seconds) : seconds_(seconds) {}
  platform::Date agentTime() const override { return platform::Date(seconds_); }

 private:
  double seconds_;
};

BeaconEvent makeEvent(std::optional<double> createdAt, DispatchType type = DispatchType::normal,
                      std::string url = "https://h/b", std::string app = "app",
                      ValueDict attributes = {{"event.kind", Value("RUM_EVENT")}}) {
  return BeaconEvent(std::nullopt,
                     createdAt ? std::optional<platform::Date>(platform::Date(*createdAt))
                               : std::nullopt,
                     std::move(url), std::move(app), type, std::move(attributes));
}

// An event store on a real SQLite file in the app's tmp folder, with a recording logger.
class EventStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::AppSandbox::setUpFresh("StoreApp"); }

  std::string tmp() const { return platform::AppSandbox::homeDirectory() + "/tmp"; }
  std::string path() const { return tmp() + "/QVEvents_1.2.3.4.sqlite"; }

  std::shared_ptr<EventsDataSource> makeStore(FilePersistenceMode mode = FilePersistenceMode::disk) {
    manager_ =
        std::make_shared<SQLiteManager>(mode, SQLiteDatabaseFileManager("QVEvents_", "1.2.3.4"),
                                        logger_, std::make_shared<StoreTimeline>(1700000000.5));
    return std::make_shared<EventsDataSource>(
        manager_, std::make_shared<InactiveDatabaseFileSizeMonitor>(), true, logger_);
  }

  // Runs SQL on the file with a connection of its own; answers the first column of each row.
  std::vector<std::string> query(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    std::vector<std::string> rows;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int, char** values, char**) {
          static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "NULL");
          return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    return rows;
  }

  bool logged(const std::string& prefix) const {
    for (const auto& line : logger_->lines()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<SQLiteManager> manager_;
};

// Whether the thread `tid` of this process is asleep in a timed wait (a busy wait's pause).
bool asleepInATimedWait(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
  return in && (number == SYS_clock_nanosleep
#ifdef SYS_nanosleep
                || number == SYS_nanosleep
#endif
               );
}

constexpr const char* kCreate =
    "CREATE TABLE Events\n(id INTEGER PRIMARY KEY AUTOINCREMENT,\ntimestamp REAL,\n"
    "beaconUrl TEXT,\napplicationId TEXT,\ndispatchType Int,\nevent TEXT )";

TEST_F(EventStoreTest, AFirstStartRemovesEveryVersionsFilesAndCreatesTheTable) {
  for (const char* name : {"QVEvents_old.sqlite", "QVEvents_x-journal", "other.sqlite"}) {
    std::ofstream(tmp() + "/" + name) << "x";
  }
  makeStore()->start();
  const auto names = *platform::FileManager::defaultManager()->contentsOfDirectoryAtPath(tmp());
  EXPECT_EQ(names, (std::vector<std::string>{"QVEvents_1.2.3.4.sqlite", "other.sqlite"}));
  // The table as created, with the columns the send pass reads added.
  EXPECT_EQ(query("SELECT sql FROM sqlite_master WHERE name='Events'"),
            std::vector<std::string>{std::string(kCreate).substr(0, std::string(kCreate).size() - 1) +
                                     ", textLength INTEGER, startTime INTEGER, flags INTEGER)"});
  EXPECT_EQ(query("PRAGMA user_version"), std::vector<std::string>{"1"});
  EXPECT_EQ(query("PRAGMA auto_vacuum"), std::vector<std::string>{"2"});
}

TEST_F(EventStoreTest, ADamagedFileIsSampledAndReplaced) {
  std::ofstream(path()) << std::string(200, 'A');
  makeStore()->start();
  std::string hex;  // the first 25 bytes
  for (int i = 0; i < 25; ++i) hex += "41";
  EXPECT_TRUE(logged("warning: Could not prepare SQL statement due to file is not a database - "
                     "Extended Code: 26 - content: " + hex))
      << ::testing::PrintToString(logger_->lines());
  EXPECT_TRUE(logger_->contains("severe: File content: " + hex));
  EXPECT_EQ(query("PRAGMA user_version"), std::vector<std::string>{"1"});
}

TEST_F(EventStoreTest, ExistingFilesAreKept) {
  // An empty file gets the table; a file with rows keeps them and its own version.
  std::ofstream(path()).close();
  makeStore()->start();
  EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE name='Events'"),
            std::vector<std::string>{"1"});
  manager_->stop();
  query(std::string("DROP TABLE Events; ") + kCreate +
        "; INSERT INTO Events VALUES (1, 5.0, 'u', 'a', 0, '{}'); PRAGMA user_version = 7;");
  makeStore()->start();
  EXPECT_EQ(query("SELECT id FROM Events"), std::vector<std::string>{"1"});
  EXPECT_EQ(query("PRAGMA user_version"), std::vector<std::string>{"7"});
}

TEST_F(EventStoreTest, AFileOfAnEarlierBuildIsUpgradedOnceAndItsRowsSent) {
  // A file made without the columns of the send pass and without incremental vacuum, holding
  // events of which one was written in another form and one has a missing column.
  query(std::string("PRAGMA auto_vacuum = NONE; PRAGMA page_size = 4096; ") + kCreate + ";");
  const std::string big(3000, 'x');
  std::string rows = "INSERT INTO Events (timestamp, beaconUrl, applicationId, dispatchType, event) "
                     "VALUES (1, 'u', 'a', 1, '{ \"b\" : 1, \"a\" : \"\\u00e9\" }'), "
                     "(2, 'u', 'a', 0, NULL)";
  for (int i = 0; i < 300; ++i) {
    rows += ", (3, 'u', 'a', 0, '{\"i\":" + std::to_string(i) + ",\"p\":\"" + big + "\"}')";
  }
  query(rows);
  ASSERT_EQ(query("PRAGMA auto_vacuum"), std::vector<std::string>{"0"});
  auto store = makeStore();
  store->start();
  EXPECT_EQ(query("PRAGMA auto_vacuum"), std::vector<std::string>{"2"});
  EXPECT_EQ(query("PRAGMA page_size"), std::vector<std::string>{"16384"});
  EXPECT_EQ(query("SELECT count(*) FROM Events WHERE flags IS NULL"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(store->getAll().size(), 301u);

  // The pass reads them in its order; the text in another form is given its attributes, to be
  // written anew, the others go as stored.
  auto pass = manager_->beginSendPass();
  ASSERT_TRUE(pass);
  EXPECT_TRUE(logger_->contains("warning: Skipping read of event due to missing data"));
  EXPECT_EQ(pass->beaconType(), DispatchType::priority);
  const auto first = pass->next(1 << 20, 1 << 20);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].rewritten);
  EXPECT_EQ(first[0].event.attributes().at("a"), Value("\u00e9"));
  EXPECT_TRUE(pass->next(1 << 20, 1 << 20).empty());
  BeaconEvent priority = first[0].event;
  EXPECT_TRUE(store->remove(std::vector<BeaconEvent>{priority}));
  auto normal = manager_->beginSendPass();
  EXPECT_EQ(normal->beaconType(), DispatchType::normal);
  const auto rowsRead = normal->next(1 << 20, 1 << 20);
  ASSERT_FALSE(rowsRead.empty());
  EXPECT_FALSE(rowsRead[0].rewritten);
  EXPECT_EQ(rowsRead[0].text, "{\"i\":0,\"p\":\"" + big + "\"}");

  // Deleting gives the space back.
  const auto size = [&] {
    return platform::FileManager::defaultManager()->attributesOfItemAtPath(path())->size;
  };
  const auto full = size();
  store->removeAll();
  EXPECT_LT(size() * 8, full);
}

TEST_F(EventStoreTest, AFileOfTheLastLayoutIsConvertedWhenNothingElseHoldsIt) {
  // The last build's files: the write-ahead log, incremental vacuum, 4 KiB pages.
  query(std::string("PRAGMA page_size = 4096; PRAGMA auto_vacuum = INCREMENTAL; ") + kCreate +
        "; PRAGMA journal_mode = WAL; INSERT INTO Events (timestamp, beaconUrl, applicationId, "
        "dispatchType, event) VALUES (1, 'u', 'a', 0, '{\"n\":1}');");
  // Another connection in a read keeps the file in its mode: the store works on unconverted.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &reader), SQLITE_OK);
  sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM Events;", nullptr, nullptr, nullptr);
  auto store = makeStore();
  store->start();
  EXPECT_TRUE(logger_->contains("warning: Could not convert the events file due to PRAGMA "
                                "journal_mode = DELETE: database is locked - Extended Code: 5, "
                                "db file exists: true"));
  BeaconEvent added = makeEvent(2);
  store->add(added);
  EXPECT_EQ(store->getAll().size(), 2u);
  EXPECT_EQ(query("PRAGMA page_size"), std::vector<std::string>{"4096"});
  manager_->stop();
  sqlite3_close(reader);
  // The next start converts it and keeps its rows and its mode.
  store = makeStore();
  store->start();
  EXPECT_EQ(query("PRAGMA page_size"), std::vector<std::string>{"16384"});
  EXPECT_EQ(query("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(query("SELECT count(*) FROM Events"), std::vector<std::string>{"2"});
  EXPECT_EQ(query("SELECT event FROM Events WHERE id = 1"), std::vector<std::string>{"{\"n\":1}"});
}

TEST_F(EventStoreTest, TheSendPassReadsWhatWasCommittedAndAStopClosesItsReader) {
  auto store = makeStore();
  store->start();
  std::vector<BeaconEvent> events;
  for (int i = 0; i < 3; ++i) {
    events.push_back(makeEvent(i));
    store->add(events.back());
  }
  // Another connection's open write neither holds the pass up nor shows in it.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "BEGIN IMMEDIATE; INSERT INTO Events (timestamp, beaconUrl, applicationId, "
                         "dispatchType, event, textLength, flags) VALUES (9, 'u', 'a', 0, '{}', 2, 0)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto pass = manager_->beginSendPass();
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->next(1 << 20, 1 << 20).size(), 3u);
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  // A delete shows in the next pass's reads at once.
  ASSERT_TRUE(store->remove(std::vector<BeaconEvent>{events[0], events[2]}));
  pass = manager_->beginSendPass();
  const auto rest = pass->next(1 << 20, 1 << 20);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].event.id(), events[1].id());
  // The log goes with the last connection: none is left open.
  store->stop();
  EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(path() + "-wal"));
}

// Past 16 MiB the log is copied into the file on a queue of the store's own, not by the writer's
// commit; the writer waits for that copy before its next rows, so the log starts over.
TEST_F(EventStoreTest, TheLogIsCopiedIntoTheFileBesideTheWriterAndStartsOver) {
  auto store = makeStore();
  store->start();
  const auto sizeOf = [](const std::string& file) -> std::int64_t {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_size : 0;
  };
  constexpr std::int64_t kFrameBytes = 16384 + 24;
  constexpr std::int64_t kLogBytes = 32 + 1024 * kFrameBytes;  // header and 1024 pages
  constexpr std::int64_t kRowBytes = 60000;
  int added = 0;
  const auto addOne = [&] {
    auto event = makeEvent(++added, DispatchType::normal, "https://h/b", "app",
                           {{"payload", Value(std::string(kRowBytes, 'x'))}});
    store->add(event);
  };

  std::promise<void> gate;
  manager_->checkpointQueue().async([future = gate.get_future().share()] { future.wait(); });
  while (sizeOf(path() + "-wal") < kLogBytes) addOne();
  // The copy waits behind the gate: the rows are in the log only.
  EXPECT_LT(sizeOf(path()), 1 << 20);
  // The next add waits for the copy, which brings the rows into the file.
  std::thread next(addOne);
  gate.set_value();
  next.join();
  EXPECT_GT(sizeOf(path()), static_cast<std::int64_t>(added - 1) * kRowBytes);

  // Three more logs' worth: the log never grows past one log and the pages of one commit.
  const int firstLog = added;
  std::int64_t largestLog = 0;
  while (added < 4 * firstLog) {
    addOne();
    largestLog = std::max(largestLog, sizeOf(path() + "-wal"));
  }
  EXPECT_LE(largestLog, kLogBytes + 16 * kFrameBytes);
  EXPECT_EQ(query("SELECT count(*) FROM Events"), std::vector<std::string>{std::to_string(added)});
  store->stop();
  EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(path() + "-wal"));
}

// A sent batch is deleted on the store's own queue; until that delete has committed, no read of
// the store shows it, and a delete that fails shows it again.
TEST_F(EventStoreTest, ASentBatchIsLeftOutOfEveryReadUntilItsDeleteIsDone) {
  auto store = makeStore();
  store->start();
  // The instant event and the two shortest texts are sent first.
  std::vector<BeaconEvent> events{
      makeEvent(1, DispatchType::instant), makeEvent(2, DispatchType::normal, "https://h/b", "app",
                                                     {{"k", Value("v")}})};
  for (int i = 0; i < 4; ++i) events.push_back(makeEvent(3 + i));
  for (auto& event : events) store->add(event);
  const std::vector<BeaconEvent> sent{events[0], events[1]};
  const auto idsOf = [](const auto& list) {
    std::vector<std::int64_t> ids;
    for (const auto& item : list) {
      if constexpr (requires { item.event; }) {
        ids.push_back(*item.event.id());
      } else {
        ids.push_back(*item.id());
      }
    }
    return ids;
  };
  const std::vector<std::int64_t> rest{*events[2].id(), *events[3].id(), *events[4].id(),
                                       *events[5].id()};

  std::promise<void> gate;
  manager_->removeQueue().async([future = gate.get_future().share()] { future.wait(); });
  std::atomic<int> outcome{-1};
  store->removeSent(sent, [&](bool removed) { outcome = removed ? 1 : 0; });
  // The delete waits behind the gate: the rows are still in the file, yet no read shows them.
  EXPECT_EQ(query("SELECT count(*) FROM Events"), std::vector<std::string>{"6"});
  EXPECT_EQ(idsOf(store->getAllSortedByPriority()), rest);
  auto pass = manager_->beginSendPass();
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->beaconType(), DispatchType::normal);
  EXPECT_EQ(idsOf(pass->allEvents()), rest);
  EXPECT_EQ(idsOf(pass->outdatedEvents(std::numeric_limits<std::int64_t>::max())), rest);
  EXPECT_EQ(idsOf(pass->next(1 << 20, 1 << 20)), rest);
  gate.set_value();
  manager_->removeQueue().sync([] {});
  EXPECT_EQ(outcome.load(), 1);
  EXPECT_EQ(query("SELECT count(*) FROM Events"), std::vector<std::string>{"4"});

  // A delete that fails leaves the batch where it was, and every read shows it again.
  ASSERT_EQ(query("CREATE TRIGGER KeepRows BEFORE DELETE ON Events BEGIN SELECT RAISE(ABORT, "
                  "'kept'); END"),
            std::vector<std::string>{});
  store->removeSent(std::vector<BeaconEvent>{events[2]}, [&](bool removed) {
    outcome = removed ? 1 : 0;
  });
  manager_->removeQueue().sync([] {});
  EXPECT_EQ(outcome.load(), 0);
  EXPECT_TRUE(logged("severe: Could not remove events due to Failed to execute removal statement "
                     "due to kept"));
  EXPECT_EQ(idsOf(store->getAll()), rest);
  pass = manager_->beginSendPass();
  EXPECT_EQ(idsOf(pass->next(1 << 20, 1 << 20)), rest);

  // A stop waits for the deletes still queued.
  query("DROP TRIGGER KeepRows");
  store->removeSent(std::vector<BeaconEvent>{events[5]}, nullptr);
  store->stop();
  EXPECT_EQ(query("SELECT count(*) FROM Events"), std::vector<std::string>{"3"});
}

// Batches given in any order, several waiting at once: each stays out of the reads until its own
// delete is done, and a read that comes back to a statement it ran before sees the rows of now.
TEST_F(EventStoreTest, SeveralSentBatchesWaitingForTheirDeletesStayOutOfTheReads) {
  auto store = makeStore();
  store->start();
  std::vector<BeaconEvent> events;
  for (int i = 0; i < 7; ++i) {
    events.push_back(makeEvent(i));
    store->add(events.back());
  }
  const auto idsOf = [](const std::vector<PayloadRows::Row>& rows) {
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) ids.push_back(*row.event.id());
    return ids;
  };
  const auto nextIds = [&] { return idsOf(manager_->beginSendPass()->next(1 << 20, 1 << 20)); };
  EXPECT_EQ(nextIds().size(), 7u);
  std::promise<void> first;
  std::promise<void> second;
  manager_->removeQueue().async([future = first.get_future().share()] { future.wait(); });
  std::promise<void> firstDone;
  store->removeSent(std::vector<BeaconEvent>{events[4], events[1], events[3]},
                    [&](bool) { firstDone.set_value(); });
  manager_->removeQueue().async([future = second.get_future().share()] { future.wait(); });
  store->removeSent(std::vector<BeaconEvent>{events[6], events[0]}, nullptr);
  EXPECT_EQ(nextIds(), (std::vector<std::int64_t>{*events[2].id(), *events[5].id()}));
  first.set_value();
  // The first batch's delete is done; the second still waits behind its gate.
  firstDone.get_future().wait();
  EXPECT_EQ(query("SELECT count(*) FROM Events"), std::vector<std::string>{"4"});
  EXPECT_EQ(nextIds(), (std::vector<std::int64_t>{*events[2].id(), *events[5].id()}));
  second.set_value();
  manager_->removeQueue().sync([] {});
  BeaconEvent late = makeEvent(7);
  store->add(late);
  EXPECT_EQ(nextIds(), (std::vector<std::int64_t>{*events[2].id(), *events[5].id(), *late.id()}));
  store->stop();
  EXPECT_EQ(query("SELECT count(*) FROM Events"), std::vector<std::string>{"3"});
}

TEST_F(EventStoreTest, MemoryModeAndAStoppedStore) {
  auto store = makeStore(FilePersistenceMode::memory);
  store->start();
  EXPECT_TRUE(logger_->contains("info: Database Path: :memory:"));
  EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(path()));
  store->stop();
  EXPECT_TRUE(store->getAllSortedByPriority().empty());
  EXPECT_TRUE(logger_->contains("severe: Could not get events due to No database: Connection open: false"));
}

class CountingMonitor final : public DatabaseFileSizeMonitor {
 public:
  bool isMonitoring() const override { return monitoring; }
  void startMonitoring() override { monitoring = true; }
  void stopMonitoring() override { monitoring = false; }
  bool monitoring = false;
};

// The first connection opened after it is registered keeps a statement open, so SQLite refuses
// to close that connection.
sqlite3_stmt* heldStatement = nullptr;
int holdAStatement(sqlite3* db, char**, const void*) {
  if (heldStatement == nullptr) sqlite3_prepare_v2(db, "SELECT 1", -1, &heldStatement, nullptr);
  return SQLITE_OK;
}

TEST_F(EventStoreTest, AFailedCloseIsReportedAndTheConnectionForgotten) {
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(holdAStatement));
  auto monitor = std::make_shared<CountingMonitor>();
  manager_ = std::make_shared<SQLiteManager>(FilePersistenceMode::disk,
                                             SQLiteDatabaseFileManager("QVEvents_", "1.2.3.4"),
                                             logger_, std::make_shared<StoreTimeline>(1));
  EventsDataSource store(manager_, monitor, true, logger_);
  store.start();
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(holdAStatement));
  ASSERT_NE(heldStatement, nullptr);
  store.stop();
  EXPECT_TRUE(logger_->contains(
      "severe: Couldn't close database connection due to error: Could not close db connection "
      "due to unable to close due to unfinalized statements or unfinished backups - Extended "
      "Code: 5, db file exists: true"))
      << ::testing::PrintToString(logger_->lines());
  EXPECT_TRUE(monitor->monitoring);  // left running when the close failed
  EXPECT_FALSE(manager_->isConnectionOpen());
  BeaconEvent event = makeEvent(1);
  store.add(event);
  EXPECT_FALSE(event.id());
  sqlite3* leaked = sqlite3_db_handle(heldStatement);
  sqlite3_finalize(heldStatement);
  heldStatement = nullptr;
  EXPECT_EQ(sqlite3_close(leaked), SQLITE_OK);
}

TEST_F(EventStoreTest, RowsReadBackInPriorityOrder) {
  auto store = makeStore();
  store->start();
  BeaconEvent undated = makeEvent(std::nullopt);
  store->add(undated);
  ASSERT_TRUE(undated.id());
  EXPECT_FALSE(undated.createdAt());
  BeaconEvent priority = makeEvent(10, DispatchType::priority);
  BeaconEvent big = makeEvent(20, DispatchType::normal, "https://h/b", "app",
                              {{"n", Value(std::numeric_limits<std::uint64_t>::max())}});
  store->add(priority);
  store->add(big);
  const auto events = store->getAllSortedByPriority();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].id(), priority.id());
  EXPECT_EQ(events[1].id(), undated.id());
  EXPECT_EQ(events[1].createdAt()->timeIntervalSince1970(), 1700000000.5);
  EXPECT_EQ(events[1].kind(), undated.kind());
  EXPECT_EQ(events[2].id(), big.id());
  EXPECT_EQ(events[2].attributes().at("n"), Value(std::numeric_limits<std::uint64_t>::max()));
}

TEST_F(EventStoreTest, ARowsStepAfterTheFirstTakesWhatCouldStillEnterTheBody) {
  auto store = makeStore();
  store->start();
  const auto add = [&](const std::string& name, std::size_t padding, bool crash = false) {
    ValueDict attributes{{"name", Value(name)}, {"p", Value(std::string(padding, 'x'))}};
    if (crash) attributes.emplace("characteristics.has_crash", Value(true));
    BeaconEvent event = makeEvent(1, DispatchType::normal, "u", "a", attributes);
    store->add(event);
  };
  // More rows than one step reads, then rows of each kind the later steps look for.
  for (int i = 0; i < 600; ++i) add("filler", 100);
  add("short", 20);
  add("crash", 100, true);
  add("oversized", 3000);
  add("filler", 100);
  add("crash", 200, true);
  add("oversized", 4000);
  add("short", 30);
  const auto names = [](const std::vector<PayloadRows::Row>& rows) {
    std::vector<std::string> result;
    for (const auto& row : rows) {
      result.push_back(row.rewritten ? "crash" : row.text.substr(9, row.text.find('"', 9) - 9));
    }
    return result;
  };
  // {"name":"short","p":"<20 x>"}
  const std::int64_t shortest = std::stoll(query("SELECT MIN(textLength) FROM Events").at(0));
  const struct {
    std::int64_t spaceLeft;
    std::vector<std::string> expected;
  } cases[] = {
      // Smaller than any stored text: the rows that are not judged by their stored size.
      {shortest, {"crash", "oversized", "crash", "oversized"}},
      {0, {"crash", "oversized", "crash", "oversized"}},
      {-5, {"crash", "oversized", "crash", "oversized"}},
      {shortest + 1, {"short", "crash", "oversized", "crash", "oversized"}},
      {shortest + 11, {"short", "crash", "oversized", "crash", "oversized", "short"}},
      {1 << 20, {"filler", "short", "crash", "oversized", "filler", "crash", "oversized", "short"}},
  };
  for (const auto& step : cases) {
    auto pass = manager_->beginSendPass();
    ASSERT_TRUE(pass);
    ASSERT_EQ(pass->next(1 << 20, 2000).size(), 512u);
    std::vector<std::string> seen;
    for (auto rows = pass->next(step.spaceLeft, 2000); !rows.empty();
         rows = pass->next(step.spaceLeft, 2000)) {
      for (auto& name : names(rows)) seen.push_back(std::move(name));
    }
    std::erase(seen, std::string("filler"));
    std::vector<std::string> expected = step.expected;
    std::erase(expected, std::string("filler"));
    EXPECT_EQ(seen, expected) << step.spaceLeft;
  }
}

TEST_F(EventStoreTest, OddRowsAreReadLeniently) {
  auto store = makeStore();
  store->start();
  query(
      "INSERT INTO Events (timestamp, beaconUrl, applicationId, dispatchType, event) VALUES "
      "(1, 'u', 'a', 7, '{\"a\":1}'), (2, NULL, 'a', 0, '{}'), (3, 'u', 'a', 2, '[1]'), "
      "(4, 'u', 'a', 0, '{x')");
  const auto events = store->getAll();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].dispatchType(), DispatchType::normal);
  EXPECT_EQ(events[0].attributes().size(), 1u);
  EXPECT_EQ(events[1].dispatchType(), DispatchType::instant);
  EXPECT_TRUE(events[1].attributes().empty());
  EXPECT_TRUE(events[2].attributes().empty());
  EXPECT_TRUE(logger_->contains("warning: Skipping read of event due to missing data"));
}

TEST_F(EventStoreTest, AnEventThatIsNotJsonIsNotStored) {
  auto store = makeStore();
  store->start();
  BeaconEvent event = makeEvent(1, DispatchType::normal, "u", "a", {{"x", Value(std::nan(""))}});
  store->add(event);
  EXPECT_FALSE(event.id());
  EXPECT_TRUE(logged("severe: Could not save event. Error: Could not convert event data to json "
                     "format, attributes: "));
  EXPECT_EQ(query("SELECT count(*) FROM Events"), std::vector<std::string>{"0"});

  // Added without waiting, between two good events: it fails alone and they are stored in order.
  std::vector<std::pair<std::string, bool>> reported;
  std::vector<std::shared_ptr<BeaconEvent>> queued;
  for (const auto& [name, value] : {std::pair<std::string, Value>{"first", Value(1)},
                                    {"bad", Value(std::nan(""))},
                                    {"second", Value(2)}}) {
    queued.push_back(std::make_shared<BeaconEvent>(
        makeEvent(1, DispatchType::normal, "u", "a", {{name, value}})));
    store->add(queued.back(), [&reported, name](bool ok) { reported.emplace_back(name, ok); });
  }
  BeaconEvent last = makeEvent(1);
  store->add(last);  // committed after everything queued before it
  EXPECT_EQ(reported, (std::vector<std::pair<std::string, bool>>{
                          {"first", true}, {"bad", false}, {"second", true}}));
  EXPECT_FALSE(queued[1]->id());
  EXPECT_EQ(query("SELECT event FROM Events ORDER BY id"),
            (std::vector<std::string>{R"({"first":1})", R"({"second":2})",
                                      R"({"event.kind":"RUM_EVENT"})"}));
}

TEST_F(EventStoreTest, DeletesTakeExactlyTheirRows) {
  auto store = makeStore();
  store->start();
  EXPECT_FALSE(store->remove(std::vector<BeaconEvent>{makeEvent(1)}));
  EXPECT_TRUE(logger_->contains(
      "severe: Could not remove events due to No valid events found to remove"));

  std::vector<std::shared_ptr<BeaconEvent>> queued;
  for (int i = 0; i < 1201; ++i) {
    queued.push_back(std::make_shared<BeaconEvent>(makeEvent(i)));
    store->add(queued.back(), nullptr);
  }
  BeaconEvent last = makeEvent(1);
  store->add(last);  // committed after everything queued before it
  std::vector<BeaconEvent> many{last};
  for (const auto& event : queued) many.push_back(*event);
  EXPECT_TRUE(store->remove(many));
  EXPECT_EQ(query("SELECT count(*) FROM Events"), std::vector<std::string>{"0"});

  // Quotes in the values never change which rows go.
  for (const char* url : {"https://h/a'b", "x' OR '1'='1", "keep"}) {
    BeaconEvent event = makeEvent(1, DispatchType::normal, url, url);
    store->add(event);
  }
  store->removeAllWhere(std::nullopt);
  store->removeAllWhere("https://h/a'b");
  store->removeAllWhere("x' OR '1'='1");
  EXPECT_EQ(query("SELECT beaconUrl FROM Events"), std::vector<std::string>{"keep"});
  store->removeAllWhereNotApplicationId("x' OR '1'='1");
  EXPECT_EQ(query("SELECT count(*) FROM Events"), std::vector<std::string>{"0"});

  for (double t : {99.999, 100.0}) {
    BeaconEvent event = makeEvent(t);
    store->add(event);
  }
  manager_->removeAll(platform::Date(100.0));
  EXPECT_EQ(query("SELECT timestamp FROM Events"), std::vector<std::string>{"100.0"});

  // Oldest first by time, not by row id.
  for (double t : {50.0, 300.0, 200.0}) {
    BeaconEvent event = makeEvent(t);
    store->add(event);
  }
  manager_->removeOldest();
  EXPECT_EQ(query("SELECT timestamp FROM Events ORDER BY timestamp"),
            (std::vector<std::string>{"100.0", "200.0", "300.0"}));
  manager_->removeOldest(2);
  EXPECT_EQ(query("SELECT timestamp FROM Events"), std::vector<std::string>{"300.0"});
}

TEST_F(EventStoreTest, EveryAddStoresItsOwnEventsUrlAndApplication) {
  // Queued adds and adds that wait, mixed, with texts too long for a string's inline room: each
  // row carries the texts of its own event.
  auto store = makeStore();
  store->start();
  struct Case {
    bool queued;
    std::string url;
    std::string app;
  };
  const std::vector<Case> cases = {
      {true, "https://collector.example.com/first/queued/endpoint", "application-one-long-id"},
      {false, "https://collector.example.com/waiting/endpoint", "application-two-long-id"},
      {true, "u", "a"},
      {true, "https://collector.example.com/third/queued/endpoint", ""},
      {false, "", "application-five-long-id"},
  };
  std::vector<std::shared_ptr<BeaconEvent>> queued;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    expected.push_back(c.url + "|" + c.app);
    if (c.queued) {
      queued.push_back(
          std::make_shared<BeaconEvent>(makeEvent(1, DispatchType::normal, c.url, c.app)));
      store->add(queued.back(), nullptr);
    } else {
      BeaconEvent event = makeEvent(1, DispatchType::normal, c.url, c.app);
      store->add(event);
      EXPECT_TRUE(event.id());
    }
  }
  for (const auto& event : queued) EXPECT_TRUE(event->id());
  EXPECT_EQ(query("SELECT beaconUrl || '|' || applicationId FROM Events ORDER BY id"), expected);
}

TEST_F(EventStoreTest, FullChunksOfIdsAreDeletedAgainAfterAFailedDeleteAndAReopen) {
  // Full chunks of ids share one statement kept between deletes: a failed delete leaves it ready
  // for the next one, and a stop and start give it the new connection.
  auto store = makeStore();
  store->start();
  const auto addQueued = [&](int count) {
    std::vector<BeaconEvent> added;
    std::vector<std::shared_ptr<BeaconEvent>> queued;
    for (int i = 0; i < count; ++i) {
      queued.push_back(std::make_shared<BeaconEvent>(makeEvent(i)));
      store->add(queued.back(), nullptr);
    }
    BeaconEvent last = makeEvent(1);
    store->add(last);  // committed after everything queued before it
    for (const auto& event : queued) added.push_back(*event);
    added.push_back(last);
    return added;
  };
  const auto count = [&] { return query("SELECT count(*) FROM Events"); };
  std::vector<BeaconEvent> events = addQueued(1499);  // three full chunks
  const std::vector<BeaconEvent> first(events.begin(), events.begin() + 500);
  const std::vector<BeaconEvent> second(events.begin() + 500, events.begin() + 1000);
  const std::vector<BeaconEvent> third(events.begin() + 1000, events.end());

  EXPECT_TRUE(store->remove(first));
  EXPECT_EQ(count(), std::vector<std::string>{"1000"});

  ASSERT_EQ(query("CREATE TRIGGER KeepRows BEFORE DELETE ON Events BEGIN SELECT RAISE(ABORT, "
                  "'kept'); END"),
            std::vector<std::string>{});
  EXPECT_FALSE(store->remove(second));
  EXPECT_EQ(count(), std::vector<std::string>{"1000"});
  query("DROP TRIGGER KeepRows");
  // Other ids than the failed delete's: exactly those go.
  EXPECT_TRUE(store->remove(third));
  EXPECT_EQ(query("SELECT min(id) || '-' || max(id) || ' ' || count(*) FROM Events"),
            std::vector<std::string>{std::to_string(*second.front().id()) + "-" +
                                     std::to_string(*second.back().id()) + " 500"});

  store->stop();
  store->start();
  EXPECT_TRUE(store->remove(second));
  EXPECT_EQ(count(), std::vector<std::string>{"0"});
  EXPECT_TRUE(store->remove(addQueued(999)));
  EXPECT_EQ(count(), std::vector<std::string>{"0"});
}

TEST_F(EventStoreTest, EachCompactionLeavesTheFileAtItsCompactedSize) {
  // The size monitor reads the file's size after each delete: the log must not keep the pages.
  auto store = makeStore();
  store->start();
  const std::string text(2000, 'x');
  for (int i = 0; i < 500; ++i) {
    store->add(std::make_shared<BeaconEvent>(makeEvent(
                   i, DispatchType::normal, "u", "a", {{"text", Value(text)}})),
               nullptr);
  }
  BeaconEvent last = makeEvent(1);
  store->add(last);
  const auto size = [](const std::string& file) {
    return platform::FileManager::defaultManager()->attributesOfItemAtPath(file)->size;
  };
  EXPECT_GT(size(path()) + size(path() + "-wal"), 1000u * 1024);
  store->removeAll();
  // What is left: the table, its indexes and the page map, a few pages.
  EXPECT_LE(size(path()), 10 * std::stoull(query("PRAGMA page_size").at(0)));
  EXPECT_EQ(size(path() + "-wal"), 0u);
}

TEST_F(EventStoreTest, SentBatchesGiveTheirSpaceBackOnceTheStoreIsEmpty) {
  // While a backlog drains, new events take up the pages that sent batches freed; the file
  // shrinks once the last batch leaves the store empty.
  auto store = makeStore();
  store->start();
  const std::string text(2000, 'x');
  const auto addBatch = [&](int count) {
    std::vector<BeaconEvent> batch;
    std::vector<std::shared_ptr<BeaconEvent>> queued;
    for (int i = 0; i < count; ++i) {
      queued.push_back(std::make_shared<BeaconEvent>(
          makeEvent(i, DispatchType::normal, "u", "a", {{"text", Value(text)}})));
      store->add(queued.back(), nullptr);
    }
    BeaconEvent last = makeEvent(1);
    store->add(last);
    for (const auto& event : queued) batch.push_back(*event);
    batch.push_back(last);
    return batch;
  };
  const auto size = [](const std::string& file) {
    auto attributes = platform::FileManager::defaultManager()->attributesOfItemAtPath(file);
    return attributes ? attributes->size : 0;
  };
  const auto pages = [&] { return std::stoll(query("PRAGMA page_count").at(0)); };
  const auto first = addBatch(300);
  const auto second = addBatch(300);
  const std::int64_t full = pages();
  ASSERT_TRUE(store->remove(first));
  const auto third = addBatch(300);
  EXPECT_LE(pages(), full + full / 20);
  ASSERT_TRUE(store->remove(second));
  EXPECT_GT(std::stoll(query("PRAGMA freelist_count").at(0)), 0);
  ASSERT_TRUE(store->remove(third));
  EXPECT_LE(size(path()), 10 * std::stoull(query("PRAGMA page_size").at(0)));
  EXPECT_EQ(size(path() + "-wal"), 0u);
}

TEST_F(EventStoreTest, WithoutAConnectionEveryOperationReportsItsFailure) {
  auto store = makeStore();
  BeaconEvent event = makeEvent(1);
  event.setId(5);
  store->add(event);
  store->remove(std::vector<BeaconEvent>{event});
  store->removeAll();
  store->removeAllWhere("u");
  store->removeAllWhereNot("u");
  store->removeAllWhereNotApplicationId("a");
  const std::string missing = "No database: Connection open: false";
  EXPECT_TRUE(logged("severe: Could not save event. Error: " + missing + ", Event: "));
  for (const std::string& line :
       {"Could not remove events due to " + missing,
        "Could not remove events where beaconUrl is u due to " + missing,
        "Could not remove events where beaconUrl is not u due to " + missing,
        "Could not remove events where applicationId is not a due to " + missing}) {
    EXPECT_TRUE(logger_->contains("severe: " + line)) << line;
  }
  EXPECT_EQ(event.id(), 5);
}

TEST_F(EventStoreTest, ALongQueueIsCommittedInOrderOverSeveralTransactions) {
  // More rows than one commit takes: each is stored once, in the order it was queued, and a
  // synchronous add after them sees them all committed.
  auto store = makeStore();
  store->start();
  std::vector<std::shared_ptr<BeaconEvent>> queued;
  std::atomic<int> stored{0};
  for (int i = 0; i < 5000; ++i) {
    queued.push_back(std::make_shared<BeaconEvent>(makeEvent(i)));
    store->add(queued.back(), [&](bool ok) { stored += ok ? 1 : 0; });
  }
  BeaconEvent last = makeEvent(1);
  store->add(last);
  EXPECT_EQ(stored.load(), 5000);
  std::int64_t previous = 0;
  for (const auto& event : queued) {
    ASSERT_TRUE(event->id());
    EXPECT_GT(*event->id(), previous);
    previous = *event->id();
  }
  EXPECT_GT(*last.id(), previous);
  EXPECT_EQ(query("SELECT count(*) FROM Events"), std::vector<std::string>{"5001"});
}

TEST_F(EventStoreTest, EveryRowOfLongBatchesGetsItsOwnTextAndOnlyTheUnwritableFail) {
  // Long batches are converted in chunks by more than one thread: each stored row carries its own
  // event's text, in order, and exactly the events that cannot be written fail, wherever they lie.
  auto store = makeStore();
  store->start();
  constexpr int kRows = 6000;
  const auto unwritable = [](int i) { return i % 97 == 5 || i == kRows - 1; };
  std::vector<std::shared_ptr<BeaconEvent>> queued;
  std::vector<int> reported(kRows, -1);
  for (int i = 0; i < kRows; ++i) {
    queued.push_back(std::make_shared<BeaconEvent>(makeEvent(
        1, DispatchType::normal, "u", "a",
        {{"n", unwritable(i) ? Value(std::nan("")) : Value(i)}, {"text", Value(std::string(i % 300, 'x'))}})));
  }
  for (int i = 0; i < kRows; ++i) {
    store->add(queued[static_cast<std::size_t>(i)],
               [&reported, i](bool ok) { reported[static_cast<std::size_t>(i)] = ok ? 1 : 0; });
  }
  BeaconEvent last = makeEvent(1);
  store->add(last);  // committed after everything queued before it
  std::vector<std::string> expected;
  for (int i = 0; i < kRows; ++i) {
    const auto at = static_cast<std::size_t>(i);
    ASSERT_EQ(reported[at], unwritable(i) ? 0 : 1) << i;
    EXPECT_EQ(queued[at]->id().has_value(), !unwritable(i)) << i;
    if (!unwritable(i)) {
      expected.push_back("{\"n\":" + std::to_string(i) + ",\"text\":\"" +
                         std::string(static_cast<std::size_t>(i % 300), 'x') + "\"}");
    }
  }
  expected.push_back(R"({"event.kind":"RUM_EVENT"})");
  EXPECT_EQ(query("SELECT event FROM Events ORDER BY id"), expected);
}

TEST_F(EventStoreTest, SendingWhileALongQueueIsWrittenLosesAndRepeatsNothing) {
  // The send side reads and deletes while the writer works through a long queue (it ends its
  // transactions early for them): every row is stored once, in order, and sent once.
  auto store = makeStore();
  store->start();
  constexpr int kRows = 20000;
  std::vector<std::shared_ptr<BeaconEvent>> queued;
  std::atomic<int> stored{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < kRows; ++i) queued.push_back(std::make_shared<BeaconEvent>(makeEvent(i)));
  std::set<std::int64_t> sent;
  int duplicates = 0;
  std::thread sender([&] {
    // A round begins once a committed row is waiting to be sent (a pass does not wait for the
    // writer), and the rounds end when every add has finished and nothing more will come.
    for (int round = 0; round < 1000000 && static_cast<int>(sent.size()) < kRows;) {
      if (stored.load() <= static_cast<int>(sent.size())) {
        if (finished.load() == kRows) break;
        std::this_thread::yield();
        continue;
      }
      ++round;
      auto pass = manager_->beginSendPass();
      if (!pass || !pass->beaconType()) continue;
      std::vector<BeaconEvent> batch;
      for (auto& row : pass->next(1 << 20, 1 << 20)) batch.push_back(std::move(row.event));
      if (batch.empty() || !store->remove(batch)) continue;
      for (const auto& event : batch) duplicates += sent.insert(*event.id()).second ? 0 : 1;
    }
  });
  for (const auto& event : queued) {
    store->add(event, [&](bool ok) {
      stored += ok ? 1 : 0;
      ++finished;
    });
  }
  sender.join();
  EXPECT_EQ(stored.load(), kRows);
  EXPECT_EQ(static_cast<int>(sent.size()), kRows);
  EXPECT_EQ(duplicates, 0);
  std::int64_t previous = 0;
  for (const auto& event : queued) {
    ASSERT_TRUE(event->id());
    EXPECT_GT(*event->id(), previous);
    EXPECT_TRUE(sent.count(*event->id()));
    previous = *event->id();
  }
  EXPECT_EQ(query("SELECT count(*) FROM Events"), std::vector<std::string>{"0"});
}

TEST_F(EventStoreTest, AddsFromManyThreadsAreCommittedInGroups) {
  auto store = makeStore();
  store->start();
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<BeaconEvent>> queued;
  for (int i = 0; i < 400; ++i) queued.push_back(std::make_shared<BeaconEvent>(makeEvent(i)));
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        if (i % 2 == 0) {
          BeaconEvent event = makeEvent(i);
          store->add(event);
          if (event.id()) ++stored;
        } else {
          store->add(queued[static_cast<std::size_t>(t * 100 + i)], [&](bool ok) {
            if (ok) ++stored;
          });
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A synchronous add after the others has waited for everything queued before it.
  BeaconEvent last = makeEvent(1);
  store->add(last);
  while (stored.load() < 400) std::this_thread::yield();
  std::set<std::int64_t> ids;
  for (int t = 0; t < 4; ++t) {
    for (int i = 1; i < 100; i += 2) ids.insert(*queued[static_cast<std::size_t>(t * 100 + i)]->id());
  }
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_EQ(query("SELECT count(*) FROM Events"), std::vector<std::string>{"401"});
}

// The store's connections share the file's locks (its reader, the log's copier, and another
// connection of the app's): a write that meets one of them waits for it instead of losing its rows.
TEST_F(EventStoreTest, AWriteThatMeetsAnotherConnectionsLockWaitsForIt) {
  auto store = makeStore();
  store->start();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::atomic<pid_t> writerTid{0};
  std::atomic<bool> done{false};
  BeaconEvent event = makeEvent(1);
  std::thread writer([&] {
    writerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    store->add(event);
    done = true;
  });
  // The lock is let go once the writer waits for it (or has already given up).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < limit &&
         (writerTid == 0 || !asleepInATimedWait(writerTid))) {
    std::this_thread::yield();
  }
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  writer.join();
  EXPECT_TRUE(event.id());
  EXPECT_FALSE(logged("severe: Could not save event"));
  EXPECT_EQ(store->getAll().size(), 1u);
}

}  // namespace
}  // namespace qvx
