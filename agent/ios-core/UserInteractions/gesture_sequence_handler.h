#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "agent/ios-core/Contracts/pre_schedule_handling.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

namespace qvx {

class LoggerProtocol;

enum class SequenceResolution { emitNative, skipNative };

// The native side of the arbitration: the start and the end of every native touch sequence.
class SequenceLifecycleHandling {
 public:
  virtual ~SequenceLifecycleHandling() = default;
  virtual void recordSequenceStart() = 0;
  // Runs the cross-platform actions a tap releases, on the calling thread, before it answers.
  virtual SequenceResolution resolveSequence(bool wasGesture) = 0;
};

// The cross-platform side: answers true when it took the touch over (held or dropped), false when
// the caller forwards it now.
class CrossPlatformTouchIntercepting {
 public:
  virtual ~CrossPlatformTouchIntercepting() = default;
  virtual bool interceptCrossPlatformTouch(bool hasPriority, std::function<void()> forwardAction) = 0;
};

// Arbitrates between native touch sequences and the touches a cross-platform framework reports:
// held while a native sequence runs, forwarded when it was a tap, discarded when it was a gesture
// (and dropped for 1200 ms after one); a touch that names its responder goes at once and makes
// the native gesture skip. One lock guards the state; it is never held while an action runs.
class GestureSequenceHandler final : public SequenceLifecycleHandling,
                                     public CrossPlatformTouchIntercepting {
 public:
  static constexpr std::int64_t kPostGestureWindowMs = 1200;

  GestureSequenceHandler(std::shared_ptr<TimelineProtocol> timeline,
                         std::shared_ptr<LoggerProtocol> logger);

  void recordSequenceStart() override;
  SequenceResolution resolveSequence(bool wasGesture) override;
  bool interceptCrossPlatformTouch(bool hasPriority, std::function<void()> forwardAction) override;

 private:
  struct BufferedItem {
    std::function<void()> action;
  };
  std::int64_t currentTimeMs() const;
  void log(const std::string& message) const;

  std::shared_ptr<TimelineProtocol> timeline_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::mutex lock_;
  std::optional<std::int64_t> lastGestureEmissionTimestamp_;
  bool sequenceActive_ = false;
  std::vector<BufferedItem> bufferedItems_;
  bool crossPlatformResponderReceived_ = false;
};

// Recognises the cross-platform touch events among forwarded events ("interaction.type" "touch"
// with a true user-interaction flag) and asks the handler.
class CrossPlatformTouchEventInterceptor final : public CrossPlatformEventIntercepting {
 public:
  CrossPlatformTouchEventInterceptor(std::shared_ptr<CrossPlatformTouchIntercepting> touchInterceptor,
                                     std::shared_ptr<LoggerProtocol> logger);
  bool interceptIfNeeded(const platform::ValueDict& fields, std::function<void()> forward) override;

  static bool isCrossPlatformTouchEvent(const platform::ValueDict& fields);
  static bool hasResponder(const platform::ValueDict& fields);
  const std::shared_ptr<CrossPlatformTouchIntercepting>& touchInterceptor() const {
    return touchInterceptor_;
  }

 private:
  std::shared_ptr<CrossPlatformTouchIntercepting> touchInterceptor_;
  std::shared_ptr<LoggerProtocol> logger_;
};

// Asks its interceptors in order; the first that takes the event ends the walk.
class CrossPlatformEventInterceptorChain final : public CrossPlatformEventIntercepting {
 public:
  explicit CrossPlatformEventInterceptorChain(
      std::vector<std::shared_ptr<CrossPlatformEventIntercepting>> interceptors)
      : interceptors_(std::move(interceptors)) {}
  bool interceptIfNeeded(const platform::ValueDict& fields, std::function<void()> forward) override;
  const std::vector<std::shared_ptr<CrossPlatformEventIntercepting>>& interceptors() const {
    return interceptors_;
  }

 private:
  std::vector<std::shared_ptr<CrossPlatformEventIntercepting>> interceptors_;
};

}  // namespace qvx
