#pragma once

// Helpers shared by the action operations (not part of the action's interface).

#include <memory>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_send_interval_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

namespace qvx::action_detail {

inline platform::Date agentNow() {
  return QVXCore::retainedTimeline()->agentTime();
}

inline std::shared_ptr<QVXSessionInfo> currentSession() {
  return QVXGlobals::sharedInstance()->sessionCache()->sessionInfo();
}

inline bool running() {
  return QVXGlobals::sharedInstance()->running();
}

inline int32_t agentStatus() {
  return QVXGlobals::sharedInstance()->status();
}

inline void enqueueInsert(const std::shared_ptr<QVXMeasurement>& measurement) {
  if (auto db = QVXGlobals::sharedInstance()->dbManager())
    db->enqueueInsertMeasurement(measurement);
}

// A name to open an action with; records -5 "Invalid action name" otherwise.
inline bool validName(const std::optional<std::string>& name) {
  if (name && !name->empty()) return true;
  QVXGlobals::sharedInstance()->updateError(-5, "Invalid action name");
  return false;
}

// The agent runs; records 1 "Not initialized" otherwise.
inline bool runningOrRecord() {
  if (running()) return true;
  QVXGlobals::sharedInstance()->updateError(1, "Not initialized");
  return false;
}

inline void recordTruncatedName() {
  QVXGlobals::sharedInstance()->updateError(-9, "Truncated action name");
}

// The two answers of a permission gate, as the refusal lines print them.
struct Gate {
  bool execution;
  bool permission;
  bool allowed() const { return execution && permission; }
};

template <class Permission>
Gate gate(Permission permission) {
  auto behaviour = QVXAction::agentBehaviour();
  const bool execution = behaviour->executionAllowed();
  return {execution, permission(*behaviour)};
}

inline Gate userActionsGate() {
  return gate([](QVXAgentBehaviour& b) { return b.shouldAllowActions(); });
}
inline Gate autoActionsGate() {
  return gate([](QVXAgentBehaviour& b) { return b.shouldAllowAutoActions(); });
}

}  // namespace qvx::action_detail
