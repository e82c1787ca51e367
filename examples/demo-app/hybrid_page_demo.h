#pragma once

namespace qvx::testing {
class TestPeer;
}  // namespace qvx::testing

namespace demo {

// Plays a hybrid page through the hybrid bridge: subscribes to the agent's configuration and
// prints the 19 keys; starts the view "Web checkout", forwards a tap, reports a request start and
// forwards the request's event; flushes and prints the request and user action events as the peer
// got them, with their view name and the one "user_action.instance_id" (and the tap, when the
// server captures touches); then lowers privacy to performance, prints the keys again and restores
// user behaviour. Answers false when an event or the second configuration did not arrive.
bool runHybridPage(const qvx::testing::TestPeer& peer);

}  // namespace demo
