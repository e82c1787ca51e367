#pragma once

#include "examples/demo-app/monitoring_server.h"

namespace demo {

// After the run: what went out on each road and what the server acknowledged, then what the
// agent's stores (its classic measurements and its stored events) still hold. False when a store
// still holds something the server acknowledged, or when a road had nothing acknowledged.
bool reportDeliveries(const MonitoringServer& server, const qvx::testing::TestPeer& peer);

// Runs the main loop until the agent's stores hold nothing the server acknowledged (the agent
// drops a record once its answer is in); whether they let go of it all within kPatienceSeconds.
bool waitUntilTheStoresLetGoOfWhatWasAcknowledged(const MonitoringServer& server);

}  // namespace demo
