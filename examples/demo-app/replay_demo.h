#pragma once

namespace qvx::testing {
class TestPeer;
}  // namespace qvx::testing

namespace demo {

// Waits until the agent's replay channel has started the replay framework (state 2) and prints
// the channel's state; whether it started.
bool waitForTheReplayStart();

// Shows the app's launch screen in a new key window: a greeting, a card-number field and a
// progress bar whose length names this run (so its pictures differ from an earlier run's).
bool showLaunchScreen();

// The replay session that opened on the launch screen recorded its start with a screenshot; the
// app then takes one screenshot of its own. Prints the byte size of each stored JPEG, then closes
// the launch screen; whether both were stored.
bool takeOneScreenshot();

// Flushes until a classic beacon at the peer carries the replay state of its session ("sr") and
// prints it; whether one arrived.
bool waitForTheReplayState(const qvx::testing::TestPeer& peer);

}  // namespace demo
