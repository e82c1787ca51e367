/*
 * Declares the gesture side of touch handling as an interface that separates building an event
 * from handing it over, plus its implementation. A caller may keep the built event and emit it
 * later or not at all. The manager stores no data about a gesture between calls, so the event
 * itself carries everything emit passes on.
 */
#pragma once

#include <memory>
#include <vector>

#include "agent/ios-core/UserInteractions/gesture_event.h"
#include "agent/ios-core/Contracts/screen_provider_protocol.h"

namespace qvx {

class CommunicationManagerProtocol;
class Gen3ConfigProvider;
class LoggerProtocol;

class UIGesturesManagerProtocol {
 public:
  virtual ~UIGesturesManagerProtocol() = default;
  // An event for the finished path (always one).
  virtual std::shared_ptr<GestureEvent> buildEvent(const GestureTracker& tracker) = 0;
  // Hands the event to the pipeline when the server enables gesture capture.
  virtual void emit(std::shared_ptr<GestureEvent> event) = 0;
};

class UIGesturesManager final : public UIGesturesManagerProtocol {
 public:
  UIGesturesManager(std::shared_ptr<CommunicationManagerProtocol> communicationManager,
                    std::shared_ptr<Gen3ConfigProvider> configManager,
                    std::shared_ptr<ScreenProviderProtocol> screenProvider,
                    std::shared_ptr<GestureIntentionClassifying> classifier,
                    std::shared_ptr<LoggerProtocol> logger);

  std::shared_ptr<GestureEvent> buildEvent(const GestureTracker& tracker) override;
  void emit(std::shared_ptr<GestureEvent> event) override;

 private:
  std::vector<GestureEvent::Position> buildPositions(const GestureTracker& tracker);

  std::shared_ptr<CommunicationManagerProtocol> communicationManager_;
  std::shared_ptr<Gen3ConfigProvider> configManager_;
  std::shared_ptr<ScreenProviderProtocol> screenProvider_;
  // Must be set before buildEvent receives a tracker with samples, since it is called there
  // without a null check. The other collaborators may be null.
  std::shared_ptr<GestureIntentionClassifying> classifier_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
