#pragma once

namespace qvx::testing {
class TestPeer;
}  // namespace qvx::testing

namespace platform {
class UIApplication;
}  // namespace platform

namespace demo {

// Calls a class method of the replay framework's entry class ("takeScreenshot", "uploadData") by
// name, as an app does; whether the class is there.
bool callReplayAgentClassMethod(const char* selectorName);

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

// Shows two screens in a window of their own and taps once on each, goes to the background (the
// replay framework runs one upload cycle) and back, and runs the main loop until the peer has the
// replay beacons of the taps and of the pictures sent beside them (at most 15 s). From the peer's
// reading it prints "replay: beacons N, screenshots N, events N" (every replay beacon it accepted,
// earlier sessions' included; the pictures whose joined parts have the MD5 they are named by; the
// events of the session documents) and whether the taps are among the events. False when no replay
// beacon arrived, one was refused, or a picture's bytes do not have its MD5.
bool runReplayUpload(const qvx::testing::TestPeer& peer, platform::UIApplication& app);

}  // namespace demo
