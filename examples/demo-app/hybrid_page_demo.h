#pragma once

namespace qvx::testing {
class TestPeer;
}  // namespace qvx::testing

namespace demo {

// Plays a hybrid page: subscribes to the agent's configuration through the hybrid bridge and
// prints the 19 keys, lowers privacy to performance and prints them again (then restores user
// behaviour); starts the view "Web checkout" through the bridge, forwards a tap, reports a request
// start, flushes and prints the tap and the user action event as the peer got them, with their
// view name and "user_action.instance_id". Answers false when either did not arrive.
bool runHybridPage(const qvx::testing::TestPeer& peer);

}  // namespace demo
