/*
 * Abstract receivers for session, configuration and server identifier news, kept apart so that a
 * class can implement just those it needs. Records arrive by const reference, so a listener that
 * needs one after the call has to copy it.
 */
#pragma once

#include <cstdint>

#include "replay/QuorvaneSessionReplay/vocabulary/listeners/ma_notification_data.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session_state.h"

namespace qvx::replay {

// Where the dispatch of the agent's notifications hands each kind of news.

class SessionChangesListener {
 public:
  virtual ~SessionChangesListener() = default;
  virtual void newSession(const SessionNotificationData& session) = 0;
  virtual void sessionStatusChanged(SessionState state) = 0;
  virtual void sessionDiscarded() = 0;
};

class ConfigurationChangesListener {
 public:
  virtual ~ConfigurationChangesListener() = default;
  virtual void configurationDidChange(const ConfigurationNotificationData& configuration) = 0;
};

// Gets the bare number rather than the ServerIdNotificationData record.
class ServerIdChangeListener {
 public:
  virtual ~ServerIdChangeListener() = default;
  virtual void serverIdChanged(std::int64_t serverId) = 0;
};

}  // namespace qvx::replay
