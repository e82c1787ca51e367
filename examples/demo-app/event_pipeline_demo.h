#pragma once

namespace qvx::testing {
class TestPeer;
}  // namespace qvx::testing

namespace demo {

// Watches the event pipeline start, sends 20 events through the public event call with their own
// sequence numbers, flushes, and prints every event request the peer received. Answers false when
// an event is missing or arrived twice, or when none arrived.
bool runEventPipeline(const qvx::testing::TestPeer& peer);

}  // namespace demo
