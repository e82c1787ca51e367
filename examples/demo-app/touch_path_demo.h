#pragma once

namespace qvx::testing {
class TestPeer;
}  // namespace qvx::testing

namespace demo {

// Waits until the server's configuration captures every user interaction, then taps a button, a
// secure text field and a row of a declarative list, and swipes, on a screen of its own; flushes
// and prints each tap and gesture event as the peer received it. Answers false when the
// configuration or the button's tap did not arrive.
bool runTouchPathScript(const qvx::testing::TestPeer& peer);

}  // namespace demo
