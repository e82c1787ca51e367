#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/uikit/uikit.h"

namespace qvx::replay {

class Event;
class EventTracker;
class Session;

// The steps every capture logic shares once it has built its event. Main thread.

// The partial-capture flow: no window, the event is dropped ("Cannot get UIWindow"); application
// not active, stored without screenshot with the window's description and `completion` run;
// otherwise the screenshot validator decides: captured by the engine's partial capture, or
// stored without screenshot as masked (verdict false) or refused (verdict true), with the view's
// mask colour, and `completion` run.
void capturePartial(EventTracker& tracker, const std::shared_ptr<Event>& event,
                    const std::shared_ptr<Session>& session,
                    const std::shared_ptr<platform::UIView>& view,
                    std::optional<platform::CGRect> region, bool drawsViewHierarchy,
                    std::function<void()> completion);

// Queues `event` described by `view` (its bounds in window coordinates) without image.
void storeWithoutScreenshot(const EventTracker& tracker, const std::shared_ptr<Event>& event,
                            const std::shared_ptr<Session>& session, const platform::UIView& view);

// An interface orientation's raw value in degrees: 1 → 0, 2 → 180, 3 → 270, 4 → 90, any other
// value → -1.
platform::Value toDegrees(long orientation);

}  // namespace qvx::replay
