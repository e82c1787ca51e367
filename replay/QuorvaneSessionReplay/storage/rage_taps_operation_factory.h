#pragma once

#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/operations/mark_touches_in_rage_tap_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

class DBQueryFactory;
class EventOperationFactory;

// The work on the stored touches of a rage tap that RageTapsOperationFactory builds.
class RageTapsOperationType : public OperationType {
 public:
  // Marks the stored touches with these platform time stamps (MarkTouchesInRageTapOperation).
  struct MarkTouchesAsHidden {
    std::vector<double> uiTouchTimestamps;
    MarkTouchesInRageTapOperation::ErrorHandler onError;
  };

  using Case = std::variant<MarkTouchesAsHidden>;

  explicit RageTapsOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  Case& value() { return case_; }

  static RageTapsOperationType markTouchesAsHidden(
      std::vector<double> uiTouchTimestamps, MarkTouchesInRageTapOperation::ErrorHandler onError) {
    return RageTapsOperationType(
        MarkTouchesAsHidden{std::move(uiTouchTimestamps), std::move(onError)});
  }

 private:
  Case case_;
};

// Makes the operation that marks stored touch events as part of a rage tap. Each RageTapHandler
// has one of its own.
class RageTapsOperationFactory {
 public:
  using OperationKind = RageTapsOperationType;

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

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(RageTapsOperationType kind) {
    auto& work = std::get<RageTapsOperationType::MarkTouchesAsHidden>(kind.value());
    return std::make_shared<MarkTouchesInRageTapOperation>(std::move(work.uiTouchTimestamps),
                                                           eventOperationFactory_,
                                                           dbQueryFactory_, std::move(work.onError));
  }

 private:
  std::shared_ptr<EventOperationFactory> eventOperationFactory_;
  std::shared_ptr<DBQueryFactory> dbQueryFactory_;
};

static_assert(OperationFactory<RageTapsOperationFactory>);

}  // namespace qvx::replay
