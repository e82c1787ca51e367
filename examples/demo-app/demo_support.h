#pragma once

namespace qvx::testing {
struct RecordedRequest;
}  // namespace qvx::testing

namespace demo {

// Waits until the agent's log lines so far have been written.
void flushLog();

// Prints a beacon the peer received: its ids, its size and one line per "et=" section. Answers
// whether the request was a beacon (a gzip body that inflated).
bool printBeacon(const qvx::testing::RecordedRequest& request);

}  // namespace demo
