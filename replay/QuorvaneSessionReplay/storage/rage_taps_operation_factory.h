#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class DBQueryFactory;
class EventOperationFactory;

// Makes the operation that marks stored touch events as part of a rage tap. Each RageTapHandler
// has one of its own.
// A placeholder: a later change fills in its operations.
class RageTapsOperationFactory {
 public:
  RageTapsOperationFactory(std::shared_ptr<EventOperationFactory> eventOperationFactory,
                           std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : eventOperationFactory_(std::move(eventOperationFactory)),
        dbQueryFactory_(std::move(dbQueryFactory)) {}
  virtual ~RageTapsOperationFactory() = default;

  RageTapsOperationFactory(const RageTapsOperationFactory&) = delete;
  RageTapsOperationFactory& operator=(const RageTapsOperationFactory&) = delete;

  const std::shared_ptr<EventOperationFactory>& eventOperationFactory() const {
    return eventOperationFactory_;
  }
  const std::shared_ptr<DBQueryFactory>& dbQueryFactory() const { return dbQueryFactory_; }

 private:
  std::shared_ptr<EventOperationFactory> eventOperationFactory_;
  std::shared_ptr<DBQueryFactory> dbQueryFactory_;
};

}  // namespace qvx::replay
