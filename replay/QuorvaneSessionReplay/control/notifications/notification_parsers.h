#pragma once

#include <optional>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/control/notifications/notification_parser_errors.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/ma_notification_data.h"

namespace qvx::replay {

// Turns an input into a typed output.
template <class Input, class Output>
class Parser {
 public:
  virtual ~Parser() = default;
  virtual Output parse(Input input) const = 0;
};

// A notification dictionary as the agent hands it over; nullptr when there is none.
using NotificationPayload = const platform::ValueDict*;

// A parser of the agent's notification dictionaries. None of them keeps state: they may run on
// any thread.
template <class Output>
class NotificationParser : public Parser<NotificationPayload, Output> {};

// The session part: {"session": {"visitorId", "sessionId", "serverId", "sessionSequence"},
// "sessionActive"}. Throws a SessionNotificationParserError for the first structural fault.
class SessionNotificationParser final : public NotificationParser<SessionNotificationData> {
 public:
  SessionNotificationData parse(NotificationPayload data) const override;
};

// The configuration part: {"privacyOptions": {...}, "configuration": {...}}. Throws a
// ConfigurationNotificationParserError for a fault of the structure or of the replay switch;
// every other value falls back to its default.
class ConfigurationNotificationParser final
    : public NotificationParser<ConfigurationNotificationData> {
 public:
  ConfigurationNotificationData parse(NotificationPayload data) const override;
};

// The crashed visits of {"crashes": [...]}; a bad list gives none, a bad entry is skipped.
class CrashNotificationParser final : public NotificationParser<CrashNotificationData> {
 public:
  CrashNotificationData parse(NotificationPayload data) const override;
};

// {"serverId": integer}; nothing, with a SEVERE line, when it is missing or no integer.
class ServerIdNotificationParser final
    : public NotificationParser<std::optional<ServerIdNotificationData>> {
 public:
  std::optional<ServerIdNotificationData> parse(NotificationPayload data) const override;
};

// {"uiTouchTimestamps": [numbers]}; nothing, with a SEVERE line, when it is missing or holds
// anything but numbers.
class RageTapNotificationParser final
    : public NotificationParser<std::optional<RageTapNotificationData>> {
 public:
  std::optional<RageTapNotificationData> parse(NotificationPayload data) const override;
};

}  // namespace qvx::replay
