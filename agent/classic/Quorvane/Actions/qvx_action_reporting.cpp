// Reporting into actions: named events, values and errors inside an action, errors outside any
// action, errors and crashes of other platforms, and the web requests running inside an action.

#include <algorithm>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Actions/qvx_action_support.h"
#include "agent/classic/Quorvane/Actions/qvx_lifecycle.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Contracts/beacon_event_legacy_api.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/runtime/exception.h"

namespace qvx {

using namespace action_detail;

namespace {

using Text = QVXAction::Text;
using Fields = QVXMeasurement::ErrorFields;

// Goes through shouldReportValues, which asks for user behaviour data (level 2), whereas
// errorsGate asks for performance data (level 1). A level 2 restriction therefore stops events and
// values while errors still go out.
Gate valuesGate() {
  return gate([](QVXAgentBehaviour& b) { return b.shouldReportValues(); });
}

Gate errorsGate() {
  return gate([](QVXAgentBehaviour& b) { return b.shouldReportErrors(); });
}

// True means the caller must stop and answer 1. Both flags of the gate are logged, so "capturing:
// 1, reporting errors: 0" points to the privacy side and "capturing: 0" to the agent's run and
// capture flags.
bool refusedErrors() {
  const Gate allowed = errorsGate();
  if (allowed.allowed()) return false;
  QVXLog(All, action, "Not reporting error, capturing: %d, reporting errors: %d",
         allowed.execution ? 1 : 0, allowed.permission ? 1 : 0);
  return true;
}

// Text is an optional string, so an absent text and a present one of length zero are both refused
// here.
bool emptyText(const Text& text) {
  return !text || text->empty();
}

// Hands the error to the event pipeline while it can take events.
template <class Second>
void forwardError(const Text& name, const Second& second) {
  // The public error methods call this after the permission gate but before the checks on running,
  // left actions, names and tree size. An error can thus reach the event pipeline even when the
  // classic record is then refused.
  if (!CommunicationManager::canScheduleEventsNow()) return;
  QVXLog(Info, messageData, "forwarding error event to core agent");
  QVXCore::beaconEventLegacyAPI()->sendErrorEventObjc(name, second);
}

// The answer after a sanitizing pass: each cut field logged, -9 when anything was cut.
int32_t afterSanitizing(const QVXSanitizationErrors& errors, int32_t answer) {
  // Cutting does not stop a record: the callers still queue it, and -9 only replaces the status
  // they would have returned.
  for (const auto& [key, error] : errors) QVXLog(All, action, "truncated string: %@", key);
  return errors.empty() ? answer : QVXActionStatusTruncated;
}

// Passes the answer through untouched. enqueueInsert does nothing when there is no database
// manager, so the answer tells how the report was judged, not whether it was stored.
int32_t queueRecord(const std::shared_ptr<QVXMeasurement>& record, int32_t answer) {
  QVXLog(All, action, "Inserting measurement into DB queue");
  enqueueInsert(record);
  return answer;
}

// Reference time of a record reported outside an action: that of the calling thread's current
// action, lifecycle actions included.
QVXAction::OptionalDate threadReferenceTime() {
  // Without a current action on this thread the record simply carries no reference time.
  auto current = QVXThreadInfo::getCurrentActionIncludingLifecycle(true);
  return current ? current->getRealReferenceTimestamp() : std::nullopt;
}

// The code travels as decimal text, so -3 becomes "-3". Reason, stack trace and signal name stay
// unset.
Fields codeFields(const Text& name, int32_t code) {
  Fields fields;
  fields.errorName = name;
  fields.errorValue = platform::format("%d", code);
  fields.errorTechnologyType = "c";
  return fields;
}

// The caller's name becomes the error name, while the exception's own name fills both the value
// and the signal name.
Fields exceptionFields(const Text& name, const platform::NSException& exception) {
  Fields fields;
  fields.errorName = name;
  fields.errorReason = exception.reason();
  fields.errorValue = exception.name();
  // One frame per line, so that the frames stay apart.
  std::string stack;
  for (const auto& frame : exception.callStackSymbols()) stack += frame + "\n";
  fields.stackTrace = stack;
  fields.errorTechnologyType = "i";
  fields.signalName = exception.name();
  return fields;
}

// The error domain takes the stack trace slot, since an NSError brings no frames. The code is
// written as text once and reused as the signal name, so errorValue has to be set before
// signalName. Code 404 gives "404" in both.
Fields nsErrorFields(const Text& name, const platform::NSError& error) {
  Fields fields;
  fields.errorName = name;
  fields.errorReason = error.localizedFailureReason();
  fields.errorValue = platform::format("%ld", static_cast<long>(error.code()));
  fields.stackTrace = error.domain();
  fields.errorDescription = error.localizedDescription();
  fields.errorTechnologyType = "i";
  fields.signalName = fields.errorValue;
  return fields;
}

// An error record of the current session outside any action, queued while the agent runs and
// the error has a name.
int32_t queueOutsideError(const Fields& fields, int64_t type, int32_t enclosingTag) {
  // The agent's state is tested before the name, so an unnamed error reported while the agent is
  // stopped gets the agent status, not the invalid answer. There is no action object here, hence
  // no test for a left action and no tree size to count.
  if (!running()) return agentStatus();
  if (emptyText(fields.errorName)) return QVXActionStatusInvalid;
  QVXSanitizationErrors errors;
  auto record = QVXMeasurement::errorEventWithSessionIdentification(
      currentSession(), fields, agentNow(), enclosingTag, threadReferenceTime(), type, &errors);
  return queueRecord(record, afterSanitizing(errors, agentStatus()));
}

}  // namespace

// ---- Inside an action ----

std::shared_ptr<QVXSessionIdentificationProtocol> QVXAction::recordSession() const {
  // The session stored in the action's own measurement wins over the current one, so a report
  // stays with the action's session even after a new session has started. The result is a new
  // object built from the source, and null when neither session exists;
  // reportExternalErrorForPlatformType checks for that null.
  std::shared_ptr<QVXSessionIdentificationProtocol> source;
  if (auto record = actionMeasurement()) source = record->sessionIdent();
  if (!source) source = currentSession();
  if (!source) return nullptr;
  return std::make_shared<QVXSessionIdentification>(
      QVXSessionIdentification::fromSessionIdentification(*source));
}

// Common path of events, values and errors inside an action. `build` receives the session, the
// reference time and the answer by reference, makes the record, and may change the answer to the
// truncated status. `kind` only decides whether a full tree is logged: the error methods pass null
// and stay silent.
template <class Build>
int32_t QVXAction::reportInside(const Text& name, const char* kind, Build build) {
  if (!running()) return agentStatus();
  if (left()) return QVXActionStatusAlreadyLeft;
  if (emptyText(name)) return QVXActionStatusInvalid;
  // This has to remain the last check, because success takes up room in the action tree. Calls
  // refused for a stopped agent, a left action or an empty name must not use up that room.
  if (!incrementTreeSizeIfAllowed()) {
    if (kind != nullptr) {
      QVXLog(Warning, action,
             "Discarding an action with name %@, exceeded parent action tree size limit.", name);
    }
    return QVXActionStatusTreeFull;
  }
  // The status is set before the builder runs, so that a truncation noted by the builder overrides
  // it and is what the caller gets back.
  int32_t answer = agentStatus();
  auto record = build(recordSession(), getRealReferenceTimestamp(), answer);
  return queueRecord(record, answer);
}

namespace {

// Counterpart of refusedErrors for events and values; `kind` only fills the log line.
bool refusedValues(const char* kind) {
  const Gate allowed = valuesGate();
  if (allowed.allowed()) return false;
  QVXLog(All, action, "Not reporting %s, capturing: %d, reporting values: %d", kind,
         allowed.execution ? 1 : 0, allowed.permission ? 1 : 0);
  return true;
}

}  // namespace

int32_t QVXAction::reportEventWithName(const Text& name) {
  if (refusedValues("event")) return 1;
  QVXLog(All, action, "-reportEvent: %@", name);
  // Capturing by reference works because reportInside calls the builder before it returns. A
  // builder kept for later would need copies, as in valueBuilder.
  return reportInside(name, "event", [&](auto session, auto reference, int32_t& answer) {
    std::optional<QVXError> error;
    auto record = QVXMeasurement::namedEventWithSessionIdentification(session, name, agentNow(),
                                                                      tagId_, reference, &error);
    // An event has a single text that can be cut, so one optional error replaces the key-to-error
    // map used for values. The log shows the name held by the record, not the one passed in.
    if (error) {
      answer = QVXActionStatusTruncated;
      QVXLog(All, action, "truncated event name: %@", record->name());
    }
    return record;
  });
}

namespace {

// Serves all three value kinds: the event type says which of the three value slots counts, and
// callers fill the others with 0, 0.0 or nullopt. The lambda leaves this function, so it copies
// its captures; references to the parameters could dangle.
auto valueBuilder(const Text& name, int32_t tag, int64_t type, int64_t intValue, double doubleValue,
                  const Text& textValue) {
  return [=](auto session, auto reference, int32_t& answer) {
    QVXSanitizationErrors errors;
    auto record = QVXMeasurement::customEventWithSessionIdentification(
        session, name, agentNow(), intValue, doubleValue, textValue, tag, reference, type, &errors);
    answer = afterSanitizing(errors, answer);
    return record;
  };
}

}  // namespace

// A value of 7 is handed over as 7, 0.0 and nullopt with the int event type. The answer is 1 when
// the gate refuses, otherwise whatever reportInside decides.
int32_t QVXAction::reportValueWithName(const Text& name, int64_t intValue) {
  if (refusedValues("value")) return 1;
  QVXLog(All, action, "-reportValueWithName:intValue: %@:%lld", name,
         static_cast<long long>(intValue));
  return reportInside(
      name, "value",
      valueBuilder(name, tagId_, QVXEventTypeReportValueInt, intValue, 0.0, std::nullopt));
}

int32_t QVXAction::reportValueWithName(const Text& name, double doubleValue) {
  if (refusedValues("value")) return 1;
  QVXLog(All, action, "-reportValueWithName:doubleValue: %@:%f", name, doubleValue);
  return reportInside(
      name, "value",
      valueBuilder(name, tagId_, QVXEventTypeReportValueDouble, 0, doubleValue, std::nullopt));
}

// Only the name is tested for emptiness on this path. An absent or empty string value is passed on
// to the measurement as it is.
int32_t QVXAction::reportValueWithName(const Text& name, const Text& stringValue) {
  if (refusedValues("value")) return 1;
  QVXLog(All, action, "-reportValueWithName:stringValue: %@:%@", name, stringValue);
  return reportInside(
      name, "value",
      valueBuilder(name, tagId_, QVXEventTypeReportValueString, 0, 0.0, stringValue));
}

namespace {

// Copies the fields for the same reason as valueBuilder. The record is complete except for the
// domain, which is set afterwards and only when one is given; of the callers here, only the
// NSError variant gives one.
auto errorBuilder(const Fields& fields, int64_t type, int32_t tag,
                  const std::optional<std::string>& domain) {
  return [=](auto session, auto reference, int32_t& answer) {
    QVXSanitizationErrors errors;
    auto record = QVXMeasurement::errorEventWithSessionIdentification(
        session, fields, agentNow(), tag, reference, type, &errors);
    answer = afterSanitizing(errors, answer);
    if (domain) record->setDomainName(domain);
    return record;
  };
}

}  // namespace

int32_t QVXAction::reportErrorWithName(const Text& name, int32_t errorValue) {
  if (refusedErrors()) return 1;
  // Widening to 64 bits fixes the type with which forwardError calls the event interface, so the
  // integer form is the same from every caller.
  forwardError(name, int64_t{errorValue});
  QVXLog(All, action, "-reportErrorWithName:errorValue: %@:%d", name, errorValue);
  return reportInside(
      name, nullptr,
      errorBuilder(codeFields(name, errorValue), QVXEventTypeErrorInt, tagId_, std::nullopt));
}

int32_t QVXAction::reportErrorWithName(const Text& name, const platform::NSException& exception) {
  if (refusedErrors()) return 1;
  forwardError(name, exception);
  QVXLog(All, action, "-reportErrorWithName:exception: %@:%@", name, exception.description());
  return reportInside(name, nullptr,
                      errorBuilder(exceptionFields(name, exception), QVXEventTypeErrorException,
                                   tagId_, std::nullopt));
}

// The domain is delivered twice: as the stack trace through nsErrorFields and as the domain name
// of the finished record.
int32_t QVXAction::reportErrorWithName(const Text& name, const platform::NSError& error) {
  if (refusedErrors()) return 1;
  forwardError(name, error);
  QVXLog(All, action, "-reportErrorWithName:error: %@:%@", name, error.description());
  return reportInside(
      name, nullptr,
      errorBuilder(nsErrorFields(name, error), QVXEventTypeErrorNSError, tagId_, error.domain()));
}

// Takes the route for errors outside actions, with this action's tag as the enclosing tag. The
// record therefore gets the current session and the thread's reference time, passes no left or
// tree size check, and is not forwarded to the event pipeline.
int32_t QVXAction::internalReportError(const Text& name, int32_t errorValue) {
  return reportErrorInternalName(name, errorValue, tagId_, false);
}

int32_t QVXAction::reportExternalErrorForPlatformType(uint64_t platformType, const Text& errorName,
                                                      const Text& errorValue, const Text& reason,
                                                      const Text& stacktrace) {
  // canReportError answers 1 for a closed gate and the agent status otherwise; anything but the
  // done status is handed straight to the caller.
  const int32_t permitted = canReportError();
  if (permitted != QVXActionStatusDone) return permitted;
  if (left()) return QVXActionStatusAlreadyLeft;
  if (!incrementTreeSizeIfAllowed()) return QVXActionStatusTreeFull;
  QVXLog(All, action, "-reportExternalError:errorValue:reason:stacktrace %@:%@:%@:%@", errorName,
         errorValue, reason, stacktrace);
  const auto session = recordSession();
  // A missing reason or stack trace becomes an empty string. Name and value are passed on
  // unchanged, so that reportExternalError can still refuse them when they are absent.
  return reportExternalError(errorName, errorValue, reason.value_or(""), stacktrace.value_or(""),
                             tagId_, getRealReferenceTimestamp(),
                             session ? session->visitorId() : 0,
                             session ? static_cast<int32_t>(session->sessionId()) : 0,
                             platformToTechnologyType(platformType));
}

// ---- Outside any action ----

int32_t QVXAction::classReportErrorWithName(const Text& name, int32_t errorValue) {
  return reportErrorInternalName(name, errorValue, 0, true);
}

// Differs from classReportErrorWithName for codes only in the last flag: the error is recorded but
// not sent on to the event pipeline. Tag 0 stands for no enclosing action.
int32_t QVXAction::classInternalReportError(const Text& name, int32_t errorValue) {
  return reportErrorInternalName(name, errorValue, 0, false);
}

// The gate comes before the forwarding, so a refused error reaches neither the event pipeline nor
// the database.
int32_t QVXAction::reportErrorInternalName(const Text& name, int32_t errorValue,
                                           int32_t parentActionTag, bool forwardToThirdGen) {
  if (refusedErrors()) return 1;
  if (forwardToThirdGen) forwardError(name, int64_t{errorValue});
  QVXLog(All, action, "+reportErrorWithName:errorValue: %@:%d", name, errorValue);
  return queueOutsideError(codeFields(name, errorValue), QVXEventTypeErrorInt, parentActionTag);
}

// Uses the same fields as the variant inside an action, but with tag 0, the current session and
// the calling thread's reference time.
int32_t QVXAction::classReportErrorWithName(const Text& name,
                                            const platform::NSException& exception) {
  if (refusedErrors()) return 1;
  forwardError(name, exception);
  QVXLog(All, action, "+reportErrorWithName:exception: %@:%@", name, exception.description());
  return queueOutsideError(exceptionFields(name, exception), QVXEventTypeErrorException, 0);
}

int32_t QVXAction::classReportErrorWithName(const Text& name, const platform::NSError& error) {
  if (refusedErrors()) return 1;
  forwardError(name, error);
  QVXLog(All, action, "+reportErrorWithName:error: %@:%@", name, error.description());
  return queueOutsideError(nsErrorFields(name, error), QVXEventTypeErrorNSError, 0);
}

int32_t QVXAction::canReportError() {
  return errorsGate().allowed() ? agentStatus() : 1;
}

// Any number other than 1, 2 and 3 falls back to "c", the letter codeFields also uses, so an
// unknown platform type never makes a report fail.
std::string QVXAction::platformToTechnologyType(uint64_t platformType) {
  switch (platformType) {
    case 1:
      return "j";
    case 2:
      return "x";
    case 3:
      return "d";
    default:
      return "c";
  }
}

int32_t QVXAction::reportExternalError(const Text& name, const Text& errorValue, const Text& reason,
                                       const Text& stacktrace, int32_t parentId,
                                       const OptionalDate& referenceTimeStamp, uint64_t, int32_t,
                                       const std::string& technologyType) {
  // The check is repeated here because classReportExternalErrorForPlatformType arrives without
  // having made it.
  const int32_t permitted = canReportError();
  if (permitted != QVXActionStatusDone) return permitted;
  QVXLog(All, action, "+reportErrorWithName:errorValue:reason:stacktrace %@:%@:%@:%@", name,
         errorValue, reason, stacktrace);
  // Other platforms deliver the value as text, so unlike the code and exception variants it can be
  // missing and is required along with the name.
  if (emptyText(name) || emptyText(errorValue)) return QVXActionStatusInvalid;
  Fields fields;
  fields.errorName = name;
  fields.errorReason = reason;
  fields.errorValue = errorValue;
  fields.stackTrace = stacktrace;
  fields.errorTechnologyType = technologyType;
  QVXSanitizationErrors errors;
  // Errors of other platforms belong to the current session, also inside an older action.
  auto record = QVXMeasurement::errorEventWithSessionIdentification(
      currentSession(), fields, agentNow(), parentId, referenceTimeStamp,
      QVXEventTypeErrorException, &errors);
  // Starts from the done status, since the check at the top let nothing else through. The result
  // is thus either done or truncated.
  const int32_t answer = afterSanitizing(errors, QVXActionStatusDone);
  enqueueInsert(record);
  return answer;
}

int32_t QVXAction::classReportExternalErrorForPlatformType(uint64_t platformType,
                                                           const Text& errorName,
                                                           const Text& errorValue,
                                                           const Text& reason,
                                                           const Text& stacktrace) {
  const auto session = currentSession();
  return reportExternalError(errorName, errorValue, reason.value_or(""), stacktrace.value_or(""), 0,
                             std::nullopt, session ? session->visitorId() : 0,
                             session ? static_cast<int32_t>(session->sessionId()) : 0,
                             platformToTechnologyType(platformType));
}

int32_t QVXAction::reportExternalCrashForPlatformType(uint64_t platformType, const Text& crashName,
                                                      const Text& reason, const Text& stacktrace) {
  // Tested before the running check, so a nameless crash is noted by self-monitoring even while
  // the agent is stopped, provided a monitor exists.
  if (emptyText(crashName)) {
    if (auto monitor = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
      monitor->monitoringEventWithName(
          "SelfMonitoringEmptyCrashName",
          platform::format("platformType: %lu", static_cast<unsigned long>(platformType)));
    }
    return QVXActionStatusInvalid;
  }
  if (!running()) return agentStatus();
  // Crashes go to the lifecycle object rather than the measurement queue used for errors. Without
  // a lifecycle object no crash event is made, and the agent status is returned all the same.
  if (auto lifecycle = QVXLifecycle::shared()) {
    QVXLifecycle::CrashEvent crash;
    crash.exceptionName = *crashName;
    crash.exceptionReason = reason;
    crash.signalName = std::string();
    crash.crashTimestamp = agentNow();
    crash.formattedReport = stacktrace;
    crash.errorTechnologyType = platformToTechnologyType(platformType);
    lifecycle->createCrashEvent(crash);
  }
  return agentStatus();
}

// ---- Web requests ----

int32_t QVXAction::webRequestCount() {
  std::lock_guard lock(webRequestIdsLock_);
  return webRequestIds_ ? static_cast<int32_t>(webRequestIds_->size()) : 0;
}

void QVXAction::addWebRequestId(uint32_t requestId) {
  std::lock_guard lock(webRequestIdsLock_);
  // The list is created with the first request. Duplicates are kept: adding 7 twice counts as two,
  // and each setWebRequestEndTime for 7 removes one of them.
  if (!webRequestIds_) webRequestIds_.emplace();
  webRequestIds_->push_back(requestId);
}

// Only a request still registered with this action may move its start. The lock is held through
// the update, so the id cannot be removed in between. True means the id was found, even if there
// is no measurement to change.
bool QVXAction::setStartTime(const platform::Date& date, uint32_t ifWrappingRequestId) {
  std::lock_guard lock(webRequestIdsLock_);
  if (!webRequestIds_ || std::find(webRequestIds_->begin(), webRequestIds_->end(),
                                   ifWrappingRequestId) == webRequestIds_->end()) {
    return false;
  }
  if (auto record = actionMeasurement()) record->setStartTimestamp(date);
  return true;
}

// The inner block releases the id lock before objectLock_ is taken, so this method never holds
// both and imposes no order between them. Removing the id first also means a second call for the
// same registration returns false and leaves the times alone.
bool QVXAction::setWebRequestEndTime(const platform::Date& date, uint32_t requestId) {
  {
    std::lock_guard lock(webRequestIdsLock_);
    if (!webRequestIds_) return false;
    const auto found = std::find(webRequestIds_->begin(), webRequestIds_->end(), requestId);
    if (found == webRequestIds_->end()) return false;
    webRequestIds_->erase(found);
  }
  std::lock_guard lock(objectLock_);
  if (auto record = actionMeasurement()) {
    const auto stop = record->stopTimestamp();
    // The stop time only moves forward: requests ending at 10 s and then at 8 s leave it at 10 s.
    // The action stops counting as empty only when the time was actually set here.
    if (!stop || *stop < date) {
      record->setStopTimestamp(date);
      empty_ = false;
    }
  }
  return true;
}

}  // namespace qvx
