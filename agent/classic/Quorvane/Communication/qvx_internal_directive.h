#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "platform/foundation/values/date.h"

namespace qvx {

// Directive codes of the communication thread.
enum QVXDirective : int32_t {
  QVXDirectiveUnknown = 0,
  QVXDirectiveTimedDirective = 1,
  QVXDirectiveApplicationIsShuttingDown = 2,
  QVXDirectiveStopCommThread = 3,
  QVXDirectiveStopTimeDirectiveCommThread = 4,
  QVXDirectiveGetCaptureState = 5,
  QVXDirectiveGetMetrics = 6,
  QVXDirectiveSendMetrics = 7,
  QVXDirectiveApplicationNotValid = 8,
  QVXDirectiveCommRetriesExhausted = 9,
  QVXDirectivePurgeSessionData = 10,
  QVXDirectiveCommSuspendSession = 11,
  QVXDirectiveBroadcastCommErrors = 12,
};

// One order for the communication thread: a code, the session it concerns (its visitor id,
// session id and sequence are copied; the identification object is kept as well), a priority
// that is only printed, an associated object (for SendMetrics: [session record, measurements])
// and, for a timed directive, its expiry and the code it takes when due.
class QVXInternalDirective {
 public:
  // The priority argument that stands for the default (10).
  static constexpr int32_t kDefaultPriority = INT32_MIN;

  QVXInternalDirective(int32_t directive,
                       std::shared_ptr<QVXSessionIdentificationProtocol> sessionIdentification,
                       std::any associatedObject = {},
                       std::optional<platform::Date> expirationTS = std::nullopt,
                       int32_t timedDirective = QVXDirectiveUnknown,
                       int32_t priority = kDefaultPriority);

  static std::shared_ptr<QVXInternalDirective> initWithDirective(
      int32_t directive, std::shared_ptr<QVXSessionIdentificationProtocol> session,
      std::any associatedObject = {}, int32_t priority = kDefaultPriority) {
    return std::make_shared<QVXInternalDirective>(directive, std::move(session),
                                                  std::move(associatedObject), std::nullopt,
                                                  QVXDirectiveUnknown, priority);
  }
  // Code 1 until due; then the thread of timed directives gives it `timedDirective`.
  static std::shared_ptr<QVXInternalDirective> initWithTimedDirective(
      int32_t timedDirective, std::shared_ptr<QVXSessionIdentificationProtocol> session,
      platform::Date expirationTS, std::any associatedObject = {}) {
    return std::make_shared<QVXInternalDirective>(QVXDirectiveTimedDirective, std::move(session),
                                                  std::move(associatedObject), expirationTS,
                                                  timedDirective);
  }

  // The name of a code; "### UNKNOWN DIRECTIVE" for any other value.
  static std::string toString(int64_t directive);

  int32_t directive() const { return directive_; }
  void setDirective(int32_t directive) { directive_ = directive; }
  uint64_t visitorId() const { return visitorId_; }
  int32_t sequenceNumber() const { return sequenceNumber_; }
  uint64_t sessionId() const { return sessionId_; }
  int32_t priority() const { return priority_; }
  const std::optional<platform::Date>& timedDirectiveExpirationTS() const { return expiration_; }
  int32_t timedDirective() const { return timedDirective_; }
  // The expiry as seconds since 1970 in the number-to-text form; none without expiry.
  const std::optional<std::string>& internalKey() const { return internalKey_; }
  const std::shared_ptr<QVXSessionIdentificationProtocol>& sessionIdentification() const {
    return sessionIdentification_;
  }
  const std::any& associatedObject() const { return associatedObject_; }
  std::string description() const;

 private:
  int32_t directive_;
  uint64_t visitorId_ = 0;
  int32_t sequenceNumber_ = 0;
  uint64_t sessionId_ = 0;
  int32_t priority_;
  std::optional<platform::Date> expiration_;
  int32_t timedDirective_;
  std::optional<std::string> internalKey_;
  std::shared_ptr<QVXSessionIdentificationProtocol> sessionIdentification_;
  std::any associatedObject_;
};

}  // namespace qvx
