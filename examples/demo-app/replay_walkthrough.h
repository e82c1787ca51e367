#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform {
class UIWindow;
}  // namespace platform

namespace demo {

// What a person does in the app while the replay records, on four screens in a window of their
// own under a navigation controller:
// - "Sign in": taps the e-mail field, the keyboard shows, types an address, types a password in
//   the secure field, the keyboard hides, taps "Sign in";
// - "Search": types in the search bar and scrolls the results;
// - "Delivery": flips the "Leave at the door" switch, picks a date, answers the alert that asks
//   to confirm;
// - "Sales map": scrolls a detailed map of orders beside a floating legend (a picture sent in
//   parts).
// After each action the main loop runs until the replay has stored what it captured.
struct ReplayWalkthrough {
  std::shared_ptr<platform::UIWindow> window;
  // The texts typed, none of which may reach the server in clear.
  std::vector<std::string> typed;
  // The replay event kinds the walk drives.
  std::set<std::string> kinds;
};

// Runs the walk; whether every screen came on show.
bool walkThroughTheApp(ReplayWalkthrough& walk);

// Runs the main loop until the replay's worker has stored everything it was given.
bool waitUntilTheReplayStoredItsCaptures();

}  // namespace demo
