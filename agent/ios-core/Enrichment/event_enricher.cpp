/*
 * Turns a buildable event into the BeaconEvent handed to the completion, working on the enrichment
 * queue. An event is validated, filled in by the enrichers, shown to the view context and the
 * error summary, passed through the app's modifiers, merged with its unmodified attributes and
 * finally given its bookkeeping markers. enrich runs this whole path in one queue block, while
 * autoEnrich and handleCustomerModification offer its two halves separately, with the
 * ValidatedEvent of the first carried into the second. Those halves rely on the queue having been
 * marked through markEnrichmentQueue beforehand. A modifier handler that answers nothing ends the
 * event, and the completion then receives nullopt.
 */
#include "agent/ios-core/Enrichment/event_enricher.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Context/view_context_internal_protocol.h"
#include "agent/ios-core/Events/attribute_set.h"
#include "agent/ios-core/Events/characteristic.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Enrichment/modify_event_handler.h"
#include "agent/ios-core/PropertyManager/property_manager_simple_access_protocol.h"
#include "agent/ios-core/UserActions/user_action_error_summarizing.h"
#include "agent/ios-core/WebRequests/modify_web_request_event_handler.h"
#include "agent/ios-core/Enrichment/enrichers.h"

namespace qvx {
namespace {

constexpr const char* kOverriddenFields = "qv.support.api.overridden_fields";
// The same two marker keys are written by droppedMarkers in event_data.cpp, and
// customerModificationHere reads them back, so the spellings must stay equal in both places.
constexpr const char* kDroppedProperties = "qv.support.api.has_dropped_properties";
constexpr const char* kDroppedCustomProperties = "qv.support.api.has_dropped_custom_properties";

// Keys an app may set through its custom attributes to replace a value the agent computes.
constexpr std::array<std::string_view, 3> kOverridableKeys = {"url.full", "exception.stack_trace",
                                                              "duration"};

constexpr auto keyList = &EventJson::keyList;

// The sorted union of the stored list (when it is a list of strings) and the given keys.
std::vector<std::string> makeOverriddenKeys(std::vector<std::string> all,
                                            const platform::ValueDict& attributes) {
  // A stored value that is not an array, or holds even one item that is not a string, is ignored
  // as a whole. With "url.full" and "duration" given and "duration" stored, the result is
  // "duration", "url.full".
  if (const auto found = attributes.find(kOverriddenFields); found != attributes.end()) {
    if (const auto* items = found->second.arrayPtr();
        items && std::all_of(items->begin(), items->end(),
                             [](const platform::Value& item) { return item.isString(); })) {
      for (const auto& item : *items) all.push_back(*item.asString());
    }
  }
  // std::unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

}  // namespace

EventEnricher::EventEnricher(
    std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager,
    std::shared_ptr<ModifyEventHandlerProtocol> modifyEventHandler,
    std::shared_ptr<ModifyWebRequestEventHandlerProtocol> modifyWebRequestEventHandler,
    std::vector<std::shared_ptr<Enricher>> enrichers,
    std::shared_ptr<EventValidatorProtocol> eventValidator,
    std::shared_ptr<ViewContextInternalProtocol> viewContext,
    std::shared_ptr<UserActionErrorSummarizing> userActionErrorSummarizing,
    std::shared_ptr<LoggerProtocol> logger, std::int64_t fieldLimit, Dispatching enrichmentQueue,
    std::shared_ptr<TimelineProtocol> timeline)
    : propertyManager_(std::move(propertyManager)),
      modifyEventHandler_(std::move(modifyEventHandler)),
      modifyWebRequestEventHandler_(std::move(modifyWebRequestEventHandler)),
      enrichers_(std::move(enrichers)),
      eventValidator_(std::move(eventValidator)),
      viewContext_(std::move(viewContext)),
      userActionErrorSummarizing_(std::move(userActionErrorSummarizing)),
      logger_(std::move(logger)),
      fieldLimit_(fieldLimit),
      enrichmentQueue_(std::move(enrichmentQueue)),
      timeline_(std::move(timeline)) {}

void EventEnricher::markEnrichmentQueue() {
  // Has to happen before autoEnrich or handleCustomerModification is used: on an unmarked queue
  // isOnEnrichmentQueue stays false inside their own blocks, and they would queue themselves again
  // without end.
  enrichmentQueue_.queue()->setSpecific(enrichmentQueueKey_, platform::DispatchSpecificMarker{});
}

bool EventEnricher::isOnEnrichmentQueue() const {
  // Looks up the value attached to the queue the caller is running on, so it answers for the
  // current execution context and not for enrichmentQueue_ itself.
  return platform::DispatchQueue::getSpecific(enrichmentQueueKey_).has_value();
}

std::vector<std::string> EventEnricher::overriddenKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> found;
  // Walking the candidates instead of the given keys puts the result in the order of
  // kOverridableKeys and lists a key once even if it was given twice.
  for (const std::string_view candidate : kOverridableKeys) {
    if (std::find(keys.begin(), keys.end(), candidate) != keys.end()) {
      found.emplace_back(candidate);
    }
  }
  return found;
}

void EventEnricher::enrich(std::shared_ptr<const BeaconEventBuildable> event,
                           Completion completion) {
  // Without a context, the handler for web request events is later given a null pointer.
  enrichEvent(std::move(event), nullptr, std::move(completion));
}

void EventEnricher::enrich(std::shared_ptr<const BeaconEventBuildable> webRequestEvent,
                           std::shared_ptr<WebRequestEventContext> context,
                           Completion completion) {
  enrichEvent(std::move(webRequestEvent), std::move(context), std::move(completion));
}

void EventEnricher::enrichEvent(std::shared_ptr<const BeaconEventBuildable> event,
                                std::shared_ptr<WebRequestEventContext> context,
                                Completion completion) {
  // Queued work does not keep the enricher alive. If it is gone when the block runs, the event is
  // dropped and the completion is not called, so a caller must not wait for it unconditionally.
  std::weak_ptr<EventEnricher> weakSelf = weak_from_this();
  enrichmentQueue_.queue()->async([weakSelf, event = std::move(event),
                                   context = std::move(context),
                                   completion = std::move(completion)]() mutable {
    const auto self = weakSelf.lock();
    if (!self) return;
    // Read before validation, because an event held by nobody else may give up its contents there.
    const DispatchType dispatchType = event->dispatchType();
    // Nothing later reads the combined attributes: they become the working dictionary. Nor the
    // event: one that nobody else holds (producers hand theirs over) gives its dictionaries up.
    // Every event is made as a changeable object and handed over as a const one.
    BeaconEventBuildable* owned =
        event.use_count() == 1 ? const_cast<BeaconEventBuildable*>(event.get()) : nullptr;
    // The combined attributes are not kept, so validated.combinedAttributes is moved from after
    // this call; the customer step needs only the custom attributes and the dropped keys.
    auto [attributes, validated] = self->autoEnrichHere(*event, false, owned);
    // Both observers see the enriched attributes before any app modifier has run, also for events
    // a modifier later discards. They must come before the dictionary is moved into the next step.
    self->viewContext_->includeEvent(attributes);
    self->userActionErrorSummarizing_->includeEvent(attributes);
    self->customerModificationHere(std::move(attributes), dispatchType, validated, context.get(),
                                   completion);
  });
}

void EventEnricher::autoEnrich(std::shared_ptr<const BeaconEventBuildable> event,
                               AutoCompletion completion) {
  // On the queue the work runs at once and the completion is called before autoEnrich returns;
  // from elsewhere the call repeats itself there. The block holds a strong reference, so unlike
  // enrich it still completes when the caller lets go of the enricher.
  if (!isOnEnrichmentQueue()) {
    enrichmentQueue_.queue()->async([self = shared_from_this(), event = std::move(event),
                                     completion = std::move(completion)]() mutable {
      self->autoEnrich(std::move(event), std::move(completion));
    });
    return;
  }
  // The combination is kept because the ValidatedEvent goes to the caller, who gets a complete
  // one. No owned event is passed, so the event is only read.
  auto [attributes, validated] = autoEnrichHere(*event, true);
  completion(std::move(attributes), std::move(validated));
}

// Picks one of three validations: the full one when the combination is kept, the one that takes
// the dictionaries of an owned event, or the one that reads a shared event. With keepCombined set,
// `owned` is ignored.
EventEnricher::AutoEnriched EventEnricher::autoEnrichHere(const BeaconEventBuildable& event,
                                                          bool keepCombined,
                                                          BeaconEventBuildable* owned) {
  // Without the combination kept, the pipeline reads the app's attributes only for the keys that
  // may replace the agent's values.
  ValidatedEvent validated = keepCombined ? eventValidator_->validate(event)
                             : owned      ? eventValidator_->validateTaking(*owned, kOverridableKeys)
                                          : eventValidator_->validate(event, kOverridableKeys);
  // A copy when the caller also gets the combination, since the enrichers change this dictionary
  // in place; otherwise the dictionary is moved.
  platform::ValueDict attributes =
      keepCombined ? validated.combinedAttributes : std::move(validated.combinedAttributes);
  // One time for the whole event, taken before the enrichers run.
  const std::int64_t nowMillis = agentTimeMillis(*timeline_);
  // The enrichers work in list order on one dictionary, so a later one sees what earlier ones
  // wrote, and reordering the list can change the result.
  for (const auto& enricher : enrichers_) enricher->enrich(attributes);
  // The defaults come after the enrichers and fill gaps only: a "duration" or "start_time" from
  // the event or an enricher stays, otherwise they become 0 and the time taken above.
  if (!attributes.contains("duration")) attributes.emplace("duration", std::int64_t{0});
  if (!attributes.contains("start_time")) attributes.emplace("start_time", nowMillis);
  if (validated.hadNfnValues) attributes.insert_or_assign("qv.support.has_nfn_values", true);
  return {std::move(attributes), std::move(validated)};
}

void EventEnricher::handleCustomerModification(platform::ValueDict enrichedAttributes,
                                               DispatchType dispatchType,
                                               ValidatedEvent validatedEvent,
                                               Completion completion) {
  // Continues an event from autoEnrich. The context is null, so a web request event taken this way
  // reaches its modifiers without one.
  customerModification(std::move(enrichedAttributes), dispatchType, std::move(validatedEvent),
                       nullptr, std::move(completion));
}

void EventEnricher::customerModification(platform::ValueDict enrichedAttributes,
                                         DispatchType dispatchType, ValidatedEvent validatedEvent,
                                         std::shared_ptr<WebRequestEventContext> context,
                                         Completion completion) {
  // Same hop as in autoEnrich: everything is moved into the block, which holds the enricher
  // strongly until the work is done.
  if (!isOnEnrichmentQueue()) {
    enrichmentQueue_.queue()->async(
        [self = shared_from_this(), attributes = std::move(enrichedAttributes), dispatchType,
         validated = std::move(validatedEvent), context = std::move(context),
         completion = std::move(completion)]() mutable {
          self->customerModification(std::move(attributes), dispatchType, std::move(validated),
                                     std::move(context), std::move(completion));
        });
    return;
  }
  // The context is passed on as a plain pointer; this frame keeps it alive for the whole call,
  // which runs synchronously.
  customerModificationHere(std::move(enrichedAttributes), dispatchType, validatedEvent,
                           context.get(), completion);
}

void EventEnricher::customerModificationHere(platform::ValueDict enrichedAttributes,
                                             DispatchType dispatchType,
                                             const ValidatedEvent& validatedEvent,
                                             const WebRequestEventContext* context,
                                             const Completion& completion) {
  // Takes over the enriched attributes; from here on the dictionary inside `info` is the working
  // one.
  auto info = modify(std::move(enrichedAttributes), context);
  if (!info) {
    // Tells the caller that the event was discarded, so each run of this method ends in one
    // completion call.
    completion(std::nullopt);
    return;
  }
  platform::ValueDict& attributes = info->attributes;

  // The merge's overridden keys and overriddenKeys() of the custom attributes' keys, read from
  // the dictionary itself (the stored list is sorted).
  std::vector<std::string> overridden = std::move(info->overriddenKeys);
  // If the merge reports "url.full" and the app's custom attributes contain "duration", both are
  // listed. A key reported by both sources appears twice here and is reduced to one by
  // makeOverriddenKeys.
  for (const std::string_view candidate : kOverridableKeys) {
    if (validatedEvent.customAttributes.contains(candidate)) overridden.emplace_back(candidate);
  }
  // Most work is skipped when there is nothing to list. A list that is already stored is still
  // rewritten, so that it leaves sorted and without duplicates.
  if (!overridden.empty() || attributes.contains(kOverriddenFields)) {
    auto stored = makeOverriddenKeys(std::move(overridden), attributes);
    // An empty result, for example from a stored value that is not a list of strings and no new
    // keys, leaves the attribute as it was.
    if (!stored.empty()) {
      platform::ValueArray items(std::make_move_iterator(stored.begin()),
                                 std::make_move_iterator(stored.end()));
      setAttribute(attributes, kOverriddenFields, platform::Value(std::move(items)));
    }
  }

  const DroppedKeysInfo& validationDropped = validatedEvent.droppedKeys;
  // Drops can come from three places: a marker already in the attributes, the validation and the
  // merge. One of them is enough, and the marker is never written as false.
  if (EventJson::isTrue(attributes, kDroppedProperties) || !validationDropped.droppedInternalKeys.empty() ||
      !info->droppedKeys.droppedInternalKeys.empty()) {
    setAttribute(attributes, kDroppedProperties, true);
  }
  // The same rule for custom properties; keys removed by the field limit in modify() arrive here
  // through info->droppedKeys.
  if (EventJson::isTrue(attributes, kDroppedCustomProperties) ||
      !validationDropped.droppedCustomKeys.empty() ||
      !info->droppedKeys.droppedCustomKeys.empty()) {
    setAttribute(attributes, kDroppedCustomProperties, true);
  }
  // modify() settled "characteristics.has_event_properties"; no property key has changed since.

  completion(BeaconEvent(std::nullopt, std::nullopt, propertyManager_->beaconUrl(),
                         propertyManager_->applicationId(), dispatchType, std::move(attributes)));
}

// Called when a modifier handler answers nothing; `original` holds the attributes from before the
// modifiers, not what the general handler made of them.
void EventEnricher::logDiscarded(const platform::ValueDict& original) {
  if (logger_) {
    logger_->info(LogCategory::communication, __FILE__, __LINE__,
                  "Event is not modified by any modifier. Original attributes: " +
                      keyList(original) + ".");
  }
}

std::optional<EventInformation> EventEnricher::modify(platform::ValueDict attributes,
                                                      const WebRequestEventContext* context) {
  const bool webRequest = EventJson::isTrue(attributes, attributeKey(Characteristic::hasRequest));
  // The shortcut is not open to web request events, since their own handler may still change them
  // when no general modifier is registered.
  if (!webRequest && !modifyEventHandler_->hasModifiers()) {
    // No modifier can change the event: the merge of an unchanged dictionary only settles the
    // event-properties flag and the field limit.
    EventInformation info;
    info.attributes = std::move(attributes);
    EventPropertiesCharacteristicsSanitizer::addOrRemoveCharacteristic(info.attributes);
    for (const std::string& key :
         EventFieldCountValidator::enforceLimit(info.attributes, fieldLimit_)) {
      // Recorded as dropped custom keys, so that customerModificationHere sets the marker just as
      // it does after a merge.
      info.droppedKeys.droppedCustomKeys.insert(key);
    }
    return info;
  }
  // `attributes` is not moved here, because the discard message and the merge below both need the
  // unmodified state.
  auto modified = modifyEventHandler_->modify(attributes);
  if (!modified) {
    logDiscarded(attributes);
    return std::nullopt;
  }
  // Tests the attributes the general handler answered, not the flag read at the start, so that
  // answer decides whether the web request handler runs.
  if (EventJson::isTrue(*modified, attributeKey(Characteristic::hasRequest))) {
    if (logger_) {
      logger_->info(LogCategory::communication, __FILE__, __LINE__,
                    "General modified attributes for web request event " + keyList(*modified) +
                        ".");
    }
    // The second handler builds on the result of the first, so both sets of changes reach the
    // merge. If it answers nothing, the event is discarded even though the first handler let it
    // through.
    modified = modifyWebRequestEventHandler_->modify(*modified, context);
    if (!modified) {
      logDiscarded(attributes);
      return std::nullopt;
    }
  }
  // Compares the state before all modifiers with the state after the last one, so the two handlers
  // count as a single change. Only now may the attributes be moved away.
  return EventMerger::merge(std::move(attributes), std::move(*modified), fieldLimit_,
                            logger_.get());
}

}  // namespace qvx
