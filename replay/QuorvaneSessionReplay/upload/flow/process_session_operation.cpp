/*
 * Builds the upload jobs of one session in stages: a chunk, its screenshot jobs, its serialized
 * data and finally the beacon-data jobs. Each stage hands its result back through a callback that
 * writes to locals of the running method, so the nested operations must report before start()
 * returns. Success, failure and a stage that stays silent all lead to finishAndComplete(), which
 * passes on jobsInfo_ a single time.
 */
#include "replay/QuorvaneSessionReplay/upload/flow/process_session_operation.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

ProcessSessionOperation::ProcessSessionOperation(
    std::shared_ptr<Session> session, JobsInfo jobsInfo,
    std::shared_ptr<EventOperationFactory> eventOperationFactory,
    std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory,
    CompletionHandler completionHandler)
    : session_(std::move(session)),
      jobsInfo_(std::move(jobsInfo)),
      eventOperationFactory_(std::move(eventOperationFactory)),
      sessionChunkOperationFactory_(std::move(sessionChunkOperationFactory)),
      completionHandler_(std::move(completionHandler)) {}

void ProcessSessionOperation::execute() {
  bool chunkMade = false;
  auto makeChunk = sessionChunkOperationFactory_->makeOperation(
      SessionChunkOperationType::createSessionChunk(
          session_, [this, &chunkMade](const std::shared_ptr<SessionChunk>& chunk) {
            // A repeated report is ignored, since a second run of makeJobs() would add the same
            // session's jobs again.
            if (chunkMade) return;
            chunkMade = true;
            makeJobs(chunk);
          }));
  makeChunk->start();
  // A chunk operation that never reported (cancelled) leaves nothing to make.
  if (!chunkMade) finishAndComplete();
}

void ProcessSessionOperation::makeJobs(const std::shared_ptr<SessionChunk>& chunk) {
  // Stored before any job is made, so handledEvents() is already filled when the completion
  // handler runs, on failure as well.
  handledEvents_ = chunk->events();
  // Stays empty if the screenshot stage reports nothing; the beacon data is then still serialized
  // and generated.
  std::vector<std::shared_ptr<ScreenshotJob>> screenshotJobs;
  auto makeScreenshotJobs = sessionChunkOperationFactory_->makeOperation(
      SessionChunkOperationType::createScreenshotJobs(
          session_, chunk,
          [&screenshotJobs](const std::vector<std::shared_ptr<ScreenshotJob>>& jobs) {
            screenshotJobs = jobs;
          }));
  makeScreenshotJobs->start();

  const std::string visitText = chunk->visitId().visitText();
  auto generationFailed = [this, &screenshotJobs, &visitText](const ReplayError& error) {
    jobsInfo_.error = error;
    // Appended and not assigned, so jobs already in the JobsInfo given to the constructor are
    // kept. With 2 there and 3 made here, the handler receives 5.
    jobsInfo_.screenshotJobs.insert(jobsInfo_.screenshotJobs.end(), screenshotJobs.begin(),
                                    screenshotJobs.end());
    SRLogger::log(LogCategory::operations, "Error creating jobs for session:" + visitText,
                  LogLevel::severe);
    finishAndComplete();
  };

  // The chunk's version is at most 4; one that the beacon cannot hold is refused, never cut.
  auto serialized = serializedDataOf(chunk, screenshotJobs);
  // Returning here keeps the generation below from dereferencing an empty result.
  if (!serialized) {
    generationFailed(BeaconSerializerError::error(BeaconSerializerError::sessionDataError));
    return;
  }
  // Shared by both callbacks, so the first report wins: an error after a success neither
  // overwrites the result nor adds the screenshot jobs twice.
  bool reported = false;
  auto generate = sessionChunkOperationFactory_->makeOperation(
      SessionChunkOperationType::generateSyncJob(
          session_, std::move(*serialized),
          [this, &screenshotJobs, &reported](const std::vector<std::shared_ptr<BeaconDataJob>>& jobs) {
            if (reported) return;
            reported = true;
            jobsInfo_.beaconDataJobs.insert(jobsInfo_.beaconDataJobs.end(), jobs.begin(),
                                            jobs.end());
            jobsInfo_.screenshotJobs.insert(jobsInfo_.screenshotJobs.end(),
                                            screenshotJobs.begin(), screenshotJobs.end());
            finishAndComplete();
          },
          [&reported, &generationFailed](const ReplayError& error) {
            if (reported) return;
            reported = true;
            generationFailed(error);
          }));
  generate->start();
  // Without this fallback a silent generation would leave the operation unfinished and its
  // completion handler uncalled.
  if (!reported) {
    // A generation that never reported (cancelled) made no job.
    generationFailed(BeaconSerializerError::error(BeaconSerializerError::noBeacon));
  }
}

void ProcessSessionOperation::finishAndComplete() {
  if (completed_) return;
  // Set before the handler runs, so a call to finishAndComplete() from inside the handler returns
  // at the check above.
  completed_ = true;
  finishThen([&] {
    SRLogger::log(LogCategory::operations, "Create Sync jobs operation finished", LogLevel::all);
    if (completionHandler_) completionHandler_(jobsInfo_);
  });
}

}  // namespace qvx::replay
