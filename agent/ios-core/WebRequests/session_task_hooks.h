#pragma once

// The hooks on URL session tasks and sessions: the task's `resume` twin and the fourteen task
// factory twins of NSURLSession, with the per-task flags they keep.

#include <utility>
#include <vector>

#include "platform/runtime/class.h"

namespace qvx {

// The classes that own the hooked methods.
platform::Class* sessionTaskClass();
platform::Class* sessionClass();
// The factory selectors of NSURLSession and their twins, row by row.
const std::vector<std::pair<const char*, const char*>>& sessionFactoryPairs();

// Adds the task and session twins, their backups and helper methods (once; see
// addWebRequestHookMethods).
void addSessionTaskHookMethods();

}  // namespace qvx
