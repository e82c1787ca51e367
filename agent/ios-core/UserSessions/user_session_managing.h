#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "agent/ios-core/Contracts/visibility_change_listener_protocol.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// The identity a user session would give its events.
struct UserSessionIdentity {
  std::string userId;
  std::string sessionId;
  std::int64_t sequence = 0;

  bool operator==(const UserSessionIdentity&) const = default;
  // "us=<user id> sn=<session id> sq=<sequence>".
  std::string description() const;

  // {"userId": …, "sessionId": …, "sequence": …}.
  static platform::Value toJSON(const UserSessionIdentity& identity);
  // Nothing unless all three keys are there, the ids as text and "sequence" a JSON integer.
  static std::optional<UserSessionIdentity> fromJSON(const platform::Value& json);
};

struct UserSession {
  UserSessionIdentity identity;
  std::int64_t startTime = 0;
  std::int64_t timeoutTime = 0;
};

// The user-session manager as its callers see it.
class UserSessionManaging {
 public:
  virtual ~UserSessionManaging() = default;
  virtual std::optional<UserSession> sessionForReporting() = 0;
  virtual void startInitialSession() = 0;
  virtual void handleSessionDefiningEvent(std::int64_t startTimeInMilliseconds) = 0;
  virtual void endSessionExplicitly() = 0;
};

}  // namespace qvx
