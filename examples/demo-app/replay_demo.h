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

// Walks through four screens of the app in a window of their own (replay_walkthrough.h), goes to
// the background (the replay framework runs one upload cycle) and back, and runs the main loop
// until the peer has every kind of event the walk drove and every picture its events name, each
// beacon whole (asking the replay for another upload when one cycle was not enough). From the
// peer's reading it prints "replay: beacons N, screenshots N (N sent in parts), events N" (every
// replay beacon it accepted, earlier sessions' included), writes each picture into the home's
// "replay-screens" folder, named by the time of its first use, its screen and its id, with one
// line each (screen, size, masked rectangles), and prints the walk's events by kind. False when
// no replay beacon arrived, one was refused, a picture's bytes do not have its MD5, a kind the
// walk drove is missing, no picture came in parts, a typed text reached the peer in clear, or a
// masked rectangle of a picture holds a pixel that is not the mask colour.
bool runReplayUpload(const qvx::testing::TestPeer& peer, platform::UIApplication& app);

}  // namespace demo
