#pragma once

namespace qvx {

// The agent's version string: the agent API version, the "va" item of the beacon URL, and part
// of the classic threads' names.
inline constexpr const char* kQVXAgentVersionString = "8.349.1.1007";
// The agent's display name in log lines.
inline constexpr const char* kQVXAgentDisplayName = "Quorvane Pantrel (iOS)";

}  // namespace qvx
