#pragma once

// Selector-based notification observers (addObserver:selector:name:object:).
//
// The observer is not retained, as on the platform; once it is gone its registrations stay inert
// until removed with removeObserver(center, observer) or the observer's own removal call. The
// selector is sent with the notification as its one argument, so the observer's method takes a
// `const Notification&`; a selector without argument (no colon) is sent without it:
//
//   builder.method("appDidBecomeActive:", [](MyObserver& self, const Notification& n) { ... });
//   addObserver(NotificationCenter::defaultCenter(), observer, "appDidBecomeActive:"_sel,
//               UIApplicationDidBecomeActiveNotification);

#include <string>

#include "platform/foundation/system/notification_center.h"
#include "platform/runtime/object.h"
#include "platform/runtime/selector.h"

namespace platform {

void addObserver(NotificationCenter& center, const Id& observer, Sel selector,
                 const std::string& name, const void* object = nullptr);

// Every registration of `observer`, whatever form it was added in.
void removeObserver(NotificationCenter& center, const Id& observer);

}  // namespace platform
