#pragma once

#include <string>

#include "tests/support/test_peer.h"

namespace demo {

// Sends the peer a request carrying the tag of the public request-tag call (through a URL
// connection, which leaves a request the agent did not tag alone) and times it with
// QVXWebRequestTiming. False when there is no tag, the timing is refused or the send fails.
bool sendTimedRequest(qvx::testing::TestPeer& peer);

// Prints the tag the peer saw on that request beside the web request section ("et=30") of the
// first beacon that carries one. False when no beacon does, or its request id differs.
bool printTimedRequestBesideBeacon(const qvx::testing::TestPeer& peer);

}  // namespace demo
