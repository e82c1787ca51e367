/*
 * Turns a request value for recorded events into the operation that will carry it out.
 * makeOperation visits the case held by the request and moves its events, query and closures into
 * the new operation, so the request is spent afterwards. The store operations share the factory's
 * repository, and saves also get its log manager; a trim gets neither, only its events, its
 * closure and two limits.
 */
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"

#include <type_traits>

#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace qvx::replay {

// Checked here, so a change to the factory that breaks the OperationFactory concept fails in this
// source and not first at some user of it.
static_assert(OperationFactory<EventOperationFactory>);

std::shared_ptr<AsyncOperation> EventOperationFactory::makeOperation(EventOperationType kind) {
  return std::visit(
      [this](auto&& work) -> std::shared_ptr<AsyncOperation> {
        using Work = std::decay_t<decltype(work)>;
        if constexpr (std::is_same_v<Work, EventOperationType::Get>) {
          return std::make_shared<GetEventsOperation>(eventsRepository_, std::move(work.query),
                                                      std::move(work.onSuccess),
                                                      std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, EventOperationType::Save>) {
          // A single event travels as a list of one, so both kinds of save run through the same
          // operation.
          return std::make_shared<SaveEventOperation>(
              eventsRepository_, EventList{std::move(work.event)}, logManager_,
              std::move(work.onSuccess), std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, EventOperationType::SaveEvents>) {
          return std::make_shared<SaveEventOperation>(eventsRepository_, std::move(work.events),
                                                      logManager_, std::move(work.onSuccess),
                                                      std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, EventOperationType::Remove>) {
          return std::make_shared<RemoveEventsOperation>(eventsRepository_,
                                                         std::move(work.events),
                                                         std::move(work.onSuccess),
                                                         std::move(work.onError));
        } else {
          // Keeps the last branch for trims alone: a new case without its own branch fails to
          // compile.
          static_assert(std::is_same_v<Work, EventOperationType::Trim>);
          // These defaults stay in force both without a controller and when the controller returns
          // no configuration.
          double minKB = ReplayLimits::kTrimMinPOISizeKb;
          double minSeconds = ReplayLimits::kTrimMinPOITimeSeconds;
          if (configurationController_) {
            // The configuration is fetched once and held for both reads, so the two limits come
            // from the same object even if the controller switches to another one meanwhile.
            if (const auto tracking = configurationController_->trackingConfiguration()) {
              minKB = tracking->minPOISize();
              minSeconds = tracking->minPOITime();
            }
          }
          return std::make_shared<TrimEventsOperation>(std::move(work.events),
                                                       std::move(work.completion), minKB,
                                                       minSeconds);
        }
      },
      std::move(kind.value()));
}

}  // namespace qvx::replay
