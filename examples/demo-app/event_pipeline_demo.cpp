/*
 * Restarts the communication manager, sends numbered events through the public call and checks
 * that each number comes back from the peer exactly once. The number travels as an event property,
 * which ties a sent event to a received one whatever request it arrives in. After the wait a
 * single snapshot of the peer's requests feeds both the printed lines and the final count, so the
 * two agree. The manager must be running and able to schedule before the first event is sent.
 */
#include "examples/demo-app/event_pipeline_demo.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Actions/qvx_event_builders.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Enrichment/event_data.h"
#include "examples/demo-app/demo_support.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "tests/support/test_peer.h"

namespace demo {
namespace {

using platform::printLine;

// Both the number of events sent and the number of different sequence numbers the wait looks for.
constexpr int kEvents = 20;
constexpr const char* kSequenceKey = "event_properties.seq";

// Points into the vector given to eventRequests and does not own the request, so that vector must
// outlive the entries.
struct EventRequest {
  const qvx::testing::RecordedRequest* request;
  std::vector<nlohmann::json> events;
};

// The event POSTs the peer received, with their events.
std::vector<EventRequest> eventRequests(const std::vector<qvx::testing::RecordedRequest>& all) {
  std::vector<EventRequest> result;
  for (const auto& request : all) {
    if (!request.isEventRequest || request.method != "POST" || !request.inflatedEventBody) continue;
    result.push_back({&request, eventsOfRequest(*request.inflatedEventBody)});
  }
  return result;
}

// How often each sequence number arrived.
std::map<std::int64_t, int> sequencesOf(const std::vector<EventRequest>& requests) {
  std::map<std::int64_t, int> seen;
  for (const auto& request : requests) {
    for (const auto& event : request.events) {
      // Events without an integer sequence number are left out, so the agent's own events don't
      // disturb the count.
      if (event.contains(kSequenceKey) && event[kSequenceKey].is_number_integer()) {
        ++seen[event[kSequenceKey].get<std::int64_t>()];
      }
    }
  }
  return seen;
}

// Searches the peer's violations for the item's name and reports the first hit. Without a hit it
// prints the value from the query, or "?" when the request has none.
std::string check(const qvx::testing::RecordedRequest& request, const std::string& item) {
  for (const auto& violation : request.violations) {
    if (violation.find(item) != std::string::npos) return item + " FAILED (" + violation + ")";
  }
  return item + "=" + request.query(item).value_or("?") + " ok";
}

}  // namespace

bool runEventPipeline(const qvx::testing::TestPeer& peer) {
  auto& runLoop = platform::RunLoop::main();
  const auto manager = qvx::Assembly::shared().getCommunicationManager();
  std::string shown;
  // Prints only when the state differs from the last one shown, so it can be called on each turn
  // of the loop without repeating itself.
  const auto showState = [&] {
    const std::string state(qvx::caseName(manager->state()));
    if (state != shown) printLine("  communication manager: " + state);
    shown = state;
  };
  showState();
  // The pipeline started with the agent; stop it and start it again to show its way up.
  manager->stop();
  // Waits for an empty block on the manager's own queue, so the stop gets its turn there before
  // the state is read.
  manager->queue().sync([] {});
  showState();
  manager->start();
  // The condition also shows the state, which is how the steps on the way up get printed. A state
  // that comes and goes between two turns is not seen.
  if (!runLoop.runUntil([&] {
        showState();
        return manager->isRunning() && qvx::CommunicationManager::canScheduleEventsNow();
      }, kPatienceSeconds)) {
    printLine("  the event pipeline did not start");
    return false;
  }

  for (int i = 0; i < kEvents; ++i) {
    qvx::QVXEventData event(std::make_shared<qvx::CustomEventData>());
    // The numbers run from 0 to 19, the range the count at the end accepts.
    event.addEventProperty(std::string(kSequenceKey), platform::Value(std::int64_t{i}));
    qvx::Quorvane::sendEvent(event);
  }
  printLine("  sent " + std::to_string(kEvents) + " events; flushing");
  // Events are stored as they finish enrichment: flush again until all have arrived.
  const bool arrived = flushEventsUntil(
      [&] { return sequencesOf(eventRequests(peer.requests())).size() >= kEvents; });

  // A named copy, because the entries below keep pointers into it; a temporary would be gone
  // before the loop reads them.
  const auto all = peer.requests();
  const auto requests = eventRequests(all);
  for (const auto& entry : requests) {
    std::string kinds;
    std::map<std::string, int> counted;
    for (const auto& event : entry.events) {
      // dump() keeps the quotes around a kind, which sets a real value apart from the "(no kind)"
      // label.
      ++counted[event.contains("event.kind") ? event["event.kind"].dump() : "(no kind)"];
    }
    for (const auto& [kind, n] : counted) {
      kinds += (kinds.empty() ? "" : ", ") + kind + " x" + std::to_string(n);
    }
    printLine("event request: " + std::to_string(entry.events.size()) + " events (" + kinds +
              "), " + std::to_string(entry.request->body.size()) + " bytes; " +
              check(*entry.request, "bc") + ", " + check(*entry.request, "qc"));
  }
  const auto seen = sequencesOf(requests);
  int received = 0;
  int duplicates = 0;
  for (const auto& [sequence, times] : seen) {
    if (sequence >= 0 && sequence < kEvents) ++received;
    // A number seen once adds 0. If number 3 came twice, received is still 20 but duplicates is 1,
    // and the run fails.
    duplicates += times - 1;
  }
  printLine("events: sent " + std::to_string(kEvents) + ", received " + std::to_string(received) +
            ", duplicates " + std::to_string(duplicates));
  if (!arrived && received == 0) printLine("  no event arrived");
  // Judged by the snapshot and not by the wait's result, so an event that landed just after the
  // wait gave up still counts.
  return received == kEvents && duplicates == 0;
}

}  // namespace demo
