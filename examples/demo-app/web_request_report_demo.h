#pragma once

namespace qvx::testing {
class TestPeer;
}  // namespace qvx::testing

namespace demo {

class MonitoringServer;

// Has the server answer configuration requests with a tracestate key prefix, reports one web
// request through the public call (user data and a token in its URL, method "put", status 201,
// 120 ms, a valid traceparent), flushes, and prints what the peer received of it. Answers false
// when the prefix or the event did not arrive, or the event's values are not the expected ones.
bool reportWebRequest(const qvx::testing::TestPeer& peer, MonitoringServer& server);

}  // namespace demo
