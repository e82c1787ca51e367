#pragma once

// The operations on the screenshot folder: one write, the purge of files nothing refers to, and
// the removal of every file. Each is started inline by the operation that needs it, runs on that
// thread, then finishes and calls exactly one of its closures.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/storage/operations/get_all_stored_images_ids_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class ImageIdOperationsFactory;
class LocalStorageManager;
class LocalStorageProtocol;

// Writes one screenshot file. An identifier that already has its file counts as written (nothing
// logged); after a real write it logs "Data write (<identifier><byte count>)" (Persistence, ALL).
class WriteDataOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void(const std::string&)>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  WriteDataOperation(std::shared_ptr<LocalStorageManager> localStorageManager,
                     platform::Bytes data, std::string identifier,
                     SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler);

  const std::shared_ptr<LocalStorageManager>& localStorageManager() const {
    return localStorageManager_;
  }
  const platform::Bytes& data() const { return data_; }
  const std::string& identifier() const { return identifier_; }
  const SuccessHandler& onSuccessHandler() const { return onSuccessHandler_; }
  const ErrorHandler& onErrorHandler() const { return onErrorHandler_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<LocalStorageManager> localStorageManager_;
  const platform::Bytes data_;
  const std::string identifier_;
  const SuccessHandler onSuccessHandler_;
  const ErrorHandler onErrorHandler_;
};

// Deletes every entry of the screenshot folder that no stored event and no stored screenshot job
// names, and reports the KiB freed. When the references cannot be read, or the folder cannot be
// listed, nothing is removed; a file that cannot be removed is reported with its error while the
// others are still removed (the KiB freed are then not reported).
class PurgeScreenshotsOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void(double)>;

  PurgeScreenshotsOperation(std::shared_ptr<LocalStorageProtocol> localStorage,
                            std::shared_ptr<ImageIdOperationsFactory> imageIdOperationsFactory,
                            SuccessHandler onSuccessHandler, ScreenshotErrorsHandler onErrorHandler);

  const std::shared_ptr<LocalStorageProtocol>& localStorage() const { return localStorage_; }
  const std::shared_ptr<ImageIdOperationsFactory>& imageIdOperationsFactory() const {
    return imageIdOperationsFactory_;
  }
  const SuccessHandler& onSuccessHandler() const { return onSuccessHandler_; }
  const ScreenshotErrorsHandler& onErrorHandler() const { return onErrorHandler_; }
  const ImageIdCounts& md5sDictionary() const { return md5sDictionary_; }
  double purgedSize() const { return purgedSize_; }
  const std::vector<ReplayError>& errors() const { return errors_; }

 protected:
  void execute() override;

 private:
  void onImageIdsReceived(const ImageIdCounts& counts);
  void onImageIdsFailed(const std::vector<ReplayError>& errors);
  void purge();
  void fail();

  const std::shared_ptr<LocalStorageProtocol> localStorage_;
  const std::shared_ptr<ImageIdOperationsFactory> imageIdOperationsFactory_;
  const SuccessHandler onSuccessHandler_;
  const ScreenshotErrorsHandler onErrorHandler_;
  ImageIdCounts md5sDictionary_;
  double purgedSize_ = 0;
  std::vector<ReplayError> errors_;
};

// Deletes the screenshot folder with every file and makes it again, empty.
class RemoveAllScreenshotsOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void()>;

  RemoveAllScreenshotsOperation(std::shared_ptr<LocalStorageManager> localStorageManager,
                                SuccessHandler onSuccessHandler,
                                ScreenshotErrorsHandler onErrorsHandler);

  const std::shared_ptr<LocalStorageManager>& localStorageManager() const {
    return localStorageManager_;
  }
  const SuccessHandler& onSuccessHandler() const { return onSuccessHandler_; }
  const ScreenshotErrorsHandler& onErrorsHandler() const { return onErrorsHandler_; }
  const std::vector<ReplayError>& errors() const { return errors_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<LocalStorageManager> localStorageManager_;
  const SuccessHandler onSuccessHandler_;
  const ScreenshotErrorsHandler onErrorsHandler_;
  std::vector<ReplayError> errors_;
};

}  // namespace qvx::replay
