#pragma once

namespace qvx::testing {
class TestPeer;
}  // namespace qvx::testing

namespace demo {

class MonitoringServer;

// Fetches one URL of the peer (a token in its query) through a URL session without a delegate,
// prints the "x-quorvane" and "traceparent" the peer saw, flushes, and prints the web request event
// the agent made of it: URL, status, sizes and trace id. The app's backend answers the fetch, the
// monitoring server the agent's requests. Answers false when the request or its event did not
// arrive, or the event does not match what went over the wire.
bool fetchThroughURLSession(qvx::testing::TestPeer& peer, MonitoringServer& server);

}  // namespace demo
