/*
 * Describes work on stored session images as a value and declares the factory that turns it into
 * an operation. A caller builds a request with getAll or save, which packs the arguments and both
 * handlers into one variant case, then passes it to makeOperation. The factory adds the repository
 * and log manager it was built with, so callers need neither. Making a request touches no storage.
 */
#pragma once

#include <memory>
#include <utility>
#include <variant>

#include "replay/QuorvaneSessionReplay/storage/operations/job_operations.h"
#include "replay/QuorvaneSessionReplay/storage/operations/session_image_operations.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session_image.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

// Forward declarations are enough because this header just holds and passes shared pointers to
// these types.
class LogManager;
class SessionImagesRepository;

// The work on stored session images that SessionImageOperationFactory builds, one case each.
class SessionImageOperationType : public OperationType {
 public:
  // The images of one visit (GetSessionImagesOperation).
  struct GetAll {
    VisitId visitId;
    GetSessionImagesOperation::SuccessHandler onSuccess;
    GetSessionImagesOperation::ErrorHandler onError;
  };
  // Writes one image (SaveSessionImageOperation).
  struct Save {
    // Shared, not copied: the request refers to the caller's own image object.
    std::shared_ptr<SessionImage> sessionImage;
    StoreSuccessHandler onSuccess;
    StoreErrorHandler onError;
  };

  using Case = std::variant<GetAll, Save>;

  // Explicit, so a bare case doesn't turn into a request unnoticed.
  explicit SessionImageOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  // The mutable overload lets makeOperation move the data and handlers out of its by-value
  // parameter; through the const one, std::move would fall back to copying.
  Case& value() { return case_; }

  static SessionImageOperationType getAll(VisitId visitId,
                                          GetSessionImagesOperation::SuccessHandler onSuccess,
                                          GetSessionImagesOperation::ErrorHandler onError) {
    return SessionImageOperationType(
        GetAll{std::move(visitId), std::move(onSuccess), std::move(onError)});
  }
  static SessionImageOperationType save(std::shared_ptr<SessionImage> sessionImage,
                                        StoreSuccessHandler onSuccess, StoreErrorHandler onError) {
    return SessionImageOperationType(
        Save{std::move(sessionImage), std::move(onSuccess), std::move(onError)});
  }

 private:
  Case case_;
};

// Makes the storage operations on the images of a session over its repository and log manager.
class SessionImageOperationFactory {
 public:
  using OperationKind = SessionImageOperationType;

  SessionImageOperationFactory(std::shared_ptr<SessionImagesRepository> sessionImagesRepository,
                               std::shared_ptr<LogManager> logManager)
      : sessionImagesRepository_(std::move(sessionImagesRepository)),
        logManager_(std::move(logManager)) {}
  virtual ~SessionImageOperationFactory() = default;

  // Deleting the copy operations also leaves the class without moves, so a factory is passed on by
  // pointer or reference.
  SessionImageOperationFactory(const SessionImageOperationFactory&) = delete;
  SessionImageOperationFactory& operator=(const SessionImageOperationFactory&) = delete;

  const std::shared_ptr<SessionImagesRepository>& sessionImagesRepository() const {
    return sessionImagesRepository_;
  }
  const std::shared_ptr<LogManager>& logManager() const { return logManager_; }

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(SessionImageOperationType kind);

 private:
  // Set in the constructor and not reassigned by any method, so operations made by one factory get
  // the same repository and log manager.
  std::shared_ptr<SessionImagesRepository> sessionImagesRepository_;
  std::shared_ptr<LogManager> logManager_;
};

}  // namespace qvx::replay
