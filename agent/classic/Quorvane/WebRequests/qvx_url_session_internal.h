#pragma once

// Helpers shared by the URL session task hooks, the session delegate hooks and the local
// connection hooks.

#include <exception>
#include <memory>
#include <string>

#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_request_metrics.h"
#include "platform/foundation/values/date.h"
#include "platform/runtime/object.h"

namespace qvx::session_detail {

// The task's byte counter under `key` (bytesSentKey or bytesReceivedKey), made active by the
// capture status and kept on the task when there is none.
std::shared_ptr<QVXURLRequestMetrics> counterOf(const platform::Id& task, const char& key);
// The URL of the task's original request as the log shows it.
std::string originalURLText(const platform::Id& task);
platform::Date agentNow();
// Sets the task's start time to now and its session record to the current one.
void stampStart(const platform::Id& task);

// Runs the agent's part of a hook or wrapper: a failure is logged (severe) and never reaches the
// app, whose own code runs once either way.
template <class Work>
void guarded(const char* what, Work work) {
  try {
    work();
  } catch (const std::exception& e) {
    QVXLog(Severe, webRequest, "%@ failed: %@", std::string(what), std::string(e.what()));
  } catch (...) {
    QVXLog(Severe, webRequest, "%@ failed", std::string(what));
  }
}

}  // namespace qvx::session_detail
