/*
 * Describes one piece of session-chunk work as a value and pairs it with the factory that turns
 * the value into an operation. A caller builds the request through a static maker, which packs the
 * session, data and handlers into a variant; makeOperation then unpacks it and moves them on. The
 * factory adds the long-lived collaborators, which its constructor receives and no setter changes.
 * Several operations can therefore share them, while the contents of a request belong to one
 * operation.
 */
#pragma once

#include <memory>
#include <utility>
#include <variant>

#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_data.h"
#include "replay/QuorvaneSessionReplay/upload/flow/process_session_operation.h"
#include "replay/QuorvaneSessionReplay/upload/flow/sync_current_session_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/generate_sync_job_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operations.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

// Declarations are enough because this header only holds shared_ptrs to these types, and a
// shared_ptr can be copied and destroyed while its type is incomplete. The headers included above
// are needed for the nested handler types.
class BeaconDataJobOperationFactory;
class BeaconSerializerTagProtocol;
class CurrentSessionDataSource;
class EventOperationFactory;
class LogOperationFactory;
class ScreenshotJobOperationFactory;
class SessionOperationFactory;
class SessionReplayFlagsProviding;
class TrackingConfigurationDataSource;

// The work of the session-chunk pipeline, one case each.
class SessionChunkOperationType : public OperationType {
 public:
  // A chunk of everything the session holds (CreateSessionChunkOperation).
  struct CreateSessionChunk {
    // May be null: the operation then fills a chunk for a default VisitId, with no events and no
    // log lines.
    std::shared_ptr<Session> session;
    // Receives the filled chunk after the operation has finished; an empty handler is skipped.
    CreateSessionChunkOperation::SuccessHandler onCompletion;
  };
  // The beacon-data jobs of a filled chunk (GenerateSyncJobOperation).
  struct GenerateSyncJob {
    // Read for its visit id before it moves into the operation; null gives the log text of a
    // default VisitId.
    std::shared_ptr<Session> session;
    // Handed on unread: the factory makes the same operation whatever the result holds.
    SerializedDataResult serializedData;
    GenerateSyncJobOperation::SuccessHandler onSuccess;
    GenerateSyncJobOperation::ErrorHandler onError;
  };
  // A session's jobs, made but not saved (ProcessSessionOperation).
  struct Process {
    // Moved on unchecked; the factory itself does not look into this session.
    std::shared_ptr<Session> session;
    ProcessSessionOperation::CompletionHandler onCompletion;
  };
  // The screenshot jobs of a chunk (CreateScreenshotJobsFromSessionChunkOperation).
  struct CreateScreenshotJobs {
    // Gets each job through addJob. Null skips only that step, and the list for the handler is
    // still built.
    std::shared_ptr<Session> session;
    // Null gives an empty list, and the handler is still called with it.
    std::shared_ptr<SessionChunk> sessionChunk;
    // Receives at most one job per screenshot id, the first one met in the chunk.
    CreateScreenshotJobsFromSessionChunkOperation::CompletionHandler onCompletion;
  };

  // What is new in the session being recorded, sent now (SyncCurrentSessionOperation).
  struct SyncCurrentSession {
    // No session travels with this case; the operation gets the factory's current-session data
    // source instead.
    SyncCurrentSessionOperation::SuccessHandler onSuccess;
    SyncCurrentSessionOperation::ErrorsHandler onErrors;
  };

  using Case = std::variant<CreateSessionChunk, GenerateSyncJob, Process, CreateScreenshotJobs,
                            SyncCurrentSession>;

  // Explicit, so a bare case struct is not silently converted into a request.
  explicit SessionChunkOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  // The mutable view lets makeOperation move the members out. After that the case is still the
  // same one, but its pointers are null and its handlers must not be relied on.
  Case& value() { return case_; }

  // Like the other makers, takes its arguments by value and moves them twice, into the case and
  // then into the variant, so passing temporaries copies no handler or pointer.
  static SessionChunkOperationType createSessionChunk(
      std::shared_ptr<Session> session, CreateSessionChunkOperation::SuccessHandler onCompletion) {
    return SessionChunkOperationType(
        CreateSessionChunk{std::move(session), std::move(onCompletion)});
  }
  static SessionChunkOperationType generateSyncJob(
      std::shared_ptr<Session> session, SerializedDataResult serializedData,
      GenerateSyncJobOperation::SuccessHandler onSuccess,
      GenerateSyncJobOperation::ErrorHandler onError) {
    // The braces fill the struct by position, so a change in the order of its fields must be
    // repeated here.
    return SessionChunkOperationType(GenerateSyncJob{std::move(session), std::move(serializedData),
                                                     std::move(onSuccess), std::move(onError)});
  }
  static SessionChunkOperationType process(std::shared_ptr<Session> session,
                                           ProcessSessionOperation::CompletionHandler onCompletion) {
    return SessionChunkOperationType(Process{std::move(session), std::move(onCompletion)});
  }
  static SessionChunkOperationType createScreenshotJobs(
      std::shared_ptr<Session> session, std::shared_ptr<SessionChunk> sessionChunk,
      CreateScreenshotJobsFromSessionChunkOperation::CompletionHandler onCompletion) {
    return SessionChunkOperationType(CreateScreenshotJobs{
        std::move(session), std::move(sessionChunk), std::move(onCompletion)});
  }
  // The two handlers differ in role but are told apart only by position here, so keep success
  // before errors.
  static SessionChunkOperationType syncCurrentSession(
      SyncCurrentSessionOperation::SuccessHandler onSuccess,
      SyncCurrentSessionOperation::ErrorsHandler onErrors) {
    return SessionChunkOperationType(SyncCurrentSession{std::move(onSuccess), std::move(onErrors)});
  }

