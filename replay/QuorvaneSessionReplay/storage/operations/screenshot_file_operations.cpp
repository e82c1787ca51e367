/*
 * Carries out the file work on stored screenshots and turns the exceptions of the storage layer
 * into error closures. The write and the full removal are single calls to the storage manager. The
 * purge has two phases: it first collects the image identifiers still in use, then lists the
 * folder and deletes what is not among them. Its counts, freed size and errors live in members
 * because they pass from one phase to the next, so an instance is meant for one run.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/screenshot_file_operations.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/image_id_operations_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

WriteDataOperation::WriteDataOperation(std::shared_ptr<LocalStorageManager> localStorageManager,
                                       platform::Bytes data, std::string identifier,
                                       SuccessHandler onSuccessHandler,
                                       ErrorHandler onErrorHandler)
    : localStorageManager_(std::move(localStorageManager)),
      data_(std::move(data)),
      identifier_(std::move(identifier)),
      onSuccessHandler_(std::move(onSuccessHandler)),
      onErrorHandler_(std::move(onErrorHandler)) {}

void WriteDataOperation::execute() {
  try {
    // A throw from here skips the log line, so only a real write is logged.
    localStorageManager_->writeScreenshot(identifier_, data_);
    // The byte count follows the identifier with nothing between them.
    SRLogger::log(LogCategory::replayPersistence,
                  "Data write (" + identifier_ + std::to_string(data_.size()) + ")",
                  LogLevel::all);
  } catch (const ReplayError& error) {
    // The already-exists error falls through to the success path below; any other ReplayError ends
    // the operation here.
    if (!error.is(LocalStorageManagerError::kName, LocalStorageManagerError::alreadyExists)) {
      finishThen([&] {
        if (onErrorHandler_) onErrorHandler_(error);
      });
      return;
    }
  }
  finishThen([&] {
    if (onSuccessHandler_) onSuccessHandler_(identifier_);
  });
}

PurgeScreenshotsOperation::PurgeScreenshotsOperation(
    std::shared_ptr<LocalStorageProtocol> localStorage,
    std::shared_ptr<ImageIdOperationsFactory> imageIdOperationsFactory,
    SuccessHandler onSuccessHandler, ScreenshotErrorsHandler onErrorHandler)
    : localStorage_(std::move(localStorage)),
      imageIdOperationsFactory_(std::move(imageIdOperationsFactory)),
      onSuccessHandler_(std::move(onSuccessHandler)),
      onErrorHandler_(std::move(onErrorHandler)) {}

void PurgeScreenshotsOperation::execute() {
  // The closures run before start() returns; each holds this operation all the same.
  auto counting = imageIdOperationsFactory_->makeOperation(ImageIdOperationsType::getAll(
      keepingAlive([this](const ImageIdCounts& counts) { onImageIdsReceived(counts); }),
      keepingAlive([this](const std::vector<ReplayError>& errors) { onImageIdsFailed(errors); })));
  counting->start();
}

// Keeps the counts in a member, where purge() looks names up.
void PurgeScreenshotsOperation::onImageIdsReceived(const ImageIdCounts& counts) {
  md5sDictionary_ = counts;
  purge();
}

// Ends without calling purge(): without the references, files still in use could not be told from
// unused ones.
void PurgeScreenshotsOperation::onImageIdsFailed(const std::vector<ReplayError>& errors) {
  errors_ = errors;
  fail();
}

void PurgeScreenshotsOperation::purge() {
  std::vector<std::string> names;
  try {
    names = localStorage_->getAllScreenshotIdentifiers();
  } catch (const ReplayError& error) {
    errors_.push_back(error);
    fail();
    return;
  }
  for (const auto& name : names) {
    // Only the presence of the name matters, not the count stored with it.
    if (md5sDictionary_.count(name) != 0) continue;
    try {
      // A throw leaves the sum as it was and the loop goes on. If one file frees 12 and the next
      // fails, purgedSize_ is 12 and errors_ holds one entry, so the operation ends in fail().
      purgedSize_ += localStorage_->removeScreenshot(name);
    } catch (const ReplayError& error) {
      errors_.push_back(error);
    }
  }
  // One failed file is enough to report failure, although the other files are already gone.
  if (!errors_.empty()) {
    fail();
    return;
  }
  finishThen([&] {
    if (onSuccessHandler_) onSuccessHandler_(purgedSize_);
  });
}

void PurgeScreenshotsOperation::fail() {
  finishThen([&] {
    if (onErrorHandler_) onErrorHandler_(errors_);
  });
}

RemoveAllScreenshotsOperation::RemoveAllScreenshotsOperation(
    std::shared_ptr<LocalStorageManager> localStorageManager, SuccessHandler onSuccessHandler,
    ScreenshotErrorsHandler onErrorsHandler)
    : localStorageManager_(std::move(localStorageManager)),
      onSuccessHandler_(std::move(onSuccessHandler)),
      onErrorsHandler_(std::move(onErrorsHandler)) {}

// At most one error can occur, but it goes into a list because the handler type is shared with the
// purge.
void RemoveAllScreenshotsOperation::execute() {
  try {
    localStorageManager_->removeAllScreenshots();
  } catch (const ReplayError& error) {
    errors_.push_back(error);
    finishThen([&] {
      if (onErrorsHandler_) onErrorsHandler_(errors_);
    });
    return;
  }
  finishThen([&] {
    if (onSuccessHandler_) onSuccessHandler_();
  });
}

}  // namespace qvx::replay
