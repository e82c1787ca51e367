#pragma once

// Moving the manual clock through an answer the peer drips (ScriptedAnswer::dripBytesPerSecond).

#include <algorithm>

#include "platform/time/manual_clock.h"
#include "tests/support/test_peer.h"

namespace qvx::testing {

// Moves `clock` on by `seconds`, a second at a time, each step once the peer has dripped one more
// byte: the client gets a byte in every second it lives through, so its idle time-out (every byte
// is progress) never runs out and only a limit on the whole request can end it. False when the
// peer stopped dripping (the client went away, or the peer stopped) before the time had passed;
// the clock then stays where it got to.
inline bool advanceWhileDripping(platform::ManualClock& clock, const TestPeer& peer,
                                 double seconds) {
  for (double moved = 0; moved < seconds; moved += 1) {
    if (!peer.waitForDrippedBytes(peer.drippedBytes() + 1)) return false;
    clock.advance(std::min(1.0, seconds - moved));
  }
  return true;
}

}  // namespace qvx::testing
