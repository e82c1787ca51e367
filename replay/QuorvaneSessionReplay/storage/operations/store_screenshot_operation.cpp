/*
 * Writes one screenshot to local storage and, when the folder limit is reached, frees space and
 * writes once more. The children answer inline, so the second write runs nested inside the
 * closures of the first. The retried_ flag bounds this to two writes, and each path ends in either
 * the success handler or the errors handler.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/store_screenshot_operation.h"

#include <optional>
#include <utility>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"

namespace qvx::replay {

StoreScreenshotOperation::StoreScreenshotOperation(
    std::shared_ptr<LocalStorageOperationFactory> localStorageFactory,
    std::shared_ptr<LogManager> logManager, platform::Bytes imageData, std::string screenshotId,
    SuccessHandler successHandler, ErrorsHandler errorsHandler)
    : localStorageFactory_(std::move(localStorageFactory)),
      logManager_(std::move(logManager)),
      imageData_(std::move(imageData)),
      screenshotId_(std::move(screenshotId)),
      successHandler_(std::move(successHandler)),
      errorsHandler_(std::move(errorsHandler)) {}

void StoreScreenshotOperation::execute() {
  write();
}

// Called by execute() and again by spaceFreed(), with the same image and identifier.
void StoreScreenshotOperation::write() {
  // The children complete, with their closures, before their start() returns.
  localStorageFactory_
      ->makeOperation(LocalStorageOperationType::write(
          imageData_, screenshotId_,
          keepingAlive([this](const std::string& identifier) { writeSucceeded(identifier); }),
          keepingAlive([this](const ReplayError& error) { writeFailed(error); })))
      ->start();
}

void StoreScreenshotOperation::writeSucceeded(const std::string& identifier) {
  finishThen([&] {
    if (successHandler_) successHandler_(identifier);
  });
}

void StoreScreenshotOperation::writeFailed(const ReplayError& error) {
  // Only the folder limit leads to freeing space. Other errors end the run at once with that
  // single error, on the second write as well.
  if (error.is(LocalStorageManagerError::kName, LocalStorageManagerError::folderLimitReached)) {
    // A second limit error means that freeing did not help, so the run gives up instead of
    // looping.
    if (retried_) {
      failFull({});
    } else {
      freeUpSpace();
    }
    return;
  }
  storeLine("Error while storing screenshot: " + error.description());
  finishThen([&] {
    if (errorsHandler_) errorsHandler_({error});
  });
}

void StoreScreenshotOperation::freeUpSpace() {
  localStorageFactory_
      ->makeOperation(LocalStorageOperationType::freeUpSpace(
          imageData_, keepingAlive([this](bool fits, bool currentSessionStopped) {
            spaceFreed(fits, currentSessionStopped);
          }),
          keepingAlive([this](const std::vector<ReplayError>& errors) { freeingFailed(errors); })))
      ->start();
}

void StoreScreenshotOperation::spaceFreed(bool fits, bool currentSessionStopped) {
  if (fits) {
    // Must be set before write(), which completes inline: writeFailed() would otherwise read false
    // and free space again.
    retried_ = true;
    write();
    return;
  }
  if (!currentSessionStopped) {
    failFull({});
    return;
  }
  const auto stopped =
      LocalStorageManagerError::error(LocalStorageManagerError::currentSessionHasBeenStopped);
  // The handler gets two errors, the folder limit first and the stopped session second, and the
  // log gets a line for each.
  failFull({stopped}, stopped.description());
}

void StoreScreenshotOperation::freeingFailed(const std::vector<ReplayError>& errors) {
  failFull(errors);
}

// The folder limit error always leads the list. Errors in `more` reach the handler but not the
// log, unless the caller passes a text in extraLine.
void StoreScreenshotOperation::failFull(std::vector<ReplayError> more,
                                        const std::optional<std::string>& extraLine) {
  std::vector<ReplayError> errors{
      LocalStorageManagerError::error(LocalStorageManagerError::folderLimitReached)};
  errors.insert(errors.end(), more.begin(), more.end());
  storeLine("Purge error while storing screenshot: " + errors.front().description());
  if (extraLine) storeLine(*extraLine);
  finishThen([&] {
    if (errorsHandler_) errorsHandler_(errors);
  });
}

void StoreScreenshotOperation::storeLine(const std::string& text) {
  // The line is stored without a visit, unlike the trim line of a session. Without a log manager
  // it is dropped and the outcome is unchanged.
  if (logManager_) logManager_->addLog(text, platform::Date::now(), std::nullopt);
}

}  // namespace qvx::replay
