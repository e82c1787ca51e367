/*
 * Routes one agent notification by its name to the part parsers its kind needs and gathers their
 * results in a single record. The name is checked before the payload, and every early return hands
 * back the record still untouched.
 */
#include "replay/QuorvaneSessionReplay/control/notifications/ma_notification_parser.h"

#include "replay/QuorvaneSessionReplay/vocabulary/listeners/notification_value_reading.h"

namespace qvx::replay {

MANotificationData MANotificationParser::parse(NotificationPayload notification) const {
  MANotificationData record;
  const std::string* name = notificationEntry(notification, "notification").stringPtr();
  if (name == nullptr) return record;
  const auto type = notificationType(*name);
  if (!type) return record;
  const platform::ValueDict* data = notificationDictionary(notificationEntry(notification, "data"));
  if (data == nullptr) return record;

  switch (*type) {
    case MANotificationType::newSession:
      // The session is read first, so when both parts are broken its error is the one that leaves;
      // an error from either parser loses the whole record.
      record.sessionNotificationData = sessionNotificationParser_.parse(data);
      record.configNotificationData = configNotificationParser_.parse(data);
      break;
    case MANotificationType::serverConfigurationChanged:
    case MANotificationType::sessionStatusUpdate:
      // A throw skips the assignment and leaves the session part absent. The configuration is read
      // outside the try, so its error still reaches the caller.
      try {
        record.sessionNotificationData = sessionNotificationParser_.parse(data);
      } catch (const ReplayError&) {
        // These kinds carry their configuration without a usable session as well.
      }
      record.configNotificationData = configNotificationParser_.parse(data);
      break;
    case MANotificationType::serverIdForceChanged:
      record.serverIdNotificationData = serverIdNotificationParser_.parse(data);
      break;
    case MANotificationType::crashEvents:
      record.crashNotificationData = crashNotificationParser_.parse(data);
      break;
    case MANotificationType::rageTap:
      record.rageTapNotificationData = rageTapNotificationParser_.parse(data);
      break;
  }
  return record;
}

}  // namespace qvx::replay
