#pragma once

// The hooks on URL session tasks and sessions: the task's `resume` twin ("qvResume") with its
// helper "setTaggedCopyAsCurrentRequest", and the fourteen task factory twins of NSURLSession with
// "swizzleDelegateFor:", which settles how a new task's metrics reach the agent. Also the per-task
// flags and the task texts the instrumentation uses.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/url/url_session.h"

namespace qvx {

// The classes that own the hooked methods.
platform::Class* sessionTaskClass();
platform::Class* sessionClass();
// The factory selectors of NSURLSession and their twins, row by row.
const std::vector<std::pair<const char*, const char*>>& sessionFactoryPairs();

// Adds the task and session twins, their backups and helper methods (once; see
// addWebRequestHookMethods).
void addSessionTaskHookMethods();

// The task flags (associated objects; set only to true, never cleared).
bool shouldSwizzleDelegate(const platform::NSURLSessionTask& task);
bool isInstrumentedByAgent(const platform::NSURLSessionTask& task);

// "URLSessionTask [<class and address>] currentRequest: <request text or nil>".
std::string taskText(const platform::NSURLSessionTask& task);
// The larger of countOfBytesExpectedToSend and the current request's body size.
std::int64_t httpBodySize(const platform::NSURLSessionTask& task);
// The task's session read by key ("session"); none when the read fails.
platform::Id sessionOf(const platform::NSURLSessionTask& task);
// running, suspended, canceling or completed.
std::string taskStateText(platform::NSURLSessionTaskState state);

// The session dump that replaces NSURLSession's debugDescription: 21 entries of the session and
// its configuration, header names but never their values.
std::string sessionDump(const platform::NSURLSession& session);

}  // namespace qvx
