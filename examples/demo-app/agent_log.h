#pragma once

#include <string>

namespace demo {

// Where a run of the demo app sends the agent's log (the system log's lines, which the agent
// writes by the thousand at the app's level ALL). By default they go to the file `path` (made
// anew), so that the terminal shows the demo's own lines; with QVX_DEMO_VERBOSE=1 in the
// environment they stay on standard error. Answers the file's path, or empty when the log stays
// on standard error (verbose, or the file cannot be made: then a line says so).
std::string sendAgentLogTo(const std::string& path);

// Prints "agent log: <path>" for a file that sendAgentLogTo() answered; nothing for an empty path.
void printAgentLogPlace(const std::string& path);

}  // namespace demo
