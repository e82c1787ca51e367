/*
 * Exercises the SQLite store through its own calls and, where those would hide what is really on
 * disk, through a second raw connection to the same file. The first fixture begins each test with
 * an installed, empty store and covers inserts, reads, ordering, pruning and sessions. The second
 * leaves the installation to the test, so that files can be planted in the folder beforehand. Both
 * work on the one path that getDbPath derives from the agent version, and timestamps are set
 * relative to kNow wherever age matters.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "tests/agent/classic/Communication/store_fixture.h"

namespace qvx::testing {
namespace {

using platform::Date;

// Runs SQL on its own connection to the store's file; the first column of every row as text.
std::vector<std::string> rawQuery(const std::string& sql) {
  sqlite3* db = nullptr;
  // Without the create flag a missing file is not made here, so a query cannot produce the
  // database it is meant to inspect. A failed open or prepare ends in an empty list.
  sqlite3_open_v2(QVXSqliteAbstractionLayer::getDbPath().c_str(), &db, SQLITE_OPEN_READWRITE,
                  nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // SQLite owns this text only until the next step, hence the copy into a string. An SQL NULL
      // arrives as a null pointer and is shown as the word NULL.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      rows.push_back(text ? text : "NULL");
    }
  }
  // The statement has to go first, since sqlite3_close refuses to close a connection with an
  // unfinalized one. Finalizing a null statement does nothing.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

class SqliteLayerTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    layer_ = installLayer();
    // A fatal failure in SetUp keeps the test body from running, so the tests may dereference
    // layer_ without checking it.
    ASSERT_NE(layer_, nullptr);
  }
  std::shared_ptr<QVXSqliteAbstractionLayer> layer_;
};

TEST_F(SqliteLayerTest, InstallsThreeTablesInAPrivateFileNamedByTheVersion) {
  const std::string path = QVXSqliteAbstractionLayer::getDbPath();
  EXPECT_EQ(path, platform::FileManager::defaultManager()->temporaryDirectory().path() + "/QVX_" +
                      Quorvane::agentVersionString() + ".sqlite");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // SQLite keeps the text of each CREATE statement, so a changed column or constraint shows up
  // here, and the rowid order is the order of creation.
  const auto sql = rawQuery("SELECT sql FROM sqlite_master WHERE type='table' ORDER BY rowid");
  EXPECT_EQ(sql, QVXSqliteAbstractionLayer::createTableStatements());
  ASSERT_EQ(sql.size(), 3u);
  EXPECT_EQ(sql[0].rfind("CREATE TABLE ReportInfo (visitorId INTEGER NOT NULL,", 0), 0u);
  // The key has neither the session sequence nor a start time, which decides what counts as a
  // duplicate in the bulk insert test.
  EXPECT_NE(
      sql[2].find("PRIMARY KEY (visitorId, sessionId, eventType, name, lifecycleSequence0) )"),
      std::string::npos);
}

// Stores one row with nearly every field set and two sparse ones. The raw query checks the
// conversions made on writing, the layer's own read those made on the way back.
TEST_F(SqliteLayerTest, MeasurementsRoundTripEveryColumnWithTheStoredConversions) {
  auto full = measurement(QVXEventTypeWebRequest, "https://example.com/a");
  full->setStopTimestamp(Date(kNow - 9.5));
  // Needs more than 32 bits, as does the received byte count of 6,000,000,000 below, so a narrowed
  // column binding would change the value.
  full->setCustomValue(-5'000'000'000);
  // Exactly representable in binary, as is 2.5 below, so plain equality is enough after the round
  // trip.
  full->setDuration(0.25);
  full->setSent(false);
  full->setConnectionType("wifi");
  full->setDeviceLocation("48.2x16.3");
  full->setNetworkProtocol("802.11");
  full->setBatteryStrengthPercent(81);
  full->setFreeMemoryPercent(12);
  full->setActiveMemoryPercent(34);
  full->setInactiveMemoryPercent(21);
  full->setWiredMemoryPercent(7);
  full->setPortraitOrientation(true);
  full->setCurrentTag(17);
  full->setEnclosingTag(9);
  full->setCustomValueDouble(2.5);
  full->setCustomValueString("value text");
  full->setLifecycleSequence0(3);
  full->setLifecycleTime0(Date(kNow - 9));
  full->setLifecycleSequence1(4);
  full->setLifecycleTime1(Date(kNow - 8));
  full->setLifecycleSequence2(5);
  full->setLifecycleTime2(Date(kNow - 7));
  full->setLifecycleSequence3(6);
  full->setLifecycleTime3(Date(kNow - 6));
  full->setLifecycleSignalName("SIGSEGV");
  full->setErrorReason("reason");
  full->setDomainName("example.com");
  full->setReferenceTimestamp(Date(kNow - 100));
  full->setBytesReceived(6'000'000'000);
  full->setBytesSent(42);
  full->setThreadId(259);
  full->setErrorValue("-1001");
  full->setErrorStacktrace("frame 1\nframe 2");
  full->setErrorDescription("déscription ✓");
  full->setErrorTechnologyType("c");

  auto zero = measurement(QVXEventTypeNamed, "", 20);
  // Durations of 0 and -1 are both stored as NULL and both read back as 0.0, so the difference
  // between them is lost in the store.
  zero->setDuration(0);
  zero->setName(std::nullopt);
  auto negative = measurement(QVXEventTypeNamed, "negative", 30);
  negative->setDuration(-1);
  negative->setStartTimestamp(std::nullopt);

  const QVXMeasurementList batch{full, zero, negative};
  ASSERT_EQ(layer_->insertBulkMeasurements(&batch), 3);
  // Joining text with NULL gives NULL in SQL, so only the duration is wrapped in ifnull. The name
  // is left bare: the result ":NULL" proves that a missing name was stored as an empty string.
  EXPECT_EQ(rawQuery("SELECT name || ':' || ifnull(duration, 'NULL') FROM RumMeasurement "
                     "ORDER BY rowid"),
            (std::vector<std::string>{"https://example.com/a:0.25", ":NULL", "negative:NULL"}));

  const auto read = layer_->getMeasurementsForSessionIdentification(*session_);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 3u);
  // Looked up by name because the order of reading depends on event type and start time, not on
  // insertion.
  std::map<std::string, std::shared_ptr<QVXMeasurement>> byName;
  for (const auto& m : *read) byName[m->name()] = m;
  const auto& back = byName.at("https://example.com/a");
  EXPECT_EQ(back->visitorId(), full->visitorId());
  EXPECT_EQ(back->sessionId(), full->sessionId());
  EXPECT_EQ(back->sessionSequence(), full->sessionSequence());
  EXPECT_EQ(back->eventType(), QVXEventTypeWebRequest);
  EXPECT_EQ(back->startTimestamp(), full->startTimestamp());
  EXPECT_EQ(back->stopTimestamp(), full->stopTimestamp());
  EXPECT_EQ(back->customValue(), full->customValue());
  EXPECT_EQ(back->duration(), 0.25);
  EXPECT_EQ(back->connectionType(), full->connectionType());
  EXPECT_EQ(back->deviceLocation(), full->deviceLocation());
  EXPECT_EQ(back->networkProtocol(), full->networkProtocol());
  EXPECT_EQ(back->batteryStrengthPercent(), 81);
  EXPECT_EQ(back->freeMemoryPercent(), 12);
  EXPECT_EQ(back->activeMemoryPercent(), 34);
  EXPECT_EQ(back->inactiveMemoryPercent(), 21);
  EXPECT_EQ(back->wiredMemoryPercent(), 7);
  EXPECT_TRUE(back->portraitOrientation());
  EXPECT_EQ(back->currentTag(), 17);
  EXPECT_EQ(back->enclosingTag(), 9);
  EXPECT_EQ(back->customValueDouble(), 2.5);
  EXPECT_EQ(back->customValueString(), full->customValueString());
  EXPECT_EQ(back->lifecycleSequence0(), 3u);
  EXPECT_EQ(back->lifecycleTime0(), full->lifecycleTime0());
  EXPECT_EQ(back->lifecycleSequence1(), 4u);
  EXPECT_EQ(back->lifecycleTime1(), full->lifecycleTime1());
  EXPECT_EQ(back->lifecycleSequence2(), 5u);
  EXPECT_EQ(back->lifecycleTime2(), full->lifecycleTime2());
  EXPECT_EQ(back->lifecycleSequence3(), 6u);
  EXPECT_EQ(back->lifecycleTime3(), full->lifecycleTime3());
  EXPECT_EQ(back->lifecycleSignalName(), full->lifecycleSignalName());
  EXPECT_EQ(back->errorReason(), full->errorReason());
  EXPECT_EQ(back->domainName(), full->domainName());
  EXPECT_EQ(back->referenceTimestamp(), full->referenceTimestamp());
  EXPECT_EQ(back->bytesReceived(), full->bytesReceived());
  EXPECT_EQ(back->bytesSent(), 42);
  EXPECT_EQ(back->threadId(), 259);
  EXPECT_EQ(back->errorValue(), full->errorValue());
  EXPECT_EQ(back->errorStacktrace(), full->errorStacktrace());
  EXPECT_EQ(back->errorDescription(), full->errorDescription());
  EXPECT_EQ(back->errorTechnologyType(), full->errorTechnologyType());

  for (const char* name : {"", "negative"}) {
    SCOPED_TRACE(name);
    const auto& sparse = byName.at(name);
    EXPECT_EQ(sparse->duration(), 0.0);
    EXPECT_EQ(sparse->connectionType(), std::nullopt);
    EXPECT_EQ(sparse->stopTimestamp(), std::nullopt);
  }
  // Unlike a duration, a missing start time stays missing and does not turn into a zero date.
  EXPECT_EQ(byName.at("negative")->startTimestamp(), std::nullopt);
}

TEST_F(SqliteLayerTest, ReadsOtherKindsOldestFirstThenActionsAndLifecycleNewestFirst) {
  const std::vector<std::pair<int64_t, std::string>> rows = {
      {QVXEventTypeManualAction, "action"},
      {QVXEventTypeWebRequest, "request"},
      {QVXEventTypeDisplay, "display"},
      {QVXEventTypeReportValueDouble, "value"}};
  QVXMeasurementList batch;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto m = measurement(rows[i].first, rows[i].second);
    // Starts are 10, 11, 12 and 13 in the order above. The request (11) and the value (13) come
    // first, ascending; then display (12) and action (10), descending.
    m->setStartTimestamp(Date(10.0 + static_cast<double>(i)));
    batch.push_back(m);
  }
  ASSERT_EQ(layer_->insertBulkMeasurements(&batch), 4);
  EXPECT_EQ(names(*layer_->getMeasurementsForSessionIdentification(*session_)),
            (std::vector<std::string>{"request", "value", "display", "action"}));

  // With a tag only the unsent measurements enclosed by it; without a session every row.
  batch[1]->setEnclosingTag(0);
  auto tagged = measurement(QVXEventTypeNamed, "tagged");
  tagged->setEnclosingTag(7);
  // Differs from "tagged" in its name and sent flag only, so its absence below is due to the flag.
  auto sent = measurement(QVXEventTypeNamed, "sent");
  sent->setEnclosingTag(7);
  sent->setSent(true);
  const QVXMeasurementList more{tagged, sent};
  ASSERT_EQ(layer_->insertBulkMeasurements(&more), 2);
  EXPECT_EQ(names(*layer_->getMeasurementsForSessionIdentification(session_.get(), 7)),
            (std::vector<std::string>{"tagged"}));
  // Tag 0 is matched like another tag and does not mean every row: four of the six stored rows
  // come back.
  EXPECT_EQ(layer_->getMeasurementsForSessionIdentification(session_.get(), 0)->size(), 4u);
  EXPECT_EQ(names(layer_->getMeasurementsForSessionIdentification(*session_, 7)),
            (std::vector<std::string>{"tagged"}));
  // Reading everything applies neither filter, so the sent row is included.
  EXPECT_EQ(layer_->getAllMeasurements()->size(), 6u);
}

TEST_F(SqliteLayerTest, BulkInsertStoresAroundABrokenRowAndReportsTheLostOnes) {
  const QVXMeasurementList empty;
  // A null list is accepted and treated like an empty one; both still log their result line.
  EXPECT_EQ(layer_->insertBulkMeasurements(nullptr), 0);
  EXPECT_EQ(layer_->insertBulkMeasurements(&empty), 0);
  EXPECT_EQ(countLog("Inserted [0/0] items into database"), 2u);

  const QVXMeasurementList stored{measurement(QVXEventTypeNamed, "dup")};
  ASSERT_EQ(layer_->insertBulkMeasurements(&stored), 1);

  // The first row breaks the key: the whole batch is lost.
  const QVXMeasurementList firstBroken{measurement(QVXEventTypeNamed, "dup"),
                                       measurement(QVXEventTypeNamed, "a"),
                                       measurement(QVXEventTypeNamed, "b")};
  // The return value counts stored rows, so "a" and "b" are lost here too although their own keys
  // are free.
  EXPECT_EQ(layer_->insertBulkMeasurements(&firstBroken), 0);
  EXPECT_EQ(countLog("Inserted [0/3] items into database"), 1u);
  EXPECT_EQ(countLog("Lost measurements:"), 1u);
  EXPECT_EQ(countLog("Unique constraint failed when inserting a measurement [name: dup"), 1u);

  // The third of five breaks it: the other four are stored, the third is not retried.
  clearLog();
  const QVXMeasurementList thirdBroken{
      measurement(QVXEventTypeNamed, "c1"), measurement(QVXEventTypeNamed, "c2"),
      measurement(QVXEventTypeNamed, "dup"), measurement(QVXEventTypeNamed, "c4"),
      measurement(QVXEventTypeNamed, "c5")};
  // One duplicate costs three rows at the front of a batch but just itself in the middle: c1, c2,
  // c4 and c5 are stored.
  EXPECT_EQ(layer_->insertBulkMeasurements(&thirdBroken), 4);
  EXPECT_EQ(countLog("Inserted [4/5] items into database"), 1u);
  EXPECT_EQ(countLog("Successfully inserted leftover"), 0u);
  // The position in the message counts from one, so the third row is reported as 3.
  EXPECT_EQ(countLog("Error creating bulk insert at: [3/5]"), 1u);
  auto all = names(*layer_->getAllMeasurements());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"c1", "c2", "c4", "c5", "dup"}));

  // Measurements differing only in their session sequence collide.
  auto other =
      std::make_shared<QVXSessionIdentification>(session_->visitorId(), session_->sessionId(), 9);
  // "c1" is already stored under this visitor and session id. The key ignores the sequence, so 9
  // does not make the row a new one.
  const QVXMeasurementList sequence{measurement(QVXEventTypeNamed, "c1", 10, other)};
  EXPECT_EQ(layer_->insertBulkMeasurements(&sequence), 0);
}

TEST_F(SqliteLayerTest, CrashReportsAreFoundForEveryVisitorId) {
  // The two large ids cannot be held exactly by a double: 9007199254740993 is 2^53 + 1, and
  // 72057662757470207 would round to the number ending in 208. They pass only if the id stays an
  // integer all the way through binding and comparison.
  for (const uint64_t visitor : {1000ull, 9007199254740993ull, 72057662757470207ull}) {
    SCOPED_TRACE(visitor);
    const QVXSessionIdentification session(visitor, 4, 2);
    const std::string report = "report of " + std::to_string(visitor);
    EXPECT_EQ(layer_->insertCrashReportForSessionIdentification(session, report), 1);
    EXPECT_EQ(layer_->getCrashReportForSessionIdentification(session), report);
    // The neighbouring id must find nothing. For the largest id, a detour through double would
    // make the two equal and return the wrong report.
    EXPECT_EQ(
        layer_->getCrashReportForSessionIdentification(QVXSessionIdentification(visitor + 1, 4, 2)),
        std::nullopt);
    EXPECT_EQ(layer_->deleteCrashReportForSessionIdentification(session), 1);
    EXPECT_EQ(layer_->getCrashReportForSessionIdentification(session), std::nullopt);
  }
}

TEST_F(SqliteLayerTest, OlderReportsGoWithTheirCrashesAndTheNewestAreKept) {
  QVXMeasurementList crashes;
  for (int i = 0; i < 4; ++i) {
    // Each crash gets a session of its own, because reports are stored and found by session.
    auto session = std::make_shared<QVXSessionIdentification>(9007199254740993ull,
                                                              static_cast<uint32_t>(i + 1), 0);
    crashes.push_back(
        measurement(QVXEventTypeCrash, "crash" + std::to_string(i), 100 - i, session));
    ASSERT_EQ(layer_->insertCrashReportForSessionIdentification(*session, "r" + std::to_string(i)),
              1);
  }
  // A crash without a report is never pruned by it.
  crashes.push_back(measurement(QVXEventTypeCrash, "unreported", 500));
  ASSERT_EQ(layer_->insertBulkMeasurements(&crashes), 5);

  // Ages run from 100 seconds for crash0 down to 97 for crash3, so keeping two removes r0 and r1
  // with their crashes. The result is 2, not 4: the removed crash rows are not added to the count.
  EXPECT_EQ(layer_->deleteOlderReports(2), 2);
  auto left = names(*layer_->getAllMeasurements());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"crash2", "crash3", "unreported"}));
  EXPECT_EQ(rawQuery("SELECT reportInfo FROM ReportInfo ORDER BY reportInfo"),
            (std::vector<std::string>{"r2", "r3"}));
  EXPECT_EQ(layer_->deleteOlderReports(2), 0);  // again: nothing more, the temporary table reused
}

TEST_F(SqliteLayerTest, PruningDeletesSpareCrashAndSelfMonitoringMeasurements) {
  // The crash and self-monitoring rows are made the oldest of all, at 9000 seconds and more, so a
  // deletion by age alone would take them first.
  QVXMeasurementList rows;
  for (int i = 0; i < 3; ++i)
    rows.push_back(measurement(QVXEventTypeCrash, "c" + std::to_string(i), 9000 + i));
  for (int i = 0; i < 2; ++i)
    rows.push_back(measurement(QVXEventTypeSelfMonitoring, "s" + std::to_string(i), 9000 + i));
  for (int i = 0; i < 22; ++i)
    rows.push_back(measurement(QVXEventTypeNamed, "n" + std::to_string(i), 1000 - i));
  ASSERT_EQ(layer_->insertBulkMeasurements(&rows), 27);

  EXPECT_EQ(layer_->deleteOldestMeasurements(0), 0);
  // SQLite reads a negative LIMIT as no limit, which makes a count below zero worth its own check:
  // it has to delete nothing.
  EXPECT_EQ(layer_->deleteOldestMeasurements(-3), 0);
  EXPECT_EQ(layer_->getAllMeasurements()->size(), 27u);
  EXPECT_EQ(layer_->deleteOldestMeasurements(20), 20);
  auto left = names(*layer_->getAllMeasurements());
  std::sort(left.begin(), left.end());
  // The named rows are 1000 down to 979 seconds old, so the oldest 20 are n0 to n19. The five
  // spared rows do not use up any of that count.
  EXPECT_EQ(left, (std::vector<std::string>{"c0", "c1", "c2", "n20", "n21", "s0", "s1"}));

  // All seven remaining rows are older than kNow, yet only n20 and n21 go; the date-based deletion
  // spares the same two kinds.
  EXPECT_EQ(layer_->deleteMeasurementsBeforeDate(Date(kNow)), 2);
  EXPECT_EQ(layer_->getAllMeasurements()->size(), 5u);
}

// Identity differs between the calls: inserting and deleting tell sequences apart, while an update
// addresses visitor and session id together and so changes both rows.
TEST_F(SqliteLayerTest, SessionsRoundTripAndAnUpdateReachesEverySequence) {
  auto first = sessionRecord(72057662757470207ull, 5, 0, 200);
  first->setApplName("Demo");
  first->setPhysicalMemorySize(2048);
  first->setSampleRate(0.5);
  first->setScreenWidth(1920);
  first->setOpMultiplicity(3);
  first->setVisitStoreVersion(2);
  first->setReplayAgentCapture(true);
  first->setConfigApplied(true);
  first->setActive(false);
  auto second = sessionRecord(72057662757470207ull, 5, 1, 100);
  ASSERT_EQ(layer_->insertSession(*first), 1);
  ASSERT_EQ(layer_->insertSession(*second), 1);
  // A refused session gives -1, whereas a bulk insert that stores nothing gives 0.
  EXPECT_EQ(layer_->insertSession(*second), -1);  // same identity
  EXPECT_EQ(layer_->getSessionsCount(), 2);

  auto sessions = layer_->getAllSessions();
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 2u);
  const auto& back = (*sessions)[1];  // newest start first
  EXPECT_EQ(back->visitorId(), 72057662757470207ull);
  EXPECT_EQ(back->sessionSequence(), 0);
  EXPECT_EQ(back->applName(), "Demo");
  EXPECT_EQ(back->physicalMemorySize(), 2048u);
  EXPECT_EQ(back->sampleRate(), 0.5);
  EXPECT_EQ(back->screenWidth(), 1920);
  EXPECT_EQ(back->opMultiplicity(), 3);
  EXPECT_EQ(back->visitStoreVersion(), 2);
  EXPECT_TRUE(back->replayAgentCapture());
  EXPECT_TRUE(back->configApplied());
  EXPECT_FALSE(back->active());
  EXPECT_EQ(back->startedTimestamp(), first->startedTimestamp());

  second->setReplayAgentState("recording");
  // Only the second record is passed in, but two rows change, and the loop below finds the new
  // state in sequence 0 as well.
  EXPECT_EQ(layer_->updateSession(*second), 2);
  const auto updated = layer_->getAllSessions();
  ASSERT_TRUE(updated);
  for (const auto& session : *updated) EXPECT_EQ(session->replayAgentState(), "recording");
  // Removes sequence 0 alone; sequence 1 of the same session remains.
  EXPECT_EQ(layer_->deleteSessionForSessionIdentification(*first), 1);
  EXPECT_EQ(layer_->getSessionsCount(), 1);

  EXPECT_EQ(layer_->closeDb(), 0);
  // The error calls must come before the next query, because they report the closed state and do
  // not open the database, while getSessionsCount does.
  EXPECT_EQ(layer_->getDbErrMsg(), "Database not open");
  EXPECT_EQ(layer_->getDbErrCode(), -1);
  EXPECT_EQ(layer_->getSessionsCount(), 1);  // opened again on demand
}

// ---- installation ----

class SqliteInstallationTest : public StoreTest {
 protected:
  static std::string tmp() { return QVXSqliteAbstractionLayer::getDbDirectoryPath(); }
  static void write(const std::string& name, const std::string& contents) {
    // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper only, not
    // the calling test.
    ASSERT_TRUE(
        platform::FileManager::defaultManager()->writeString(tmp() + "/" + name, contents, false));
  }
};

TEST_F(SqliteInstallationTest, AFreshVersionRemovesTheFilesOfOtherVersionsOnly) {
  // A file has to match at both ends to be removed: QVX_notes.txt has the prefix without the
  // extension, other.sqlite the extension without the prefix. The first two match and account for
  // the two log lines.
  for (const char* name :
       {"QVX_8.1.0.sqlite", "Pmw_legacy.sqlite", "QVX_notes.txt", "other.sqlite"}) {
    write(name, "old");
  }
  ASSERT_NE(installLayer(), nullptr);
  auto entries = *platform::FileManager::defaultManager()->contentsOfDirectoryAtPath(tmp());
  // SQLite may leave a rollback journal beside the database; whether it is there is of no interest
  // to this test.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const std::string& name) {
                                 return name.find("-journal") != std::string::npos;
                               }),
                entries.end());
  const std::string current = "QVX_" + Quorvane::agentVersionString() + ".sqlite";
  std::vector<std::string> expected{"QVX_notes.txt", current, "other.sqlite"};
  // Where the current file sorts depends on the version string, so the order is worked out at run
  // time. The listing itself is compared in the order it was returned.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(countLog("removed DB file from old version:"), 2u);
}

// The temporary folder a link to a folder outside the app's home that holds files of other
// versions' names: the installation's clean-up deletes none of them.
TEST_F(SqliteInstallationTest, ALinkedFolderKeepsTheFilesItLeadsTo) {
  const std::string outside = platform::AppSandbox::deviceRoot() + "/outside";
  std::filesystem::create_directories(outside);
  const std::vector<std::string> names = {"QVX_8.1.0.sqlite", "Pmw_legacy.sqlite"};
  // Each file holds its own name, so overwriting, truncating or swapping files is noticed as well
  // as deleting them.
  for (const auto& name : names) std::ofstream(outside + "/" + name) << "old " << name;
  // The link has to be created under the bare folder name, so trailing slashes are stripped; the
  // length check keeps a plain "/" intact.
  std::string folder = tmp();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // A link cannot be created over an existing entry, so the real folder has to go first.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory_symlink(outside, folder);

  // The result is not checked: whether a store can be installed through the link is left open,
  // only the files outside count.
  installLayer();

  std::vector<std::string> changed;
  for (const auto& name : names) {
    std::ifstream in(outside + "/" + name, std::ios::binary);
    // A deleted file fails to open and reads as an empty string, which differs from the expected
    // text, so it is listed too.
    if (std::string(std::istreambuf_iterator<char>(in), {}) != "old " + name)
      changed.push_back(name);
  }
  EXPECT_EQ(changed, std::vector<std::string>{});
}

TEST_F(SqliteInstallationTest, AFileOfThisVersionWithoutTheTablesIsReplaced) {
  const std::string path = QVXSqliteAbstractionLayer::getDbPath();
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  // The three files fail in different ways. SQLite opens plain text without complaint and rejects
  // it only on first access; the half-installed file is a valid database with one table; an empty
  // file counts as a valid database without tables.
  const std::vector<Case> cases = {
      {"not a database",
       [] {
         write(std::string("QVX_") + Quorvane::agentVersionString() + ".sqlite",
               "this is no database file, just text of some length........");
       }},
      {"half installed",
       [path] {
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, QVXSqliteAbstractionLayer::createTableStatements()[0].c_str(), nullptr,
                      nullptr, nullptr);
         // Closed before the layer is created, so that no second connection is open on the file
         // while it is being replaced.
         sqlite3_close(db);
       }},
      {"empty file",
       [] { write(std::string("QVX_") + Quorvane::agentVersionString() + ".sqlite", ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears away the complete database left by the case before, so that each one starts from its
    // own file.
    platform::FileManager::defaultManager()->removeItemAtPath(path);
    c.prepare();
    auto layer = QVXSqliteAbstractionLayer::create();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(rawQuery("SELECT count(*) FROM sqlite_master WHERE type='table'"),
              (std::vector<std::string>{"3"}));
    const QVXMeasurementList one{measurement(QVXEventTypeNamed, "works")};
    EXPECT_EQ(layer->insertBulkMeasurements(&one), 1);
  }
  // A complete file is kept with its rows.
  auto again = QVXSqliteAbstractionLayer::create();
  ASSERT_NE(again, nullptr);
  // The row is "works" from the last case: its file now has the three tables, so creating a layer
  // again must not replace it.
  EXPECT_EQ(again->getAllMeasurements()->size(), 1u);
}

}  // namespace
}  // namespace qvx::testing
