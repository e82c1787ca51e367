#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/storage/operations/session_maintenance_operations.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"

namespace qvx::replay {

class LocalStorageOperationFactory;
class LogManager;

// Stores the JPEG of a newly tracked event in the screenshot folder. An image whose file is there
// already counts as stored. When the folder is full it has space freed (FreeUpSpaceOperation)
// and, when the image fits then, writes once more; a second refusal is final, so the run never
// loops. A final failure reaches errorsHandler as a list that starts with folderLimitReached when
// the folder was full (then currentSessionHasBeenStopped when the current session was stopped to
// make room, or the errors of the freeing run), or holds the write's own error; each failure is
// also stored as a replay log line of the current session.
class StoreScreenshotOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void(const std::string&)>;

  StoreScreenshotOperation(std::shared_ptr<LocalStorageOperationFactory> localStorageFactory,
                           std::shared_ptr<LogManager> logManager, platform::Bytes imageData,
                           std::string screenshotId, SuccessHandler successHandler,
                           ErrorsHandler errorsHandler);

  const std::shared_ptr<LocalStorageOperationFactory>& localStorageFactory() const {
    return localStorageFactory_;
  }
  const std::shared_ptr<LogManager>& logManager() const { return logManager_; }
  const platform::Bytes& imageData() const { return imageData_; }
  const std::string& screenshotId() const { return screenshotId_; }

 protected:
  void execute() override;

 private:
  void write();
  void writeSucceeded(const std::string& identifier);
  void writeFailed(const ReplayError& error);
  void freeUpSpace();
  void spaceFreed(bool fits, bool currentSessionStopped);
  void freeingFailed(const std::vector<ReplayError>& errors);
  // Reports folderLimitReached followed by `more`, after the "Purge error…" line and `extraLine`.
  void failFull(std::vector<ReplayError> more,
                const std::optional<std::string>& extraLine = std::nullopt);
  void storeLine(const std::string& text);

  const std::shared_ptr<LocalStorageOperationFactory> localStorageFactory_;
  const std::shared_ptr<LogManager> logManager_;
  const platform::Bytes imageData_;
  const std::string screenshotId_;
  const SuccessHandler successHandler_;
  const ErrorsHandler errorsHandler_;
  bool retried_ = false;
};

}  // namespace qvx::replay
