/*
 * Settles which report of a touch survives when both the native side and a cross-platform
 * framework see it. Forwarded events pass through the interceptor chain, where touch events are
 * recognised and offered to the sequence handler together with an action that forwards them later.
 * The handler keeps such actions between recordSequenceStart and resolveSequence, and the
 * resolution either runs or discards them. A true answer tells the caller that it must not forward
 * the event itself.
 */
#include "agent/ios-core/UserInteractions/gesture_sequence_handler.h"

#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Events/int_value_converter.h"
#include "platform/foundation/values/boolean_reading.h"

namespace qvx {

GestureSequenceHandler::GestureSequenceHandler(std::shared_ptr<TimelineProtocol> timeline,
                                               std::shared_ptr<LoggerProtocol> logger)
    : timeline_(std::move(timeline)), logger_(std::move(logger)) {}

std::int64_t GestureSequenceHandler::currentTimeMs() const {
  // A time that does not convert to an integer counts as 0.
  return IntValueConverter::int64Value(timeline_->agentTime().timeIntervalSince1970() * 1000)
      .value_or(0);
}

void GestureSequenceHandler::log(const std::string& message) const {
  if (logger_) logger_->info(LogCategory::uiControl, __FILE__, __LINE__, message);
}

void GestureSequenceHandler::recordSequenceStart() {
  std::lock_guard guard(lock_);
  sequenceActive_ = true;
  // A responder seen before this sequence must not decide its outcome. Buffered items and the time
  // of the last gesture stay as they are.
  crossPlatformResponderReceived_ = false;
  log("[Sequence] started native touch sequence");
}

SequenceResolution GestureSequenceHandler::resolveSequence(bool wasGesture) {
  // Actions are collected here and run after the lock is released: the mutex is not recursive, so
  // an action that came back into this handler would otherwise block on it.
  std::vector<BufferedItem> released;
  SequenceResolution result = SequenceResolution::emitNative;
  {
    std::lock_guard guard(lock_);
    sequenceActive_ = false;
    // Priority is tested first and used up here. This branch leaves the gesture timestamp alone,
    // so a skipped native gesture opens no new suppression window.
    if (crossPlatformResponderReceived_) {
      crossPlatformResponderReceived_ = false;
      bufferedItems_.clear();
      log(std::string("[Resolve] cross-platform responder had priority — ") +
          (wasGesture ? "skipping native gesture" : "emitting native event"));
      result = wasGesture ? SequenceResolution::skipNative : SequenceResolution::emitNative;
    } else if (wasGesture) {
      const std::size_t n = bufferedItems_.size();
      bufferedItems_.clear();
      // The window counts from the resolution, not from the finger's first contact.
      lastGestureEmissionTimestamp_ = currentTimeMs();
      log("[Resolve] sequence was gesture — discarded " + std::to_string(n) +
          " buffered cross-platform events");
    } else {
      // The swap empties the buffer under the lock, so no item can be released twice, and it keeps
      // the order of arrival.
      released.swap(bufferedItems_);
      log("[Resolve] sequence was tap — forwarded " + std::to_string(released.size()) +
          " previously buffered events");
    }
  }
  for (auto& item : released) {
    if (item.action) item.action();
  }
  return result;
}

bool GestureSequenceHandler::interceptCrossPlatformTouch(bool hasPriority,
                                                         std::function<void()> forwardAction) {
  std::lock_guard guard(lock_);
  // This comes before the window test, so a touch with a responder gets through even right after a
  // gesture. The flag stays set until the sequence is resolved or another one starts.
  if (hasPriority) {
    crossPlatformResponderReceived_ = true;
    const std::size_t n = bufferedItems_.size();
    bufferedItems_.clear();
    log("[Priority] cross-platform touch has responder — forwarded immediately, discarded " +
        std::to_string(n) + " previously buffered events");
    return false;
  }
  if (lastGestureEmissionTimestamp_) {
    const std::int64_t elapsed = currentTimeMs() - *lastGestureEmissionTimestamp_;
    // Both ends are included: after a gesture at 5000, a touch at 6200 is dropped and one at 6201
    // goes on. A negative difference, from a clock that moved back, does not suppress.
    if (elapsed >= 0 && elapsed <= kPostGestureWindowMs) {
      log("[Suppress] cross-platform touch dropped (post-gesture window, elapsed=" +
          std::to_string(elapsed) + "ms)");
      return true;
    }
  }
  // Without an action there would be nothing to run later, so the caller has to forward such a
  // touch now.
  if (!sequenceActive_ || !forwardAction) {
    log("[Passthrough] cross-platform touch forwarded");
    return false;
  }
  bufferedItems_.push_back({std::move(forwardAction)});
  log("[Buffer] cross-platform touch buffered (queueSize=" + std::to_string(bufferedItems_.size()) +
      ")");
  return true;
}

CrossPlatformTouchEventInterceptor::CrossPlatformTouchEventInterceptor(
    std::shared_ptr<CrossPlatformTouchIntercepting> touchInterceptor,
    std::shared_ptr<LoggerProtocol> logger)
    : touchInterceptor_(std::move(touchInterceptor)), logger_(std::move(logger)) {}

bool CrossPlatformTouchEventInterceptor::isCrossPlatformTouchEvent(const platform::ValueDict& fields) {
  const auto flag = fields.find("characteristics.has_user_interaction");
  if (flag == fields.end()) return false;
  const platform::Value& value = flag->second;
  // A number whose Boolean reading is true: true, or any non-zero number; never text.
  if (!value.isNumber() || !platform::boolValue(value)) return false;
  const auto type = fields.find("interaction.type");
  // A missing type, or one without a string reading, does not match.
  return type != fields.end() && type->second.asString() == std::optional<std::string>("touch");
}

bool CrossPlatformTouchEventInterceptor::hasResponder(const platform::ValueDict& fields) {
  const auto name = fields.find("ui_element.responder.detected_name");
  if (name == fields.end()) return false;
  const auto text = name->second.asString();
  return text && !text->empty();
}

bool CrossPlatformTouchEventInterceptor::interceptIfNeeded(const platform::ValueDict& fields,
                                                           std::function<void()> forward) {
  if (!isCrossPlatformTouchEvent(fields)) return false;
  const bool responder = hasResponder(fields);
  if (responder && logger_) {
    logger_->info(LogCategory::uiControl, __FILE__, __LINE__,
                  "[Intercept] cross-platform touch has responder — forwarding with priority");
  }
  // Without a touch interceptor the answer is false and the caller forwards the event.
  return touchInterceptor_ &&
         touchInterceptor_->interceptCrossPlatformTouch(responder, std::move(forward));
}

bool CrossPlatformEventInterceptorChain::interceptIfNeeded(const platform::ValueDict& fields,
                                                           std::function<void()> forward) {
  for (const auto& interceptor : interceptors_) {
    // The action is copied for each interceptor, not moved, because the next one still needs it
    // when this one declines.
    if (interceptor && interceptor->interceptIfNeeded(fields, forward)) return true;
  }
  return false;
}

}  // namespace qvx
