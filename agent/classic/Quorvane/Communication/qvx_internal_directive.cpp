/*
 * Builds the orders handed to the communication thread and renders them as text. Construction
 * settles the default priority, copies the session's ids and derives a key from the expiry, so the
 * later getters merely read stored values. The code itself can still change through its setter,
 * and the description shows the code held at that moment.
 */
#include "agent/classic/Quorvane/Communication/qvx_internal_directive.h"

#include <array>

#include "platform/foundation/values/format.h"
#include "platform/foundation/values/value.h"

namespace qvx {
namespace {

constexpr int32_t kPriority = 10;

// Indexed by directive code, so the order must follow the QVXDirective enum, and a new code needs
// its name at the same position.
constexpr std::array<const char*, 13> kNames = {
    "RumDirective_Unknown",
    "RumDirective_TimedDirective",
    "RumDirective_ApplicationIsShuttingDown",
    "RumDirective_StopCommThread",
    "RumDirective_StopTimeDirectiveCommThread",
    "RumDirective_GetCaptureState",
    "RumDirective_GetMetrics",
    "RumDirective_SendMetrics",
    "RumDirective_ApplicationNotValid",
    "RumDirective_CommRetriesExhausted",
    "RumDirective_PurgeSessionData",
    "RumDirective_CommSuspendSession",
    "RumDirective_BroadcastCommErrors",
};

}  // namespace

// INT32_MIN as priority is replaced by 10, so it cannot be used as a priority itself; other
// values, 0 included, are kept.
QVXInternalDirective::QVXInternalDirective(
    int32_t directive, std::shared_ptr<QVXSessionIdentificationProtocol> sessionIdentification,
    std::any associatedObject, std::optional<platform::Date> expirationTS, int32_t timedDirective,
    int32_t priority)
    : directive_(directive),
      priority_(priority == kDefaultPriority ? kPriority : priority),
      expiration_(expirationTS),
      timedDirective_(timedDirective),
      sessionIdentification_(std::move(sessionIdentification)),
      associatedObject_(std::move(associatedObject)) {
  // The member is read because the parameter has been moved from. Without a session the three ids
  // stay 0.
  if (sessionIdentification_) {
    visitorId_ = sessionIdentification_->visitorId();
    sessionId_ = sessionIdentification_->sessionId();
    sequenceNumber_ = sessionIdentification_->sessionSequence();
  }
  // Two directives with the same expiry get the same key, so it does not identify a directive by
  // itself.
  if (expiration_) internalKey_ = platform::Value(expiration_->timeIntervalSince1970()).description();
}

std::string QVXInternalDirective::toString(int64_t directive) {
  // The check is made on the 64-bit value before the cast to an index. Code 12 is the last with a
  // name; 13 and -1 both give the unknown text.
  if (directive < 0 || directive >= static_cast<int64_t>(kNames.size())) {
    return "### UNKNOWN DIRECTIVE";
  }
  return kNames[static_cast<std::size_t>(directive)];
}

std::string QVXInternalDirective::description() const {
  const std::string expiry = expiration_ ? expiration_->description() : "(null)";
  // The object can be of any type, so its presence is shown instead of its content.
  const std::string object = associatedObject_.has_value() ? "<object>" : "(null)";
  return platform::format(
      "<%@ %p> directive nr: %lu; name: %@; visitorId: %llu; sessionId: %lu; priority: %i; "
      "timedDirectiveExpirationTS: %@; timedDirective: %lu; internalKey: %@; associatedObject: %@",
      std::string("QVXInternalDirective"), static_cast<const void*>(this),
      static_cast<unsigned long>(directive_), toString(directive_),
      static_cast<unsigned long long>(visitorId_), static_cast<unsigned long>(sessionId_),
      priority_, expiry, static_cast<unsigned long>(timedDirective_),
      internalKey_.value_or("(null)"), object);
}

}  // namespace qvx
