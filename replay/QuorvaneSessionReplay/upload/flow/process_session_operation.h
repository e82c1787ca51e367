#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/upload/beacons/session_chunk.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"

namespace qvx::replay {

class EventOperationFactory;
class Session;
class SessionChunkOperationFactory;

// Turns everything a session holds into upload jobs, inline on the calling thread: a chunk of the
// session, its screenshot jobs, then its beacon-data jobs, all collected in one JobsInfo. A failed
// generation is recorded in the JobsInfo's error and logged "Error creating jobs for session:"
// with the visit text (Operations, SEVERE); the screenshot jobs are kept either way.
//
// It deletes nothing: the chunk's events stay stored and readable through handledEvents(), so
// that whoever saves the jobs removes them only once the jobs are safe.
class ProcessSessionOperation : public AsyncOperation {
 public:
  using CompletionHandler = std::function<void(const JobsInfo&)>;

  ProcessSessionOperation(std::shared_ptr<Session> session, JobsInfo jobsInfo,
                          std::shared_ptr<EventOperationFactory> eventOperationFactory,
                          std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory,
                          CompletionHandler completionHandler);

  const std::shared_ptr<Session>& session() const { return session_; }
  const std::shared_ptr<EventOperationFactory>& eventOperationFactory() const {
    return eventOperationFactory_;
  }
  // The events the chunk was made of (empty until the chunk is made).
  const std::vector<std::shared_ptr<Event>>& handledEvents() const { return handledEvents_; }

  // Finishes, logs "Create Sync jobs operation finished" (Operations, ALL) and hands the
  // JobsInfo over, once.
  virtual void finishAndComplete();

 protected:
  void execute() override;

 private:
  void makeJobs(const std::shared_ptr<SessionChunk>& chunk);

  const std::shared_ptr<Session> session_;
  JobsInfo jobsInfo_;
  const std::shared_ptr<EventOperationFactory> eventOperationFactory_;
  const std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory_;
  const CompletionHandler completionHandler_;
  std::vector<std::shared_ptr<Event>> handledEvents_;
  bool completed_ = false;
};

}  // namespace qvx::replay
