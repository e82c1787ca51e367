#pragma once

namespace platform {
class UIApplication;
}  // namespace platform
namespace qvx::testing {
class TestPeer;
}  // namespace qvx::testing

namespace demo {

// Real screens: a list under a navigation controller, a detail screen pushed and popped, a
// settings screen presented and dismissed, and a trip to the background and back. Prints every
// view event the peer received (navigation, view summary, visibility change) with its view keys.
// Answers false when no navigation event arrived.
bool runViews(const qvx::testing::TestPeer& peer, platform::UIApplication& app);

}  // namespace demo
