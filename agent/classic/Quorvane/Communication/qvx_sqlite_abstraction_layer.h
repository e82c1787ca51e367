#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_stored_measurement_reads.h"
#include "platform/foundation/values/date.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qvx {

class QVXMeasurement;
class QVXSessionIdentificationProtocol;
class QVXSessionInfo;

using QVXSessionList = std::vector<std::shared_ptr<QVXSessionInfo>>;

// The classic store: one SQLite file per agent version ("QVX_<version>.sqlite" in the app's
// temporary folder) with the session records, the measurements and the formatted crash reports.
// One operation per statement; each opens the connection on demand, prepares, steps and
// finalises its statement within the call, and reports failure by its result (-1, 0 or none) and
// a log line.
//
// Locks: every statement runs under the read side of the layer's read-write lock, so threads may
// run statements at once on the serialized connection; closing the connection, a bulk insert
// (its whole transaction) and VACUUM take the write side. Opening is serialised by one lock of
// the class.
class QVXSqliteAbstractionLayer : public QVXStoredMeasurementReads {
 public:
  // Installs the database (see installDbIfNeeded) and answers the layer; none when installation
  // fails.
  static std::shared_ptr<QVXSqliteAbstractionLayer> create() {
    return createAs<QVXSqliteAbstractionLayer>();
  }
  // The same for a layer of a subclass (tests replace single operations).
  template <class Layer>
  static std::shared_ptr<Layer> createAs() {
    std::shared_ptr<Layer> layer(new Layer());
    if (!static_cast<QVXSqliteAbstractionLayer&>(*layer).install()) return nullptr;
    return layer;
  }
  // Closes a connection still open.
  ~QVXSqliteAbstractionLayer() override;
  QVXSqliteAbstractionLayer(const QVXSqliteAbstractionLayer&) = delete;
  QVXSqliteAbstractionLayer& operator=(const QVXSqliteAbstractionLayer&) = delete;

  // The app's temporary folder, which also serves as the folder of files of older layouts.
  static std::string getDbDirectoryPath();
  static std::string getLegacyDbDirectoryPath() { return getDbDirectoryPath(); }
  static std::string getDbPath();
  static std::string getLegacyDbPath() { return getDbPath(); }

  // ---- connection and file ----
  // 0 when open (or already open), else SQLite's result code; -1 when SQLite is not thread-safe.
  int openDb();
  // Closes the connection (the handle is dropped either way); the close result, 0 when none was
  // open.
  int closeDb();
  int getDbErrCode();
  std::string getDbErrMsg();
  // The error of the last statement that failed on the calling thread (read on the connection
  // together with its step, so another thread's statement cannot replace it).
  struct Failure {
    int code = 0;
    std::string message;
  };
  static Failure lastFailure();
  // Size of the main file; 0 when absent or unreadable.
  int64_t getDatabaseFileSizeInBytes();
  // 0, or -1 when VACUUM failed or the database could not be opened.
  virtual int vacuum();

  // ---- sessions ----
  int getSessionsCount();
  // Newest start first; none when the statement failed.
  std::optional<QVXSessionList> getAllSessions();
  int insertSession(const QVXSessionInfo& session);
  // Matches by visitor id and session id (every sequence).
  int updateSession(const QVXSessionInfo& session);
  int deleteSessionForSessionIdentification(const QVXSessionIdentificationProtocol& session);

  // ---- measurements ----
  // Unsent measurements of the session (all measurements, sent or not, without a session); with
  // a tag of 0 or more only those enclosed by that tag. Action and lifecycle kinds (1, 6, 20,
  // 21, 22) come last, newest first; the others first, oldest first.
  std::optional<QVXMeasurementList> getMeasurementsForSessionIdentification(
      const QVXSessionIdentificationProtocol* session, int32_t enclosingTag);
  std::optional<QVXMeasurementList> getMeasurementsForSessionIdentification(
      const QVXSessionIdentificationProtocol& session) {
    return getMeasurementsForSessionIdentification(&session, -1);
  }
  // The same with a tag, as the action code reads it: empty when they cannot be read.
  QVXMeasurementList getMeasurementsForSessionIdentification(
      const QVXSessionIdentificationProtocol& session, int32_t enclosingTag) override {
    return getMeasurementsForSessionIdentification(&session, enclosingTag)
        .value_or(QVXMeasurementList());
  }
  std::optional<QVXMeasurementList> getAllMeasurements() {
    return getMeasurementsForSessionIdentification(nullptr, -1);
  }
  // Stores the list in one transaction; rows that break it are retried around and reported
  // lost. Answers the number stored.
  int insertBulkMeasurements(const QVXMeasurementList* measurements);
  int deleteMeasurementsForSessionIdentification(const QVXSessionIdentificationProtocol& session);
  int deleteMeasurementForSessionIdentification(const QVXSessionIdentificationProtocol& session,
                                                int64_t eventType, const std::string& name,
                                                uint32_t lifecycleSequence0);
  // Both spare crash (50) and self-monitoring (90) measurements.
  int deleteMeasurementsBeforeDate(const platform::Date& date);
  int deleteOldestMeasurements(int32_t count);

  // ---- crash reports ----
  int insertCrashReportForSessionIdentification(const QVXSessionIdentificationProtocol& session,
                                                const std::string& reportInfo);
  std::optional<std::string> getCrashReportForSessionIdentification(
      const QVXSessionIdentificationProtocol& session) override;
  // Keeps the `keep` newest crash measurements that have a report, deletes the others with
  // their reports; the rows changed by the last statement, -1 on failure.
  int deleteOlderReports(int32_t keep);
  int deleteCrashReportForSessionIdentification(const QVXSessionIdentificationProtocol& session);

  // The statements that create the three tables, in creation order.
  static const std::vector<std::string>& createTableStatements();

 protected:
  // A layer without a file (stand-ins of tests override the reads they need).
  QVXSqliteAbstractionLayer() = default;

 private:
  struct Statement;

  // installDbIfNeeded, logging a failure.
  bool install();
  bool installDbIfNeeded();
  // The file holds the three tables.
  bool hasAllTables();
  void cleanOldDbFiles();
  void cleanOldDbFilesInDirectory(const std::string& directory);
  bool createDb();
  void cleanDb();
  int openDbLocked();
  int internalInsertBulkMeasurements(const QVXMeasurementList& measurements,
                                     std::vector<std::string>* errors,
                                     std::shared_ptr<QVXMeasurement>* invalidMeasurement);
  void logInsertBulkMeasurementsResult(int added, int total, const QVXMeasurementList& lost);
  // Prepares the statement under the read lock (open on demand) and answers what `body` answers
  // for it; -1 or nothing, with the open or prepare failure logged, when it cannot.
  template <class Result, class Body>
  Result withStatement(const std::string& sql, const char* openFailure, const char* prepareFailure,
                       Body&& body);
  // Runs one statement without result rows; the changes or -1. Binds the session's identity as
  // parameters 1 to 3 when given, then calls `bind`.
  int runChangeStatement(const char* sql, const char* openFailure,
                         const QVXSessionIdentificationProtocol* session,
                         const std::function<void(sqlite3_stmt*)>& bind = nullptr);

  std::shared_mutex rwLock_;
  std::atomic<sqlite3*> db_{nullptr};
  std::string path_;
};

}  // namespace qvx
