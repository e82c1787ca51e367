#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class DBQueryFactory;
class EventOperationFactory;
class ScreenshotJobOperationFactory;

// Makes the operations that tie screenshot ids to events and jobs.
// A placeholder: a later change fills in its operations.
class ImageIdOperationsFactory {
 public:
  ImageIdOperationsFactory(
      std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory,
      std::shared_ptr<EventOperationFactory> eventOperationFactory,
      std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : screenshotJobOperationFactory_(std::move(screenshotJobOperationFactory)),
        eventOperationFactory_(std::move(eventOperationFactory)),
        dbQueryFactory_(std::move(dbQueryFactory)) {}
  virtual ~ImageIdOperationsFactory() = default;

  ImageIdOperationsFactory(const ImageIdOperationsFactory&) = delete;
  ImageIdOperationsFactory& operator=(const ImageIdOperationsFactory&) = delete;

  const std::shared_ptr<ScreenshotJobOperationFactory>& screenshotJobOperationFactory() const {
    return screenshotJobOperationFactory_;
  }
  const std::shared_ptr<EventOperationFactory>& eventOperationFactory() const {
    return eventOperationFactory_;
  }
  const std::shared_ptr<DBQueryFactory>& dbQueryFactory() const { return dbQueryFactory_; }

 private:
  std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobOperationFactory_;
  std::shared_ptr<EventOperationFactory> eventOperationFactory_;
  std::shared_ptr<DBQueryFactory> dbQueryFactory_;
};

}  // namespace qvx::replay
