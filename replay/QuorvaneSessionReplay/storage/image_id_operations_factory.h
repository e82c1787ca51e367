/*
 * Describes requests to count the references to screenshot files and declares the factory that
 * turns them into operations. A caller builds a request through one of the static helpers, which
 * packs the handlers, and the id if there is one, into a variant; makeOperation then unpacks it
 * and adds the factories held here. A request is meant to be used once, since its contents are
 * moved into the operation.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "replay/QuorvaneSessionReplay/storage/operations/get_all_stored_images_ids_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

// Forward declarations are enough here because the factory holds these types only through shared
// pointers.
class DBQueryFactory;
class EventOperationFactory;
class ScreenshotJobOperationFactory;

// The counts of references to screenshot files that ImageIdOperationsFactory builds, one case
// each.
class ImageIdOperationsType : public OperationType {
 public:
  // The counts of every screenshot identifier (GetAllStoredImagesIdsOperation).
  struct GetAll {
    GetAllStoredImagesIdsOperation::SuccessHandler onSuccess;
    ScreenshotErrorsHandler onErrors;
  };
  // The count of one identifier (GetAllStoredImagesIdsOperation restricted to it).
  struct GetAllByImageId {
    std::string screenshotId;
    GetAllStoredImagesIdsOperation::SuccessHandler onSuccess;
    ScreenshotErrorsHandler onErrors;
  };

  using Case = std::variant<GetAll, GetAllByImageId>;

  explicit ImageIdOperationsType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  // The mutable overload lets makeOperation move the id and the handlers out; a request is spent
  // after that.
  Case& value() { return case_; }

  static ImageIdOperationsType getAll(GetAllStoredImagesIdsOperation::SuccessHandler onSuccess,
                                      ScreenshotErrorsHandler onErrors) {
    return ImageIdOperationsType(GetAll{std::move(onSuccess), std::move(onErrors)});
  }
  static ImageIdOperationsType getAllByImageId(
      std::string screenshotId, GetAllStoredImagesIdsOperation::SuccessHandler onSuccess,
      ScreenshotErrorsHandler onErrors) {
    // The braces fill the fields in declaration order, so the id must stay the first member of
    // GetAllByImageId.
    return ImageIdOperationsType(
        GetAllByImageId{std::move(screenshotId), std::move(onSuccess), std::move(onErrors)});
  }

 private:
  Case case_;
};

// Makes the operations that tie screenshot ids to the events and jobs that name them.
class ImageIdOperationsFactory {
 public:
  using OperationKind = ImageIdOperationsType;

  // Takes the screenshot job factory before the event factory, while the operation built by
  // makeOperation takes them the other way round; keep this in mind when changing either list.
  ImageIdOperationsFactory(
      std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory,
      std::shared_ptr<EventOperationFactory> eventOperationFactory,
      std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : screenshotJobOperationFactory_(std::move(screenshotJobOperationFactory)),
        eventOperationFactory_(std::move(eventOperationFactory)),
        dbQueryFactory_(std::move(dbQueryFactory)) {}
  // Virtual, like makeOperation, so that a subclass can replace how operations are made and still
  // be destroyed through this type.
  virtual ~ImageIdOperationsFactory() = default;

  ImageIdOperationsFactory(const ImageIdOperationsFactory&) = delete;
  ImageIdOperationsFactory& operator=(const ImageIdOperationsFactory&) = delete;

  // The accessors return references to the factory's own pointers; copy the shared pointer to keep
  // the object beyond the factory's lifetime.
  const std::shared_ptr<ScreenshotJobOperationFactory>& screenshotJobOperationFactory() const {
    return screenshotJobOperationFactory_;
  }
  const std::shared_ptr<EventOperationFactory>& eventOperationFactory() const {
    return eventOperationFactory_;
  }
  const std::shared_ptr<DBQueryFactory>& dbQueryFactory() const { return dbQueryFactory_; }

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(ImageIdOperationsType kind);

 private:
  // Set once by the constructor and not reassigned in this class, so each operation it makes is
  // given the same three collaborators.
  std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory_;
  std::shared_ptr<EventOperationFactory> eventOperationFactory_;
  std::shared_ptr<DBQueryFactory> dbQueryFactory_;
};

}  // namespace qvx::replay
