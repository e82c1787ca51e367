#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Events/beacon_event.h"
#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "agent/ios-core/Events/enricher.h"
#include "agent/ios-core/Events/event_merger.h"
#include "agent/ios-core/Events/event_validator.h"

namespace qvx {

class LoggerProtocol;
class ModifyEventHandlerProtocol;
class ModifyWebRequestEventHandlerProtocol;
class PropertyManagerSimpleAccessProtocol;
class TimelineProtocol;
class UserActionErrorSummarizing;
class ViewContextInternalProtocol;
class WebRequestEventContext;

// Turns an event of the core module into a finished BeaconEvent. All operations return at once;
// the work and the completions run on the enrichment queue.
class EventEnricherProtocol {
 public:
  // The finished event, or nothing when an app's modifier discarded it.
  using Completion = std::function<void(std::optional<BeaconEvent>)>;
  // The attributes after validation, enrichers and defaults, and the validation's result.
  using AutoCompletion = std::function<void(platform::ValueDict, ValidatedEvent)>;

  virtual ~EventEnricherProtocol() = default;
  virtual void enrich(std::shared_ptr<const BeaconEventBuildable> event, Completion completion) = 0;
  virtual void enrich(std::shared_ptr<const BeaconEventBuildable> webRequestEvent,
                      std::shared_ptr<WebRequestEventContext> context, Completion completion) = 0;
  // Validation, enrichers and defaults only; at once when called on the enrichment queue.
  virtual void autoEnrich(std::shared_ptr<const BeaconEventBuildable> event,
                          AutoCompletion completion) = 0;
  // The modifiers, the merge and the support flags only; at once on the enrichment queue.
  virtual void handleCustomerModification(platform::ValueDict enrichedAttributes,
                                          DispatchType dispatchType, ValidatedEvent validatedEvent,
                                          Completion completion) = 0;
};

// The one enrichment pipeline, on the serial queue "com.quorvane.enrichment.queue". Events handed
// to enrich() finish in the order they came.
//
// The steps, in order: validate, the enrichers (in kAllEnricherTypes order), defaults,
// summarizers, the app's modifiers, the merge, the support flags, the BeaconEvent. enrich() asks
// the validator for the variant that moves the app's attributes into the combination (only the
// keys that may replace agent values are kept apart, the one thing read of them later), gets the
// enriched dictionary back as a value and goes on to the modifiers without asking for the queue
// again. Without a registered modifier, and for an event that is no web request, the copy for the
// modifiers and the merge of an unchanged dictionary are skipped: only what that merge would
// settle (the event-properties flag, the field limit) is applied. The discard and web-request
// lines print attribute keys only.
class EventEnricher final : public EventEnricherProtocol,
                            public std::enable_shared_from_this<EventEnricher> {
 public:
  static constexpr const char* kQueueLabel = "com.quorvane.enrichment.queue";

  EventEnricher(std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager,
                std::shared_ptr<ModifyEventHandlerProtocol> modifyEventHandler,
                std::shared_ptr<ModifyWebRequestEventHandlerProtocol> modifyWebRequestEventHandler,
                std::vector<std::shared_ptr<Enricher>> enrichers,
                std::shared_ptr<EventValidatorProtocol> eventValidator,
                std::shared_ptr<ViewContextInternalProtocol> viewContext,
                std::shared_ptr<UserActionErrorSummarizing> userActionErrorSummarizing,
                std::shared_ptr<LoggerProtocol> logger, std::int64_t fieldLimit,
                Dispatching enrichmentQueue, std::shared_ptr<TimelineProtocol> timeline);

  void enrich(std::shared_ptr<const BeaconEventBuildable> event, Completion completion) override;
  void enrich(std::shared_ptr<const BeaconEventBuildable> webRequestEvent,
              std::shared_ptr<WebRequestEventContext> context, Completion completion) override;
  void autoEnrich(std::shared_ptr<const BeaconEventBuildable> event,
                  AutoCompletion completion) override;
  void handleCustomerModification(platform::ValueDict enrichedAttributes,
                                  DispatchType dispatchType, ValidatedEvent validatedEvent,
                                  Completion completion) override;

  // Marks the queue, so the pipeline knows when it already runs there (the factory calls this).
  void markEnrichmentQueue();
  bool isOnEnrichmentQueue() const;

  const std::vector<std::shared_ptr<Enricher>>& enrichers() const { return enrichers_; }
  const std::shared_ptr<EventValidatorProtocol>& eventValidator() const { return eventValidator_; }
  std::int64_t fieldLimit() const { return fieldLimit_; }
  const Dispatching& enrichmentQueue() const { return enrichmentQueue_; }

  // The keys of the fixed list ("url.full", "exception.stack_trace", "duration") that occur.
  static std::vector<std::string> overriddenKeys(const std::vector<std::string>& keys);

 private:
  void enrichEvent(std::shared_ptr<const BeaconEventBuildable> event,
                   std::shared_ptr<WebRequestEventContext> context, Completion completion);
  void customerModification(platform::ValueDict enrichedAttributes, DispatchType dispatchType,
                            ValidatedEvent validatedEvent,
                            std::shared_ptr<WebRequestEventContext> context,
                            Completion completion);
  // The same, called on the enrichment queue.
  void customerModificationHere(platform::ValueDict enrichedAttributes, DispatchType dispatchType,
                                const ValidatedEvent& validatedEvent,
                                const WebRequestEventContext* context,
                                const Completion& completion);
  std::optional<EventInformation> modify(platform::ValueDict attributes,
                                         const WebRequestEventContext* context);
  // autoEnrich on the queue, returning what the completion gets; the validated event's combined
  // attributes are moved into the result when `keepCombined` is false. With `owned` (the event,
  // held by nobody else) the event's dictionaries are taken over instead of copied.
  struct AutoEnriched {
    platform::ValueDict attributes;
    ValidatedEvent validated;
  };
  AutoEnriched autoEnrichHere(const BeaconEventBuildable& event, bool keepCombined,
                              BeaconEventBuildable* owned = nullptr);
  void logDiscarded(const platform::ValueDict& original);

  std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager_;
  std::shared_ptr<ModifyEventHandlerProtocol> modifyEventHandler_;
  std::shared_ptr<ModifyWebRequestEventHandlerProtocol> modifyWebRequestEventHandler_;
  std::vector<std::shared_ptr<Enricher>> enrichers_;
  std::shared_ptr<EventValidatorProtocol> eventValidator_;
  std::shared_ptr<ViewContextInternalProtocol> viewContext_;
  std::shared_ptr<UserActionErrorSummarizing> userActionErrorSummarizing_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::int64_t fieldLimit_;
  platform::DispatchSpecificKey<platform::DispatchSpecificMarker> enrichmentQueueKey_;
  Dispatching enrichmentQueue_;
  // The agent clock, read once per event before the enrichers run.
  std::shared_ptr<TimelineProtocol> timeline_;
};

}  // namespace qvx
