#pragma once

#include "replay/QuorvaneSessionReplay/control/notifications/notification_parsers.h"

namespace qvx::replay {

// Turns one notification of the agent, {"notification": name, "data": payload}, into the record
// of the parts its kind carries. An absent dictionary, an unknown name or a payload that is no
// dictionary give the empty record. Rethrows the session or configuration parser's error, except
// the session error of a configuration change or a status update: that notification keeps its
// configuration part without a session part.
class MANotificationParser final : public NotificationParser<MANotificationData> {
 public:
  MANotificationData parse(NotificationPayload notification) const override;

 private:
  SessionNotificationParser sessionNotificationParser_;
  ConfigurationNotificationParser configNotificationParser_;
  CrashNotificationParser crashNotificationParser_;
  ServerIdNotificationParser serverIdNotificationParser_;
  RageTapNotificationParser rageTapNotificationParser_;
};

}  // namespace qvx::replay
