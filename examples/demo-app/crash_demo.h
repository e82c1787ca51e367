#pragma once

#include <string>

namespace qvx::testing {
class TestPeer;
}  // namespace qvx::testing

namespace demo {

// The crash run: launch, then a button handler writes through a null pointer (SIGSEGV).
[[noreturn]] void crashingButtonTapped();

// Prints the report the crashed run left in the app's home (signal, reason, time, first lines);
// false when there is none.
bool printPendingCrash(const std::string& home);

// Blocks the main thread until the hang detector has stored the hang, then shows its deletion once
// the main thread answers again.
bool blockMainThreadUntilTheHangIsStored();

// The run after the crash: waits until the peer has the crash measurement (et=50) of the previous
// session, at most kPatienceSeconds; false when it did not arrive. The agent sends the measurements
// of earlier sessions only from its purge of old sessions, a few seconds after the session starts;
// when that purge ran before this session's configuration was applied, they stay stored for the
// next purge. Here that purge runs again once the configuration is applied.
bool waitForThePreviousSessionsCrash(const qvx::testing::TestPeer& peer);

}  // namespace demo