 private:
  // Holds one case at a time, told apart by its type. Two kinds of work with the same fields still
  // need two structs, or the dispatch in makeOperation could not separate them.
  Case case_;
};

// Makes the operations that cut the stored sessions into upload jobs, and the upload of the
// session being recorded (each with a time checker of its own). Held by a shared_ptr: it hands
// itself to the operations that ask it for their siblings. The two sync factories are held
// through their common base.
class SessionChunkOperationFactory
    : public std::enable_shared_from_this<SessionChunkOperationFactory> {
 public:
  using OperationKind = SessionChunkOperationType;

  // Stores the pointers as given, without a null check. The chunk-filling operation copes with a
  // null log factory (no log lines) and a null configuration source (cluster version 1).
  SessionChunkOperationFactory(
      std::shared_ptr<LogOperationFactory> logOperationFactory,
      std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
      std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
      std::shared_ptr<SyncOperationFactory<BeaconDataJob>> syncBeaconDataJobOperationFactory,
      std::shared_ptr<SyncOperationFactory<ScreenshotJob>> syncScreenshotJobsOperationFactory,
      std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory,
      std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobOperationFactory,
      std::shared_ptr<EventOperationFactory> eventOperationFactory,
      std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer,
      std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource,
      std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags)
      : logOperationFactory_(std::move(logOperationFactory)),
        currentSessionDataSource_(std::move(currentSessionDataSource)),
        sessionOperationFactory_(std::move(sessionOperationFactory)),
        syncBeaconDataJobOperationFactory_(std::move(syncBeaconDataJobOperationFactory)),
        syncScreenshotJobsOperationFactory_(std::move(syncScreenshotJobsOperationFactory)),
        screenshotJobOperationFactory_(std::move(screenshotJobOperationFactory)),
        beaconDataJobOperationFactory_(std::move(beaconDataJobOperationFactory)),
        eventOperationFactory_(std::move(eventOperationFactory)),
        beaconSerializer_(std::move(beaconSerializer)),
        trackingConfigurationDataSource_(std::move(trackingConfigurationDataSource)),
        sessionReplayFlags_(std::move(sessionReplayFlags)) {}
  // Virtual because makeOperation can be overridden, so a derived factory may be destroyed through
  // a pointer to this class.
  virtual ~SessionChunkOperationFactory() = default;

  // A copy would not share the original's owner, and shared_from_this() on it would throw until a
  // shared_ptr of its own held it. Deleting the copy also rules out moving.
  SessionChunkOperationFactory(const SessionChunkOperationFactory&) = delete;
  SessionChunkOperationFactory& operator=(const SessionChunkOperationFactory&) = delete;

  // This and the getters below return a reference to the field, valid while the factory lives;
  // copy the shared_ptr to keep the object longer.
  const std::shared_ptr<LogOperationFactory>& logOperationFactory() const {
    return logOperationFactory_;
  }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }
  const std::shared_ptr<SessionOperationFactory>& sessionOperationFactory() const {
    return sessionOperationFactory_;
  }
  const std::shared_ptr<SyncOperationFactory<BeaconDataJob>>& syncBeaconDataJobOperationFactory()
      const {
    return syncBeaconDataJobOperationFactory_;
  }
  const std::shared_ptr<SyncOperationFactory<ScreenshotJob>>& syncScreenshotJobsOperationFactory()
      const {
    return syncScreenshotJobsOperationFactory_;
  }
  const std::shared_ptr<ScreenshotJobOperationFactory>& screenshotJobOperationFactory() const {
    return screenshotJobOperationFactory_;
  }
  const std::shared_ptr<BeaconDataJobOperationFactory>& beaconDataJobOperationFactory() const {
    return beaconDataJobOperationFactory_;
  }
  const std::shared_ptr<EventOperationFactory>& eventOperationFactory() const {
    return eventOperationFactory_;
  }
  const std::shared_ptr<BeaconSerializerTagProtocol>& beaconSerializer() const {
    return beaconSerializer_;
  }
  const std::shared_ptr<TrackingConfigurationDataSource>& trackingConfigurationDataSource() const {
    return trackingConfigurationDataSource_;
  }
  const std::shared_ptr<SessionReplayFlagsProviding>& sessionReplayFlags() const {
    return sessionReplayFlags_;
  }

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(SessionChunkOperationType kind);

 private:
  // Used for CreateSessionChunk only, to read the visit's stored log lines.
  std::shared_ptr<LogOperationFactory> logOperationFactory_;
  // Used for SyncCurrentSession only, as are the session, sync, screenshot-job and beacon-job
  // factories below.
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<SessionOperationFactory> sessionOperationFactory_;
  std::shared_ptr<SyncOperationFactory<BeaconDataJob>> syncBeaconDataJobOperationFactory_;
  std::shared_ptr<SyncOperationFactory<ScreenshotJob>> syncScreenshotJobsOperationFactory_;
  std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory_;
  std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobOperationFactory_;
  // Shared by Process and SyncCurrentSession.
  std::shared_ptr<EventOperationFactory> eventOperationFactory_;
  // Used for GenerateSyncJob only, as are the flags below.
  std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer_;
  // Shared by CreateSessionChunk, GenerateSyncJob and SyncCurrentSession.
  std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource_;
  std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags_;
};

}  // namespace qvx::replay
