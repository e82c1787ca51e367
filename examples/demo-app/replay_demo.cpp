#include "examples/demo-app/replay_demo.h"

#include <chrono>
#include <optional>
#include <string>

#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Startup/qvx_replay_agent_channel.h"
#include "examples/demo-app/demo_support.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "tests/support/test_peer.h"

namespace demo {

bool waitForTheReplayStart() {
  const auto channel = qvx::QVXReplayAgentChannel::sharedInstance();
  platform::RunLoop::main().runUntil(
      [&] {
        const int32_t state = channel->replayAgentState();
        return state != qvx::QVXReplayAgentStateNotLaunched &&
               state != qvx::QVXReplayAgentStateLaunching;
      },
      kPatienceSeconds);
  const int32_t state = channel->replayAgentState();
  platform::printLine("  replay channel state: " + std::to_string(state) +
                      (state == qvx::QVXReplayAgentStateStarted ? " (started)" : " (not started)"));
  return state == qvx::QVXReplayAgentStateStarted;
}

bool waitForTheReplayState(const qvx::testing::TestPeer& peer) {
  const auto carried = [&peer]() -> std::optional<std::string> {
    for (const auto& request : peer.requests()) {
      if (!isClassicBeacon(request)) continue;
      if (auto state = replayStateOfBeacon(*request.inflatedBody)) return state;
    }
    return std::nullopt;
  };
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatienceSeconds);
  while (!carried() && std::chrono::steady_clock::now() < giveUp) {
    qvx::Quorvane::flushEvents();
    platform::RunLoop::main().runUntil([&] { return carried().has_value(); }, 1.0);
  }
  const auto state = carried();
  platform::printLine(state ? "  a beacon carries sr=" + *state : "  no beacon carries sr");
  return state.has_value();
}

}  // namespace demo
