#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/session_chunk.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"

namespace qvx::replay {

class LogOperationFactory;
class Session;
class TrackingConfigurationDataSource;

// A log line's time as the chunk's "debug" entries write it: whole milliseconds since 1970, the
// fraction dropped; a time before 1970 or NaN gives 0, one beyond 2^64 - 1 ms gives 2^64 - 1.
std::uint64_t logMilliseconds(platform::Date time);

// The data protocol version a chunk is written with for the cluster's supported version: at most
// SessionChunk::kMaxDataProtocolVersion; a negative version counts as the default 1.
std::int64_t chunkDataProtocolVersion(std::int64_t clusterSupportedVersion);

// The session's events as one payload: each event is added to `chunk`; the result is the
// session's own form with, when it has events, "windows": [{"views": [each event's non-empty
// dictionary]}] and the range from the earliest start to the latest end of the events that have
// both times.
TimedDictionary sessionTimedDictionary(const Session& session, SessionChunk& chunk);

// Fills a chunk from a session: every event the session holds now, the visit's stored log lines
// (read inline by a GetAllLogsOperation; none when they cannot be read) under "debug", and the
// data protocol version of the current configuration. Finishes, then hands the chunk to the
// handler, once. Never fails.
class CreateSessionChunkOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void(const std::shared_ptr<SessionChunk>&)>;

  CreateSessionChunkOperation(std::shared_ptr<Session> session,
                              std::shared_ptr<LogOperationFactory> logOperationFactory,
                              std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration,
                              SuccessHandler successHandler);

  const std::shared_ptr<Session>& session() const { return session_; }
  const std::shared_ptr<SessionChunk>& sessionChunk() const { return sessionChunk_; }

 protected:
  void execute() override;

 private:
  void fill(const std::vector<std::shared_ptr<Log>>& logs);

  const std::shared_ptr<Session> session_;
  const std::shared_ptr<SessionChunk> sessionChunk_;
  const std::shared_ptr<LogOperationFactory> logOperationFactory_;
  const std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration_;
  const SuccessHandler successHandler_;
};

// Makes one ScreenshotJob per distinct screenshot of a chunk, in the chunk's screenshot order:
// each job is added to the session's jobs; the result lists one job per screenshot id. Finishes,
// then hands the list over. Never fails.
class CreateScreenshotJobsFromSessionChunkOperation : public AsyncOperation {
 public:
  using CompletionHandler = std::function<void(const std::vector<std::shared_ptr<ScreenshotJob>>&)>;

  CreateScreenshotJobsFromSessionChunkOperation(std::shared_ptr<Session> session,
                                                std::shared_ptr<SessionChunk> sessionChunk,
                                                CompletionHandler completionHandler);

 protected:
  void execute() override;

 private:
  const std::shared_ptr<Session> session_;
  const std::shared_ptr<SessionChunk> sessionChunk_;
  const CompletionHandler completionHandler_;
};

}  // namespace qvx::replay
