#pragma once

namespace qvx::testing {
class TestPeer;
}  // namespace qvx::testing

namespace demo {

// Fetches one URL of the peer (a token in its query) through a URL session without a delegate,
// prints the "x-quorvane" and "traceparent" the peer saw, flushes, and prints the web request event
// the agent made of it: URL, status, sizes and trace id. Answers false when the request or its
// event did not arrive within 10 s, or the event does not match what went over the wire.
bool fetchThroughURLSession(qvx::testing::TestPeer& peer);

}  // namespace demo
