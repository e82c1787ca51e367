#pragma once

namespace qvx::testing {
class TestPeer;
}  // namespace qvx::testing

namespace demo {

// Creates the user action "Checkout" through the public class, reports a custom event inside it,
// completes it, flushes, and prints the user action event the peer received (type, name, reason,
// duration) and the custom event carrying the same "user_action.instance_id". Answers false when
// either did not arrive.
bool runUserAction(const qvx::testing::TestPeer& peer);

}  // namespace demo
