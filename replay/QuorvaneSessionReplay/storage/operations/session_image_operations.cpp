/*
 * Saves one session image or fetches those of a visit, going through the session images
 * repository. Both operations make one blocking store call, then report through the succeed() or
 * fail() of their base class. On failure they also send the same text to the logger and to the log
 * manager through logAndKeep(), before the error reaches the caller.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/session_image_operations.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/db_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_image_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/operations/fetch_models.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {
namespace session_image_operations_detail {

// Needed by the fetch only; the save passes just the mapper.
constexpr const char* kSessionImageEntity = "DBSessionImage";

// Logs the line and keeps it for the current session's upload.
void logAndKeep(const std::shared_ptr<LogManager>& logManager, const std::string& line) {
  // Logged first and unconditionally, so the line is not lost when there is no log manager.
  SRLogger::log(LogCategory::replayPersistence, line, LogLevel::severe);
  if (logManager) logManager->addLog(line, platform::Date::now(), std::nullopt);
}

}  // namespace session_image_operations_detail

using session_image_operations_detail::logAndKeep;

SaveSessionImageOperation::SaveSessionImageOperation(
    std::shared_ptr<SessionImagesRepository> sessionImageRepository,
    std::shared_ptr<SessionImage> sessionImage, std::shared_ptr<LogManager> logManager,
    StoreSuccessHandler onSuccessHandler, StoreErrorHandler onErrorHandler)
    : CompletionOperation(std::move(onSuccessHandler), std::move(onErrorHandler)),
      sessionImageRepository_(std::move(sessionImageRepository)),
      sessionImage_(std::move(sessionImage)),
      logManager_(std::move(logManager)) {}

// The image must not be null, since the failure line reads its screenshot id.
void SaveSessionImageOperation::execute() {
  // The client saves lists, so the single image is wrapped in one.
  const std::vector<std::shared_ptr<SessionImage>> images{sessionImage_};
  const auto outcome = sessionImageRepository_->dbClient()->save(images, SessionImageMapper());
  if (!outcome.isSuccess()) {
    logAndKeep(logManager_, "Error saving " + sessionImage_->screenshotId() +
                                " error: " + outcome.error().description());
    // The caller gets the store's own error, not the text composed for the log.
    fail(outcome.error());
    return;
  }
  succeed();
}

GetSessionImagesOperation::GetSessionImagesOperation(
    std::shared_ptr<SessionImagesRepository> sessionImagesRepository,
    std::shared_ptr<LogManager> logManager, VisitId visitId, SuccessHandler successHandler,
    ErrorHandler errorHandler)
    : GetAllOperation<SessionImage>(std::move(successHandler), std::move(errorHandler)),
      sessionImagesRepository_(std::move(sessionImagesRepository)),
      logManager_(std::move(logManager)),
      visitId_(std::move(visitId)) {}

// fetchModels fills the list passed to it and returns an error only on failure. The visit id in
// the query limits the result to that visit.
void GetSessionImagesOperation::execute() {
  Items images;
  const auto failure = fetchModels(*sessionImagesRepository_,
                                   session_image_operations_detail::kSessionImageEntity,
                                   CoreDataQueryType::getSessionImages(visitId_),
                                   SessionImageMapper(), images);
  // Whatever the list holds at this point is discarded; the caller receives the error alone.
  if (failure) {
    logAndKeep(logManager_, "It was not possible to retrieve all sessionImages due to error: " +
                                failure->description());
    fail(*failure);
    return;
  }
  // An empty list also counts as success, so a visit without images is not reported as an error.
  succeed(images);
}

}  // namespace qvx::replay
