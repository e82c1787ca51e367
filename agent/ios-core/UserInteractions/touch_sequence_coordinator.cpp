/*
 * Follows one touch from contact to report as a state machine: idle, tracking while the finger is
 * down, then pending once it lifts. The pending touch is held for a short window so that a
 * responder can still claim it through onResponderFound; otherwise the delayed work or the next
 * contact resolves it. Resolution first tells the sequence handler whether it was a gesture, then
 * reports the tap or gesture and drops the touch's record. No lock is taken here and the delayed
 * work runs on the main queue, so calls belong on the main thread.
 */
#include "agent/ios-core/UserInteractions/touch_sequence_coordinator.h"

#include <algorithm>

#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/Events/int_value_converter.h"
#include "agent/ios-core/UserInteractions/ui_view_naming.h"
#include "agent/ios-core/UserInteractions/user_interaction_event.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/dispatch_time.h"

namespace qvx {

std::int64_t millisecondsSince1970(const platform::Date& date) {
  // A date that does not convert gives 0.
  return IntValueConverter::int64Value(date.timeIntervalSince1970() * 1000).value_or(0);
}

TouchSequenceCoordinator::TouchSequenceCoordinator(
    std::shared_ptr<UITouchesManagerProtocol> touchesManager,
    std::shared_ptr<UIGesturesManagerProtocol> gesturesManager,
    std::shared_ptr<CommunicationManagerProtocol> communicationManager,
    std::shared_ptr<Gen3ConfigProvider> configManager, std::shared_ptr<TimelineProtocol> timeline,
    bool nativeTouchEmissionEnabled,
    std::shared_ptr<SequenceLifecycleHandling> sequenceLifecycleHandler,
    std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager)
    : touchesManager_(std::move(touchesManager)),
      gesturesManager_(std::move(gesturesManager)),
      communicationManager_(std::move(communicationManager)),
      configManager_(std::move(configManager)),
      timeline_(std::move(timeline)),
      nativeTouchEmissionEnabled_(nativeTouchEmissionEnabled),
      sequenceLifecycleHandler_(std::move(sequenceLifecycleHandler)),
      privacyManager_(std::move(privacyManager)),
      touchLocationProvider_(
          [](const platform::UITouch& touch) { return touch.locationInView(nullptr); }) {}

void TouchSequenceCoordinator::processTouch(const platform::UITouch& touch) {
  using Phase = platform::UITouchPhase;
  switch (touch.phase()) {
    case Phase::Began: {
      // The earlier touch must be resolved before the new sequence is recorded; in the other order
      // its resolution would end the new sequence in the handler.
      flushPending();
      sequenceLifecycleHandler_->recordSequenceStart();
      const platform::Date now = timeline_->agentTime();
      const platform::CGPoint location = touchLocationProvider_(touch);
      state_ = Tracking{&touch, now, GestureTracker("1", location, now)};
      return;
    }
    case Phase::Moved:
      if (auto* tracking = std::get_if<Tracking>(&state_)) {
        tracking->tracker.addSample(touchLocationProvider_(touch), timeline_->agentTime(), false);
      }
      return;
    case Phase::Ended: {
      auto* tracking = std::get_if<Tracking>(&state_);
      if (tracking == nullptr) return;
      // Forced, so the lifting point is in the samples even when it lies less than 4 points from
      // the last one.
      tracking->tracker.addSample(touchLocationProvider_(touch), timeline_->agentTime(), true);
      const platform::Date touchEndedTime = timeline_->agentTime();
      touchesManager_->processTouch(touch);
      PendingType type = PendingTouch{};
      // Both sides are squared distances. The farthest point counts, not the last, so a finger
      // that swings out and returns to its start can still be a gesture.
      if (tracking->tracker.maxDisplacementSquared > kGestureDisplacementThreshold) {
        // When no event is built, the touch stays a tap.
        if (auto event = gesturesManager_->buildEvent(tracking->tracker)) {
          type = PendingGesture{std::move(event), tracking->touchBeganTime};
        }
      }
      // tracking points into state_, so what is still needed from it has to be in type before this
      // assignment destroys it.
      state_ = Pending{&touch, touchEndedTime, std::move(type)};
      schedulePendingResolution(&touch);
      return;
    }
    case Phase::Cancelled: {
      cancelPendingWork();
      // A dropped sequence leaves no record behind: a later touch object at the same address
      // must not be named after it.
      if (auto* pending = std::get_if<Pending>(&state_)) {
        touchesManager_->removeTouchByObjectId(pending->touchId);
      }
      touchesManager_->removeTouchByObjectId(&touch);
      state_ = Idle{};
      // Held cross-platform touches are released as after a tap, but the answer is ignored and no
      // native event is made.
      sequenceLifecycleHandler_->resolveSequence(false);
      return;
    }
    default:
      return;
  }
}

void TouchSequenceCoordinator::cancelPendingWork() {
  if (pendingWork_) pendingWork_->cancel();
  pendingWork_.reset();
}

void TouchSequenceCoordinator::schedulePendingResolution(const void* touchId) {
  // The weak pointer lets the coordinator be destroyed while the work is still queued.
  std::weak_ptr<TouchSequenceCoordinator> weakSelf = weak_from_this();
  pendingWork_ = platform::DispatchWorkItem::make([weakSelf, touchId] {
    auto self = weakSelf.lock();
    if (!self) return;
    auto* pending = std::get_if<Pending>(&self->state_);
    // Work that finds the state changed, or another touch pending, must leave it alone.
    if (pending == nullptr || pending->touchId != touchId) return;
    // The state is emptied before emit because resolving can run forwarded actions at once; one
    // that called back in here would otherwise find the same touch still pending.
    Pending resolved = std::move(*pending);
    self->state_ = Idle{};
    self->emit(resolved.touchId, resolved.touchEndedTime, resolved.type);
  });
  platform::DispatchQueue::main()->asyncAfter(
      platform::DispatchTime::now() + kPendingWindowSeconds, pendingWork_);
}

void TouchSequenceCoordinator::flushPending() {
  auto* pending = std::get_if<Pending>(&state_);
  if (pending == nullptr) return;
  // The queued work is cancelled since this call resolves the touch in its place.
  cancelPendingWork();
  Pending resolved = std::move(*pending);
  state_ = Idle{};
  emit(resolved.touchId, resolved.touchEndedTime, resolved.type);
}

void TouchSequenceCoordinator::onResponderFound(const std::shared_ptr<platform::UIView>& view) {
  auto* pending = std::get_if<Pending>(&state_);
  if (pending == nullptr) return;
  // Both values are copied out because setting the state to idle destroys the pending record.
  const void* touchId = pending->touchId;
  const std::int64_t startTime = millisecondsSince1970(pending->touchEndedTime);
  cancelPendingWork();
  state_ = Idle{};
  // A responder turns even a pending gesture into a tap: its built event is dropped and the
  // sequence resolves as no gesture.
  sequenceLifecycleHandler_->resolveSequence(false);
  emitTouchWithResponder(touchId, startTime, view);
}

void TouchSequenceCoordinator::emit(const void* touchId, platform::Date touchEndedTime,
                                    const PendingType& type) {
  if (std::holds_alternative<PendingTouch>(type)) {
    sequenceLifecycleHandler_->resolveSequence(false);
    // A tap is stamped with the time the finger lifted, a gesture with the time it went down.
    emitTouchWithoutResponder(touchId, millisecondsSince1970(touchEndedTime));
    return;
  }
  const auto& gesture = std::get<PendingGesture>(type);
  // On skipNative the gesture is not emitted, yet its touch record is still removed below.
  if (sequenceLifecycleHandler_->resolveSequence(true) == SequenceResolution::emitNative) {
    gesture.event->eventStartTime = millisecondsSince1970(gesture.startTime);
    gesturesManager_->emit(gesture.event);
  }
  touchesManager_->removeTouchByObjectId(touchId);
}

void TouchSequenceCoordinator::emitTouchWithResponder(const void* touchId, std::int64_t startTime,
                                                      const std::shared_ptr<platform::UIView>& view) {
  if (!nativeTouchEmissionEnabled_) {
    touchesManager_->removeTouchByObjectId(touchId);
    return;
  }
  std::optional<UIElement> responder;
  // With no view the tap is still reported, and the touch keeps the responder it recorded itself.
  if (view) responder = view_naming::elementOf(*view);
  emitTap(touchId, startTime, false, responder);
}

void TouchSequenceCoordinator::emitTouchWithoutResponder(const void* touchId,
                                                         std::int64_t startTime) {
  // Unlike a tap with a responder, this one also needs the configuration to allow touch
  // interactions; a missing configuration counts as not allowed.
  if (!nativeTouchEmissionEnabled_ || !configManager_ ||
      !configManager_->isTouchUserInteractionEnabled()) {
    touchesManager_->removeTouchByObjectId(touchId);
    return;
  }
  emitTap(touchId, startTime, true, std::nullopt);
}

void TouchSequenceCoordinator::emitTap(const void* touchId, std::int64_t startTime,
                                       bool keepOwnResponderOnlyIfLink,
                                       const std::optional<UIElement>& viewResponder) {
  const auto touches = touchesManager_->getTouches();
  const auto found = std::find_if(touches.begin(), touches.end(), [&](const PositionedTouch& t) {
    return t.touchObjectId == touchId;
  });
  // Without a record for this touch there is nothing to report or remove.
  if (found == touches.end()) return;
  PositionedTouch touch = *found;
  if (keepOwnResponderOnlyIfLink && touch.touchedResponder) {
    const auto& components = touch.touchedResponder->components;
    // Only the first component counts: a list that starts with NavigationLink keeps the responder,
    // one that has it further back loses it.
    if (components.empty() || components.front() != "NavigationLink") touch.touchedResponder.reset();
  }
  // A missing privacy manager counts as a refusal; the record goes all the same, so a later touch
  // at this address cannot match it.
  if (!privacyManager_ || !privacyManager_->shouldAllowEventsReporting()) {
    touchesManager_->removeTouch(touch.identifier);
    return;
  }
  auto event = makeEvent<UserInteractionEvent>(UserInteractionEvent::InteractionType::touch,
                                               viewResponder, touch, startTime);
  if (communicationManager_) communicationManager_->schedule(event);
  touchesManager_->removeTouch(touch.identifier);
}

}  // namespace qvx
