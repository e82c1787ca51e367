/*
 * Describes work on stored screenshots and sessions as request values, and declares the factory
 * that turns such a request into an operation. A caller builds a request with one of the static
 * functions, which puts the payload and its handlers into a single variant case. The request is
 * then passed by value to makeOperation, which returns the operation through the common
 * AsyncOperation type. Results come back through the handlers carried in the request, not through
 * the factory. The factory itself keeps one fixed set of shared collaborators for its whole life.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/storage/operations/free_up_space_operation.h"
#include "replay/QuorvaneSessionReplay/storage/operations/screenshot_file_operations.h"
#include "replay/QuorvaneSessionReplay/storage/operations/session_maintenance_operations.h"
#include "replay/QuorvaneSessionReplay/storage/operations/store_screenshot_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

// Names are enough here, because the header only stores and returns shared_ptr to these classes.
// Code that calls into one of them has to include its full definition.
class CurrentSessionDataSource;
class EventOperationFactory;
class ImageIdOperationsFactory;
class LocalStorageManager;
class LogManager;
class ReasonsOperationFactory;
class ScreenshotJobOperationFactory;
class SessionOperationFactory;

// The work on the screenshot folder that LocalStorageOperationFactory builds, one case each.
class LocalStorageOperationType : public OperationType {
 public:
  // Writes one screenshot file (WriteDataOperation).
  struct Write {
    platform::Bytes data;
    std::string identifier;
    WriteDataOperation::SuccessHandler onSuccess;
    WriteDataOperation::ErrorHandler onError;
  };
  // Stores a tracked event's screenshot, freeing space when the folder is full
  // (StoreScreenshotOperation).
  struct StoreScreenshot {
    platform::Bytes imageData;
    std::string screenshotId;
    StoreScreenshotOperation::SuccessHandler onSuccess;
    ErrorsHandler onErrors;
  };
  // Deletes the files nothing refers to (PurgeScreenshotsOperation).
  struct PurgeScreenshots {
    PurgeScreenshotsOperation::SuccessHandler onSuccess;
    // The two cases that deal with files alone, this one and RemoveAll, report through
    // ScreenshotErrorsHandler. The cases that take sessions or may have to free space use
    // ErrorsHandler instead, so the two handlers are not interchangeable by intent.
    ScreenshotErrorsHandler onErrors;
  };
  // Trims the sessions and purges the files freed (PurgeSessionsOperation).
  struct Purge {
    // Copying this list copies pointers, not sessions: the request and the caller refer to the
    // same Session objects, and a change made through one is seen through the other.
    std::vector<std::shared_ptr<Session>> sessions;
    PurgeSessionsOperation::SuccessHandler onSuccess;
    ErrorsHandler onErrors;
  };
  // Deletes the sessions and purges the files freed (CleanSessionsOperation).
  struct Clean {
    std::vector<std::shared_ptr<Session>> sessions;
    CleanSessionsOperation::SuccessHandler onSuccess;
    ErrorsHandler onErrors;
  };
  // Deletes whole sessions until the image fits (FreeUpSpaceOperation).
  struct FreeUpSpace {
    platform::Bytes imageData;
    FreeUpSpaceOperation::ResultHandler onResult;
    ErrorsHandler onErrors;
  };
  // Whether the image fits now (CheckScreenshotCanFitOperation).
  struct CanScreenshotFit {
    platform::Bytes imageData;
    // The one case without an error handler; whatever the check has to tell must fit into what
    // ResultHandler receives.
    CheckScreenshotCanFitOperation::ResultHandler onResult;
  };
  // Deletes every file (RemoveAllScreenshotsOperation).
  struct RemoveAll {
    RemoveAllScreenshotsOperation::SuccessHandler onSuccess;
    ScreenshotErrorsHandler onError;
  };

  using Case = std::variant<Write, StoreScreenshot, PurgeScreenshots, Purge, Clean, FreeUpSpace,
                            CanScreenshotFit, RemoveAll>;

  // Explicit, so a bare variant or a single case struct does not turn into a request by itself;
  // makeOperation has to be given a LocalStorageOperationType.
  explicit LocalStorageOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  // The mutable overload lets the owner of a request move the payload out instead of copying it.
  // Afterwards the variant still holds the same case, but its moved members must not be relied on.
  Case& value() { return case_; }

  // The arguments are taken by value and moved on, so a caller that passes temporaries or
  // std::move avoids copies. The braces fill the struct by position: reordering the fields of a
  // case means reordering the arguments in its function too.
  static LocalStorageOperationType write(platform::Bytes data, std::string identifier,
                                         WriteDataOperation::SuccessHandler onSuccess,
                                         WriteDataOperation::ErrorHandler onError) {
    return LocalStorageOperationType(
        Write{std::move(data), std::move(identifier), std::move(onSuccess), std::move(onError)});
  }
  static LocalStorageOperationType storeScreenshot(platform::Bytes imageData,
                                                   std::string screenshotId,
                                                   StoreScreenshotOperation::SuccessHandler onSuccess,
                                                   ErrorsHandler onErrors) {
    return LocalStorageOperationType(StoreScreenshot{std::move(imageData), std::move(screenshotId),
                                                     std::move(onSuccess), std::move(onErrors)});
  }
  static LocalStorageOperationType purge(std::vector<std::shared_ptr<Session>> sessions,
                                         PurgeSessionsOperation::SuccessHandler onSuccess,
                                         ErrorsHandler onErrors) {
    return LocalStorageOperationType(
        Purge{std::move(sessions), std::move(onSuccess), std::move(onErrors)});
  }
  static LocalStorageOperationType clean(std::vector<std::shared_ptr<Session>> sessions,
                                         CleanSessionsOperation::SuccessHandler onSuccess,
                                         ErrorsHandler onErrors) {
    return LocalStorageOperationType(
        Clean{std::move(sessions), std::move(onSuccess), std::move(onErrors)});
  }
  static LocalStorageOperationType freeUpSpace(platform::Bytes imageData,
                                               FreeUpSpaceOperation::ResultHandler onResult,
                                               ErrorsHandler onErrors) {
    return LocalStorageOperationType(
        FreeUpSpace{std::move(imageData), std::move(onResult), std::move(onErrors)});
  }
  static LocalStorageOperationType canScreenshotFit(
      platform::Bytes imageData, CheckScreenshotCanFitOperation::ResultHandler onResult) {
    return LocalStorageOperationType(CanScreenshotFit{std::move(imageData), std::move(onResult)});
  }
  static LocalStorageOperationType purgeScreenshots(
      PurgeScreenshotsOperation::SuccessHandler onSuccess, ScreenshotErrorsHandler onErrors) {
    return LocalStorageOperationType(PurgeScreenshots{std::move(onSuccess), std::move(onErrors)});
  }
  static LocalStorageOperationType removeAll(
      RemoveAllScreenshotsOperation::SuccessHandler onSuccess, ScreenshotErrorsHandler onError) {
    return LocalStorageOperationType(RemoveAll{std::move(onSuccess), std::move(onError)});
  }

 private:
  // The case chosen at construction tells which work is wanted; there is no separate tag to keep
  // in step with it.
  Case case_;
};

// Makes the operations on the screenshot folder and the ones that keep local storage within its
// limits (trimming, cleaning, space recovery). Held by a shared_ptr: several operations get the
// factory itself.
class LocalStorageOperationFactory
    : public std::enable_shared_from_this<LocalStorageOperationFactory> {
 public:
  using OperationKind = LocalStorageOperationType;

  // Takes a share in each collaborator and stores the pointers as given, null included. The
  // constructor must not call shared_from_this(): no shared_ptr owns the object yet, and the call
  // would throw std::bad_weak_ptr.
  LocalStorageOperationFactory(std::shared_ptr<LocalStorageManager> localStorageManager,
                               std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                               std::shared_ptr<ImageIdOperationsFactory> imageIdOperationsFactory,
                               std::shared_ptr<SessionOperationFactory> sessionFactory,
                               std::shared_ptr<EventOperationFactory> eventsFactory,
                               std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobsFactory,
                               std::shared_ptr<ReasonsOperationFactory> reasonsFactory,
                               std::shared_ptr<LogManager> logManager)
      : localStorageManager_(std::move(localStorageManager)),
        currentSessionDataSource_(std::move(currentSessionDataSource)),
        imageIdOperationsFactory_(std::move(imageIdOperationsFactory)),
        sessionFactory_(std::move(sessionFactory)),
        eventsFactory_(std::move(eventsFactory)),
        screenshotJobsFactory_(std::move(screenshotJobsFactory)),
        reasonsFactory_(std::move(reasonsFactory)),
        logManager_(std::move(logManager)) {}
  // Virtual because makeOperation can be overridden, and a derived factory may be deleted through
  // a pointer to this class.
  virtual ~LocalStorageOperationFactory() = default;

  // Deleting the copy operations also keeps the compiler from adding moves, so everything that
  // holds the factory refers to one and the same instance.
  LocalStorageOperationFactory(const LocalStorageOperationFactory&) = delete;
  LocalStorageOperationFactory& operator=(const LocalStorageOperationFactory&) = delete;

  // This getter and the ones below return a reference to the member, without touching the
  // reference count. Copy the shared_ptr if it has to outlive the factory.
  const std::shared_ptr<LocalStorageManager>& localStorageManager() const {
    return localStorageManager_;
  }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }
  const std::shared_ptr<ImageIdOperationsFactory>& imageIdOperationsFactory() const {
    return imageIdOperationsFactory_;
  }
  const std::shared_ptr<SessionOperationFactory>& sessionFactory() const { return sessionFactory_; }
  const std::shared_ptr<EventOperationFactory>& eventsFactory() const { return eventsFactory_; }
  const std::shared_ptr<ScreenshotJobOperationFactory>& screenshotJobsFactory() const {
    return screenshotJobsFactory_;
  }
  const std::shared_ptr<ReasonsOperationFactory>& reasonsFactory() const { return reasonsFactory_; }
  const std::shared_ptr<LogManager>& logManager() const { return logManager_; }

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(LocalStorageOperationType kind);

 private:
  // Each pointer keeps its collaborator alive as long as the factory lives. A collaborator that
  // held a shared_ptr back to the factory would close a cycle, and neither would be freed.
  std::shared_ptr<LocalStorageManager> localStorageManager_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<ImageIdOperationsFactory> imageIdOperationsFactory_;
  std::shared_ptr<SessionOperationFactory> sessionFactory_;
  std::shared_ptr<EventOperationFactory> eventsFactory_;
  std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobsFactory_;
  std::shared_ptr<ReasonsOperationFactory> reasonsFactory_;
  std::shared_ptr<LogManager> logManager_;
};

}  // namespace qvx::replay
