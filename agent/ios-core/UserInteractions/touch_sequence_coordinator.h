#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "agent/ios-core/UserInteractions/gesture_event.h"
#include "agent/ios-core/UserInteractions/gesture_sequence_handler.h"
#include "agent/ios-core/UserInteractions/ui_gestures_manager.h"
#include "agent/ios-core/UserInteractions/ui_touches_manager.h"
#include "platform/dispatch/dispatch_work_item.h"
#include "platform/uikit/ui_touch.h"
#include "platform/uikit/ui_view.h"

namespace qvx {

class CommunicationManagerProtocol;
class DataPrivacyManagerInternalProtocol;
class Gen3ConfigProvider;

class TouchSequenceCoordinatorProtocol {
 public:
  virtual ~TouchSequenceCoordinatorProtocol() = default;
  virtual void processTouch(const platform::UITouch& touch) = 0;
  // The control or cell that answered the pending tap; none for a SwiftUI tap.
  virtual void onResponderFound(const std::shared_ptr<platform::UIView>& view) = 0;
  // Closes a pending sequence at once.
  virtual void flush() = 0;
};

// Turns native touches into at most one event per sequence (down to up): a tap, emitted once the
// control that answered it is known or 1.0 s after the finger went up, or a gesture when the
// finger moved more than 10 points. Every sequence is reported to the gesture arbitration. Main
// thread only; no lock.
class TouchSequenceCoordinator final
    : public TouchSequenceCoordinatorProtocol,
      public std::enable_shared_from_this<TouchSequenceCoordinator> {
 public:
  static constexpr double kGestureDisplacementThreshold = 100.0;
  static constexpr double kPendingWindowSeconds = 1.0;

  struct Idle {};
  struct Tracking {
    const void* touchId;
    platform::Date touchBeganTime;
    GestureTracker tracker;
  };
  struct PendingTouch {};
  struct PendingGesture {
    std::shared_ptr<GestureEvent> event;
    platform::Date startTime;
  };
  using PendingType = std::variant<PendingTouch, PendingGesture>;
  struct Pending {
    const void* touchId;
    platform::Date touchEndedTime;
    PendingType type;
  };
  using SequenceState = std::variant<Idle, Tracking, Pending>;
  using TouchLocationProvider = std::function<platform::CGPoint(const platform::UITouch&)>;

  TouchSequenceCoordinator(std::shared_ptr<UITouchesManagerProtocol> touchesManager,
                           std::shared_ptr<UIGesturesManagerProtocol> gesturesManager,
                           std::shared_ptr<CommunicationManagerProtocol> communicationManager,
                           std::shared_ptr<Gen3ConfigProvider> configManager,
                           std::shared_ptr<TimelineProtocol> timeline,
                           bool nativeTouchEmissionEnabled,
                           std::shared_ptr<SequenceLifecycleHandling> sequenceLifecycleHandler,
                           std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager);

  void processTouch(const platform::UITouch& touch) override;
  void onResponderFound(const std::shared_ptr<platform::UIView>& view) override;
  void flush() override { flushPending(); }

  const SequenceState& state() const { return state_; }
  void setTouchLocationProvider(TouchLocationProvider provider) {
    touchLocationProvider_ = std::move(provider);
  }

 private:
  void flushPending();
  void cancelPendingWork();
  void schedulePendingResolution(const void* touchId);
  void emit(const void* touchId, platform::Date touchEndedTime, const PendingType& type);
  void emitTouchWithResponder(const void* touchId, std::int64_t startTime,
                              const std::shared_ptr<platform::UIView>& view);
  void emitTouchWithoutResponder(const void* touchId, std::int64_t startTime);
  // Builds, hands over and removes the tap of the first record of the touch.
  void emitTap(const void* touchId, std::int64_t startTime, bool keepOwnResponderOnlyIfLink,
               const std::optional<UIElement>& viewResponder);

  SequenceState state_ = Idle{};
  std::shared_ptr<platform::DispatchWorkItem> pendingWork_;
  std::shared_ptr<UITouchesManagerProtocol> touchesManager_;
  std::shared_ptr<UIGesturesManagerProtocol> gesturesManager_;
  std::shared_ptr<CommunicationManagerProtocol> communicationManager_;
  std::shared_ptr<Gen3ConfigProvider> configManager_;
  std::shared_ptr<TimelineProtocol> timeline_;
  bool nativeTouchEmissionEnabled_;
  std::shared_ptr<SequenceLifecycleHandling> sequenceLifecycleHandler_;
  std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager_;
  TouchLocationProvider touchLocationProvider_;
};

// Milliseconds since 1970 of a date, truncated toward zero.
std::int64_t millisecondsSince1970(const platform::Date& date);

}  // namespace qvx
