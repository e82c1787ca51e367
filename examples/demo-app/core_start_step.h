#pragma once

namespace demo {

// Starts the agent's core module the way the classic boot will: installs the self-monitoring sink
// and the privacy answers (user behaviour, crash reporting opted in), applies QVXLogDumpPath, then
// starts the core module on the main thread. Answers whether it started.
bool runCoreStartStep();

}  // namespace demo
