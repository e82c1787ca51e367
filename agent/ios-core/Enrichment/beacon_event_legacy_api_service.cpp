/*
 * Turns calls from the classic core and the hybrid bridge into events and hands them on. Most
 * calls end in schedule(), which passes the event to communicationManager_; web requests use that
 * manager's own entry, and forwarded app starts go to scheduler_ instead. A missing required
 * argument is logged as a warning and the call ends there, while forwarded fields that fail their
 * checks are logged at info level and dropped. Callers get no result either way.
 */
#include "agent/ios-core/Enrichment/beacon_event_legacy_api_service.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/AppStartCaching/startup_event_scheduler.h"
#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Contracts/line_number_mapping_cache.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/Enrichment/api_events.h"
#include "agent/ios-core/Enrichment/error_event.h"
#include "agent/ios-core/Enrichment/event_data.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Events/event_validator.h"
#include "agent/ios-core/Contracts/pre_schedule_handling.h"
#include "agent/ios-core/Events/hybrid_event.h"
#include "agent/ios-core/UserActions/user_event.h"
#include "platform/foundation/values/ns_error.h"

namespace qvx {

namespace {

// Fields for the log: their keys only, "nil" when absent.
std::string printed(const std::optional<platform::ValueDict>& fields) {
  // Keys only, so that the values the app supplied stay out of the log.
  return fields ? EventJson::keyList(*fields) : std::string("nil");
}

}  // namespace

BeaconEventLegacyAPIService::BeaconEventLegacyAPIService(
    std::shared_ptr<StartupEventScheduler> scheduler,
    std::shared_ptr<CommunicationManagerProtocol> communicationManager,
    std::shared_ptr<LoggerProtocol> logger,
    std::shared_ptr<LineNumberMappingCache> lineNumberMappingCache,
    std::shared_ptr<CrossPlatformEventIntercepting> interceptor)
    : scheduler_(std::move(scheduler)),
      communicationManager_(std::move(communicationManager)),
      logger_(std::move(logger)),
      lineNumberMappingCache_(std::move(lineNumberMappingCache)),
      interceptor_(std::move(interceptor)) {}

// Returns void so that callers can log and leave in one return statement. The logger is used
// without a check here, so it must not be null.
void BeaconEventLegacyAPIService::refuse(const char* message) {
  logger_->warning(LogCategory::communication, __FILE__, __LINE__, message);
}

void BeaconEventLegacyAPIService::schedule(std::shared_ptr<BeaconEventBuildable> event) {
  communicationManager_->schedule(std::move(event));
}

// For events that are already built: they are scheduled as they are, without the makeEvent step
// used by the other calls.
void BeaconEventLegacyAPIService::send(std::shared_ptr<BeaconEventBuildable> event) {
  if (!event) return refuse("event is nil");
  schedule(std::move(event));
}

// Callers pass temporaries that end with the calling statement, so an event kept longer must hold
// its own copy of what it needs.
void BeaconEventLegacyAPIService::scheduleLegacy(const BeaconEventBuildable& event) {
  schedule(makeEvent<LegacyBeaconEventBuildable>(event));
}

void BeaconEventLegacyAPIService::sendEvent(const std::shared_ptr<CustomEventData>& data) {
  if (!data) return refuse("event data is nil");
  schedule(makeEvent<UserEvent>(data->makeEvent()));
}

// An absent dictionary is refused, but an empty one is accepted and gives an event without custom
// attributes.
void BeaconEventLegacyAPIService::sendBizEventObjc(
    const std::optional<std::string>& type, const std::optional<platform::ValueDict>& attributes) {
  if (!type) return refuse("type is nil");
  if (!attributes) return refuse("attributes is nil");
  schedule(makeEvent<BizEvent>(*type, *attributes, DispatchType::priority));
}

// Only the event is required; the context is passed on even when it is null.
void BeaconEventLegacyAPIService::sendWebRequestEventObjc(
    std::shared_ptr<const WebRequestEvent> event,
    std::shared_ptr<const WebRequestEventContext> context) {
  if (!event) return refuse("event is nil");
  communicationManager_->scheduleWebRequestEvent(std::move(event), std::move(context));
}

void BeaconEventLegacyAPIService::sendErrorEventObjc(const std::optional<std::string>& name,
                                                     int64_t errorCode) {
  if (!name) return refuse("name is nil");
  scheduleLegacy(ErrorEvent(name, ErrorEvent::Error{errorCode}, {}, {}));
}

void BeaconEventLegacyAPIService::sendErrorEventObjc(const std::optional<std::string>& name,
                                                     const platform::NSException& exception) {
  if (!name) return refuse("name is nil");
  // Stays empty when there is no mapping cache; the error event is still built and sent.
  std::optional<std::string> lineOffsets;
  if (lineNumberMappingCache_) lineOffsets = lineNumberMappingCache_->lineMapping();
  scheduleLegacy(ErrorEvent(
      name, ErrorEvent::NSExceptionInfo::from(exception, std::move(lineOffsets)), {}, {}));
}

void BeaconEventLegacyAPIService::sendErrorEventObjc(const std::optional<std::string>& name,
                                                     const platform::NSError& error) {
  if (!name) return refuse("name is nil");
  scheduleLegacy(ErrorEvent(name, ErrorEvent::NSErrorInfo::from(error), {}, {}));
}

void BeaconEventLegacyAPIService::sendExceptionEventObjc(
    const std::shared_ptr<ExceptionEventData>& data) {
  if (!data) return refuse("exception event data is nil");
  // The data object can decline to make an event, so there are two separate refusals: one for
  // missing data and one for data that yields nothing.
  auto event = data->makeEvent();
  if (!event) return refuse("exception event is nil");
  schedule(makeEvent<ErrorEvent>(std::move(*event)));
}

void BeaconEventLegacyAPIService::identifyUser(const std::optional<std::string>& userId) {
  if (!userId) return refuse("user id is nil");
  scheduleLegacy(IdentifyUserEvent(*userId, {}, DispatchType::normal));
}

void BeaconEventLegacyAPIService::sendSessionPropertyEvent(
    const std::shared_ptr<SessionPropertyEventData>& data) {
  if (!data) return refuse("session property event data is nil");
  schedule(makeEvent<SessionPropertyEvent>(data->makeEvent()));
}

// Gate for both forwarding calls. Absent fields, a missing start_time and a value the validator
// rejects all give false, so after a true result the callers may dereference the optional.
bool BeaconEventLegacyAPIService::hasValidStartTime(
    const std::optional<platform::ValueDict>& fields) const {
  if (!fields) return false;
  const auto found = fields->find("start_time");
  if (found == fields->end()) return false;
  // Validated on a copy, so the check cannot change the fields from which the event is built.
  platform::Value value = found->second;
  return TimestampValidator().validate("start_time", value);
}

void BeaconEventLegacyAPIService::forwardEvent(const std::optional<platform::ValueDict>& fields) {
  if (!hasValidStartTime(fields)) {
    logger_->info(LogCategory::communication, __FILE__, __LINE__,
                  "Hybrid bridge forwarded event with fields " + printed(fields) +
                      " does not contain valid start time.");
    return;
  }
  // The closure may be kept by the interceptor and run later. It therefore owns a copy of the
  // fields and holds the service weakly, doing nothing once the service is gone. The service must
  // be owned by a shared_ptr, or the weak pointer is empty from the start and nothing is
  // scheduled.
  std::weak_ptr<BeaconEventLegacyAPIService> weak = weak_from_this();
  auto forward = [weak, fields = *fields] {
    if (auto self = weak.lock()) self->schedule(makeEvent<HybridEvent>(fields));
  };
  // When the interceptor answers true it has taken charge of the event and of calling forward;
  // otherwise the event is scheduled right here. Calling forward in both cases would schedule it
  // twice.
  if (!interceptor_ || !interceptor_->interceptIfNeeded(*fields, forward)) forward();
}

void BeaconEventLegacyAPIService::forwardAppStartEvent(
    const std::optional<platform::ValueDict>& fields, const std::vector<std::string>& keys) {
  if (!hasValidStartTime(fields)) {
    logger_->info(LogCategory::communication, __FILE__, __LINE__,
                  "Hybrid bridge forwarded app start event with fields " + printed(fields) +
                      " does not contain valid start time.");
    return;
  }
  // Checked only after the start time, so fields lacking both are logged for the start time alone.
  if (!EventJson::isTrue(*fields, "characteristics.has_app_start")) {
    logger_->info(LogCategory::communication, __FILE__, __LINE__,
                  "Hybrid bridge forwarded app start event will dropped, as it does not have the "
                  "required characteristic. Fields: " +
                      printed(fields));
    return;
  }
  // The startup scheduler receives the fields and keys as they came; neither the interceptor nor
  // schedule() is involved. Without a scheduler the event is dropped with no log entry.
  if (scheduler_) scheduler_->scheduleCrossPlatformEvent(*fields, keys);
}

}  // namespace qvx
