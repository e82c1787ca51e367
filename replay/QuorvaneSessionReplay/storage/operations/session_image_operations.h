#pragma once

// The operations on the stored images of sessions: saving one image and reading a visit's images.
// Each runs one request of the store on the thread that starts it, then finishes and calls exactly
// one of its closures. A failure is logged (Persistence, SEVERE) and kept as a replay log line of
// the current session, when there is one.

#include <memory>

#include "replay/QuorvaneSessionReplay/storage/operations/job_operations.h"
#include "replay/QuorvaneSessionReplay/storage/session_images_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session_image.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/get_all_operation.h"

namespace qvx::replay {

class LogManager;

// Writes one session image (found by identifier and updated, or created under its session's row).
// Failure line: "Error saving <screenshot id> error: …".
class SaveSessionImageOperation : public CompletionOperation {
 public:
  SaveSessionImageOperation(std::shared_ptr<SessionImagesRepository> sessionImageRepository,
                            std::shared_ptr<SessionImage> sessionImage,
                            std::shared_ptr<LogManager> logManager,
                            StoreSuccessHandler onSuccessHandler,
                            StoreErrorHandler onErrorHandler);

  const std::shared_ptr<SessionImagesRepository>& sessionImageRepository() const {
    return sessionImageRepository_;
  }
  const std::shared_ptr<SessionImage>& sessionImage() const { return sessionImage_; }
  const std::shared_ptr<LogManager>& logManager() const { return logManager_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<SessionImagesRepository> sessionImageRepository_;
  const std::shared_ptr<SessionImage> sessionImage_;
  const std::shared_ptr<LogManager> logManager_;
};

// Reads the stored images of one visit. Failure line: "It was not possible to retrieve all
// sessionImages due to error: …".
class GetSessionImagesOperation : public GetAllOperation<SessionImage> {
 public:
  GetSessionImagesOperation(std::shared_ptr<SessionImagesRepository> sessionImagesRepository,
                            std::shared_ptr<LogManager> logManager, VisitId visitId,
                            SuccessHandler successHandler, ErrorHandler errorHandler);

  const std::shared_ptr<SessionImagesRepository>& sessionImagesRepository() const {
    return sessionImagesRepository_;
  }
  const std::shared_ptr<LogManager>& logManager() const { return logManager_; }
  const VisitId& visitId() const { return visitId_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<SessionImagesRepository> sessionImagesRepository_;
  const std::shared_ptr<LogManager> logManager_;
  const VisitId visitId_;
};

}  // namespace qvx::replay
