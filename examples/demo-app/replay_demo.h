#pragma once

namespace qvx::testing {
class TestPeer;
}  // namespace qvx::testing

namespace demo {

// Waits until the agent's replay channel has started the replay framework (state 2) and prints
// the channel's state; whether it started.
bool waitForTheReplayStart();

// Flushes until a classic beacon at the peer carries the replay state of its session ("sr") and
// prints it; whether one arrived.
bool waitForTheReplayState(const qvx::testing::TestPeer& peer);

}  // namespace demo
