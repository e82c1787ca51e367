// The classic store's measurements and crash reports.

#include <algorithm>
#include <utility>

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Communication/qvx_sqlite_abstraction_layer.h"
#include "agent/classic/Quorvane/Communication/qvx_sqlite_rows.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/ios-core/PropertyManager/property_manager.h"

namespace qvx {

// ---- measurements ----

std::optional<QVXMeasurementList>
QVXSqliteAbstractionLayer::getMeasurementsForSessionIdentification(
    const QVXSessionIdentificationProtocol* session, int32_t enclosingTag) {
  // The choice made here must agree with the binding below: a null session binds nothing, a
  // negative tag binds the three identity parameters, and a tag of 0 or more also binds parameter
  // 4. So 0 is a real tag, and only negative values mean no tag filter. Without a session the tag
  // is ignored.
  const std::string sql = session == nullptr ? sqlite_rows::allMeasurementsForSessionSql()
                          : enclosingTag < 0 ? sqlite_rows::measurementsForSessionSql()
                                             : sqlite_rows::measurementsForSessionWithEnlcosingTagSql();
  return withStatement<std::optional<QVXMeasurementList>>(
      sql, "getMeasurementsForVisitorId *** DB Open Failed ***",
      "Error while creating select statement. '%s'",
      [&](Statement& query) -> std::optional<QVXMeasurementList> {
        if (session != nullptr) {
          sqlite_rows::bindIdentity(*session, query.handle());
          if (enclosingTag >= 0) sqlite_rows::bindInt(enclosingTag, query.handle(), 4);
        }
        QVXMeasurementList result;
        // Action and lifecycle rows are collected apart from the rest, so that one pass over the
        // rows can yield two groups with opposite orders.
        QVXMeasurementList actions;
        const auto& columns = sqlite_rows::measurementColumns();
        // Visitor id and session id sit in columns 0 and 1 and the session sequence in the last
        // one. Those three form the identity set below, so the loop over the remaining columns
        // runs from 2 to last - 1. Changing the column list means keeping these positions.
        const int last = static_cast<int>(columns.size()) - 1;
        while (query.stepReadingChanges().code == SQLITE_ROW) {
          auto measurement = std::make_shared<QVXMeasurement>();
          auto* row = query.handle();
          // With a session given, its identity is copied from the argument, since the query
          // already filtered on it. Without one, rows of different sessions are mixed and the
          // identity has to come from the row itself.
          measurement->setSessionIdent(
              session != nullptr
                  ? std::make_shared<QVXSessionIdentification>(
                        QVXSessionIdentification::fromSessionIdentification(*session))
                  : std::make_shared<QVXSessionIdentification>(
                        sqlite_rows::readUInt64(row, 0), static_cast<uint32_t>(sqlite3_column_int(row, 1)),
                        sqlite3_column_int(row, last)));
          for (int column = 2; column < last; ++column) {
            const auto& spec = columns[static_cast<size_t>(column)];
            const bool keyColumn = column == 2 || column == 3;  // eventType and name
            // The two key columns are read even when NULL. Other NULL columns are skipped, which
            // leaves the new measurement's own default in place instead of overwriting it with a
            // converted NULL.
            if (keyColumn || sqlite3_column_type(row, column) != SQLITE_NULL) {
              spec.read(*measurement, row, column);
            }
          }
          (sqlite_rows::isActionOrLifecycle(measurement->eventType()) ? actions : result)
              .push_back(std::move(measurement));
        }
        // Walking the actions backwards reverses the row order for that group only. Rows arriving
        // as action A1, request w1, action A2, request w2 are answered as w1, w2, A2, A1.
        result.insert(result.end(), actions.rbegin(), actions.rend());
        const QVXSessionIdentification identity =
            session != nullptr ? QVXSessionIdentification::fromSessionIdentification(*session)
                               : QVXSessionIdentification::empty();
        QVXLog(All, database,
               "getMeasurementsForVisitorId visitorId: %llu sessionId: %u sessionSequence: %d "
               "count: %tu",
               identity.visitorId(), identity.sessionId(), identity.sessionSequence(),
               result.size());
        return result;
      });
}

// Tries the list as one transaction and stops at the first row that does not go in. Answers -1
// when the transaction or the statement cannot be set up, otherwise the number of rows accepted
// before the stop. A result below the list size therefore means that nothing was kept, because of
// the rollback, but it still serves the caller as the index of the failing row. The caller must
// hold the write side of the lock.
int QVXSqliteAbstractionLayer::internalInsertBulkMeasurements(
    const QVXMeasurementList& measurements, std::vector<std::string>* errors,
    std::shared_ptr<QVXMeasurement>* invalidMeasurement) {
  const auto note = [errors](const std::string& text) {
    if (errors != nullptr) errors->push_back(text);
  };
  if (openDbLocked() != 0) {
    QVXLog(Severe, database, "insertBulkMeasurements *** DB Open Failed ***");
    note("insertBulkMeasurements *** DB Open Failed ***");
    return -1;
  }
  if (const auto error = sqlite_rows::execute(db_, "BEGIN TRANSACTION")) {
    const std::string text =
        platform::format("Error while creating insert statement. '%s'", *error);
    QVXLog(Severe, database, "%@", text);
    note(text);
    return -1;
  }
  // Prepared once and reused for the whole list; only the bindings change from row to row.
  Statement query(db_, sqlite_rows::measurementInsertSql());
  if (!query.ok()) {
    const std::string text =
        platform::format("Error while creating insert statement. '%s'", query.error());
    QVXLog(Severe, database, "%@", text);
    note(text);
    // BEGIN has already run, so the transaction must be ended before leaving. SQLite does not nest
    // transactions, and the next BEGIN on this connection would fail otherwise.
    sqlite_rows::execute(db_, "ROLLBACK TRANSACTION");
    return -1;
  }
  const auto& columns = sqlite_rows::measurementColumns();
  const unsigned total = static_cast<unsigned>(measurements.size());
  int stored = 0;
  bool failed = false;
  for (const auto& measurement : measurements) {
    // SQLite numbers parameters from 1, so column 0 of the list goes to parameter 1. The insert
    // statement has to name its columns in the same order as the list.
    for (size_t i = 0; i < columns.size(); ++i) {
      columns[i].bind(*measurement, query.handle(), static_cast<int>(i + 1));
    }
    const auto step = query.stepReadingChanges();
    // The step's code, change count and error were captured first, so resetting loses nothing. The
    // reset makes the statement ready for the next row, and clearing matters because bindings
    // survive a reset: a value left unbound by the next row would otherwise be inherited from this
    // one.
    query.reset();
    query.clearBindings();
    // The loop ends at the first failure, so the current row is always one past those stored. If
    // the third of five rows fails, stored is 2 and the log says [3/5].
    const unsigned position = static_cast<unsigned>(stored + 1);
    if (step.code == SQLITE_DONE && step.changes == 1) {
      ++stored;
      continue;
    }
    failed = true;
    if (step.code == SQLITE_DONE) {
      const std::string text = platform::format(
          "Error in db changes at: [%u/%u]. Wanted: 1 , got: %d ", position, total, step.changes);
      QVXLog(Severe, database, "%@", text);
      note(text);
      break;
    }
    // Hands the refused row to the caller, which uses it to recognise duplicates. It is not set
    // when the step finished with an unexpected change count, so the caller has to expect an empty
    // pointer.
    if (invalidMeasurement != nullptr) *invalidMeasurement = measurement;
    const std::string text = platform::format("Error creating bulk insert at: [%u/%u]. Error: '%s'",
                                              position, total, step.error);
    QVXLog(Warning, database, "%@", text);
    note(text);
    // SQLite's message for a violated unique constraint contains this word; the extra details are
    // gathered for the log only and do not alter the result.
    if (text.find("UNIQUE") != std::string::npos) {
      std::string line = platform::format(
          "Unique constraint failed when inserting a measurement [name: %@, lifecycleSequence0: "
          "%u, visitorId: %@, sessionId: %d, eventType: %ld]",
          measurement->name(), measurement->lifecycleSequence0(), measurement->visitorId(),
          static_cast<int32_t>(measurement->sessionId()),
          static_cast<long>(measurement->eventType()));
      if (measurement->eventType() == QVXEventTypeWebRequest) {
        const bool filter =
            QVXCore::getPropertyManager()->shouldFilterUrlProtocolDuplicates();
        line += platform::format(", filterURLProtocolDuplicates = %@", filter ? "TRUE" : "FALSE");
      }
      // The count includes the refused row itself, hence the test for more than 1 and the
      // subtraction. Three rows with the same name and lifecycle sequence are logged as +2
      // duplicates.
      const auto same = std::count_if(measurements.begin(), measurements.end(), [&](const auto& m) {
        return m->name() == measurement->name() &&
               m->lifecycleSequence0() == measurement->lifecycleSequence0();
      });
      if (same > 1)
        line += platform::format(" +%i duplicate(s) in the bulk.", static_cast<int>(same - 1));
      QVXLog(Warning, database, "%@", line);
    }
    break;
  }
  sqlite_rows::execute(db_, failed ? "ROLLBACK TRANSACTION" : "COMMIT TRANSACTION");
  return stored;
}

int QVXSqliteAbstractionLayer::insertBulkMeasurements(const QVXMeasurementList* measurements) {
  // Done before the write lock is taken, so that the session update does not run under it; the
  // lock is not recursive. The pointer is passed on before the null check below, so the callee has
  // to accept null.
  if (QVXMeasurement::shouldUpdateSessionForMeasurements(measurements)) {
    QVXGlobals::sharedInstance()->updateSession();
  }
  // Held until the return, so the first attempt and the retries form one unit to other threads
  // using this layer.
  std::unique_lock lock(rwLock_);
  if (measurements == nullptr || measurements->empty()) {
    logInsertBulkMeasurementsResult(0, 0, {});
    return 0;
  }
  const QVXMeasurementList& list = *measurements;
  const int n = static_cast<int>(list.size());
  std::shared_ptr<QVXMeasurement> failing;
  const int r = internalInsertBulkMeasurements(list, nullptr, &failing);
  int stored = 0;
  QVXMeasurementList lost;
  const auto slice = [&list](int from, int to) {
    return QVXMeasurementList(list.begin() + from, list.begin() + to);
  };
  if (r == n) {
    stored = n;
  } else if (r <= 0) {
    lost = list;
  } else if (r > n) {
    QVXLog(Severe, database, "Internal error 1! Max result: %d got: %u", n, r);
    logInsertBulkMeasurementsResult(0, n, list);
    return r;
  } else {
    // The first attempt was rolled back, so even the rows it accepted must be inserted again. With
    // n = 5 and r = 2, rows 0 and 1 go in as one transaction, row 2 is put on the lost list, and
    // rows 3 and 4 go in as another, giving stored = 4. Row 2 then gets a last try on its own.
    const auto before = slice(0, r);
    const int resultB = internalInsertBulkMeasurements(before, nullptr, &failing);
    if (resultB == r) {
      stored = r;
    } else {
      lost.insert(lost.end(), before.begin(), before.end());
      if (resultB > r)
        QVXLog(Severe, database, "Internal error 2! Max result: %d got: %u", r, resultB);
    }
    lost.push_back(list[static_cast<size_t>(stored)]);
    if (stored + 1 < n) {
      const auto after = slice(stored + 1, n);
      const int count = static_cast<int>(after.size());
      // This part also succeeds or fails as a whole. If the second of three rows is refused, the
      // result is 1, the transaction is rolled back, and the three rows join the lost list for the
      // single tries below.
      const int resultC = internalInsertBulkMeasurements(after, nullptr, &failing);
      if (resultC == count) {
        stored += count;
      } else {
        lost.insert(lost.end(), after.begin(), after.end());
        if (resultC > count) {
          QVXLog(Severe, database, "Internal error 3! Max result: %d got: %u", count, resultC);
        }
      }
    }
    QVXMeasurementList leftovers;
    QVXMeasurementList stillLost;
    for (const auto& measurement : lost) {
      // The calls above share this pointer, so it holds the row refused most recently. Duplicates
      // of it are not tried again. The single inserts pass null, which keeps the comparison row
      // fixed during the loop.
      const bool duplicate = failing && measurement->isDuplicateOfMeasurement(*failing);
      // A list of one row is its own transaction, so a refused row no longer takes its neighbours
      // down with it. For such a list, 1 means complete success.
      if (!duplicate && internalInsertBulkMeasurements({measurement}, nullptr, nullptr) == 1) {
        ++stored;
        leftovers.push_back(measurement);
      } else {
        stillLost.push_back(measurement);
      }
    }
    // Must precede the log lines, which should name only the rows that remain lost after the
    // single tries.
    lost = std::move(stillLost);
    if (!leftovers.empty()) {
      QVXLog(Warning, database,
             "Successfully inserted leftover measurements - %@ lost measurements - %@",
             sqlite_rows::describeList(leftovers), sqlite_rows::describeList(lost));
    }
  }
  logInsertBulkMeasurementsResult(stored, n, lost);
  return stored;
}

void QVXSqliteAbstractionLayer::logInsertBulkMeasurementsResult(int added, int total,
                                                                const QVXMeasurementList& lost) {
  QVXLog(All, dbManager, "Inserted [%u/%u] items into database", static_cast<unsigned>(added),
         static_cast<unsigned>(total));
  if (!lost.empty()) QVXLog(All, dbManager, "Lost measurements: %@", sqlite_rows::describeList(lost));
}

int QVXSqliteAbstractionLayer::deleteMeasurementsForSessionIdentification(
    const QVXSessionIdentificationProtocol& session) {
  // The identity is bound as parameters 1 to 3, so the WHERE clause has to keep the order visitor
  // id, session id, sequence. A failure shows up as a count of -1 in the log line as well.
  const int changes = runChangeStatement(
      "DELETE FROM RumMeasurement WHERE visitorId=? AND sessionId=? AND sessionSequence=?",
      "deleteMeasurementsForVisitorId *** DB Open Failed ***", &session);
  QVXLog(All, database,
         "deleteMeasurementsForSession visitorId: %llu sessionId: %u sessionSequence: %u count: %i",
         session.visitorId(), session.sessionId(), static_cast<uint32_t>(session.sessionSequence()),
         changes);
  return changes;
}

int QVXSqliteAbstractionLayer::deleteMeasurementForSessionIdentification(
    const QVXSessionIdentificationProtocol& session, int64_t eventType, const std::string& name,
    uint32_t lifecycleSequence0) {
  // Passes no session to the helper because the sequence is parameter 6 here, not 3; the lambda
  // binds the identity itself.
  return runChangeStatement(
      "DELETE FROM RumMeasurement WHERE visitorId=? AND sessionId=? AND eventType=? AND name=? "
      "AND lifecycleSequence0=? AND sessionSequence=?",
      "deleteMeasurement *** DB Open Failed ***", nullptr, [&](sqlite3_stmt* query) {
        sqlite_rows::bindUInt64(session.visitorId(), query, 1);
        // The unsigned id is bound as a signed 32-bit value with the same bits: 4294967295 becomes
        // -1. Reading casts it back to unsigned, so bindings and reads must keep using this
        // conversion for comparisons to match.
        sqlite_rows::bindInt(static_cast<int32_t>(session.sessionId()), query, 2);
        sqlite_rows::bindInt(static_cast<int32_t>(eventType), query, 3);
        sqlite_rows::bindText(name, query, 4);
        sqlite_rows::bindInt(static_cast<int32_t>(lifecycleSequence0), query, 5);
        sqlite_rows::bindInt(session.sessionSequence(), query, 6);
      });
}

int QVXSqliteAbstractionLayer::deleteMeasurementsBeforeDate(const platform::Date& date) {
  // The comparison is strict, so a measurement that starts exactly at the date stays.
  const int changes = runChangeStatement(
      "DELETE FROM RumMeasurement WHERE startTimestamp < ? AND eventType NOT IN (50, 90)",
      "deleteMeasurementsBeforeDate *** DB Open Failed ***", nullptr,
      [&](sqlite3_stmt* query) { sqlite_rows::bindDate(date, query, 1); });
  QVXLog(All, database, "deleteMeasurementsBeforeDate: deleted %i measurements", changes);
  return changes;
}

int QVXSqliteAbstractionLayer::deleteOldestMeasurements(int32_t count) {
  // This guard is essential: SQLite takes a negative LIMIT as no limit, so a count of -1 would
  // delete every measurement outside the two spared kinds.
  if (count <= 0) return 0;
  // The subquery picks the rows by rowid because SQLite accepts ORDER BY and LIMIT directly on
  // DELETE only when built with that option. If fewer rows qualify than asked for, just those are
  // deleted.
  const int changes = runChangeStatement(
      "DELETE FROM RumMeasurement WHERE rowid IN (SELECT rowid FROM RumMeasurement WHERE "
      "eventType NOT IN (50, 90) ORDER BY startTimestamp ASC LIMIT ?)",
      "deleteOldestMeasurements *** DB Open Failed ***", nullptr,
      [&](sqlite3_stmt* query) { sqlite_rows::bindInt(count, query, 1); });
  QVXLog(All, database, "deleteOldestMeasurements: deleted %i measurements", changes);
  return changes;
}

// ---- crash reports ----

int QVXSqliteAbstractionLayer::insertCrashReportForSessionIdentification(
    const QVXSessionIdentificationProtocol& session, const std::string& reportInfo) {
  return withStatement<int>(
      "INSERT INTO ReportInfo (visitorId, sessionId, sessionSequence, reportInfo) VALUES (?,?,?,?)",
      "insertCrashReportWithVisitorId *** DB Open Failed ***",
      "Error while creating crash report insert statement. '%s'", [&](Statement& query) {
        sqlite_rows::bindIdentity(session, query.handle());
        sqlite_rows::bindText(reportInfo, query.handle(), 4);
        return query.run();
      });
}

std::optional<std::string> QVXSqliteAbstractionLayer::getCrashReportForSessionIdentification(
    const QVXSessionIdentificationProtocol& session) {
  return withStatement<std::optional<std::string>>(
      "SELECT reportInfo FROM ReportInfo WHERE visitorId=? AND sessionId=? AND sessionSequence=?",
      "getCrashReportForVisitorId *** DB Open Failed ***",
      "Error while creating select statement. '%s'",
      [&](Statement& query) -> std::optional<std::string> {
        sqlite_rows::bindIdentity(session, query.handle());
        // A missing report and a failed step give the same answer, none. Only the first matching
        // row is read.
        if (query.stepReadingChanges().code != SQLITE_ROW) return std::nullopt;
        return sqlite_rows::readText(query.handle(), 0);
      });
}

int QVXSqliteAbstractionLayer::deleteOlderReports(int32_t keep) {
  // The pairs to delete are first saved in a temporary table, because once the measurements are
  // gone the join could no longer find their reports. The leading DROP clears the table a previous
  // call left on this connection. LIMIT -1 means no limit and is there because SQLite allows
  // OFFSET only after LIMIT. With keep = 2 and crashes starting at 50, 40, 30 and 20, the table
  // holds those at 30 and 20. Crashes without a report, and reports without a crash measurement,
  // are not in the join and stay.
  static const char* const kStatements[] = {
      "DROP TABLE IF EXISTS oldCrashes;",
      "CREATE TEMPORARY TABLE oldCrashes as select rm.rowid rmroid, ri.rowid riroid from "
      "RumMeasurement rm join reportInfo ri on rm.visitorId == ri.visitorId AND rm.sessionId == "
      "ri.sessionId AND rm.sessionSequence == ri.sessionSequence where rm.eventType == 50 order "
      "by rm.startTimestamp DESC limit -1 OFFSET ?;",
      "DELETE FROM RumMeasurement where rowid in (SELECT rmroid from oldCrashes);",
      "DELETE FROM reportInfo where rowid in (SELECT riroid from oldCrashes);",
  };
  // Taken once around the four statements, so the connection cannot be closed between them, which
  // would discard the temporary table.
  std::shared_lock lock(rwLock_);
  if (openDbLocked() != 0) {
    QVXLog(Severe, database, "deleteCrashReportForVisitorId *** DB Open Failed ***");
    return -1;
  }
  int changes = -1;
  for (size_t i = 0; i < std::size(kStatements); ++i) {
    // Prepared one at a time, since the deletes name a table that exists only after the second
    // statement has run.
    Statement query(db_, kStatements[i]);
    if (!query.ok()) {
      QVXLog(Severe, database, "Error while deleting older crash reports. '%s'", query.error());
      return -1;
    }
    // Only the CREATE statement has a parameter. A keep of 0 skips nothing, so each crash that has
    // a report is deleted; SQLite treats a negative offset the same way.
    if (i == 1) sqlite_rows::bindInt(keep, query.handle(), 1);
    changes = query.run();
    if (changes < 0) return -1;
  }
  // The last statement deletes from the report table, so this counts reports, not measurements.
  return changes;
}

int QVXSqliteAbstractionLayer::deleteCrashReportForSessionIdentification(
    const QVXSessionIdentificationProtocol& session) {
  // Removes the report only; the session's crash measurement remains in its own table.
  const int changes = runChangeStatement(
      "DELETE FROM ReportInfo WHERE visitorId=? AND sessionId=? AND sessionSequence=?",
      "deleteCrashReportForVisitorId *** DB Open Failed ***", &session);
  QVXLog(All, database,
         "deleteCrashReportForVisitorId visitorId=%llu sessionId=%u sessionSequence=%u ==> "
         "count=%i",
         session.visitorId(), session.sessionId(), static_cast<uint32_t>(session.sessionSequence()),
         changes);
  return changes;
}

}  // namespace qvx
