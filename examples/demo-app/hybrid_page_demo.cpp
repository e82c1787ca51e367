/*
 * Plays the part of a web page inside the app, talking to the agent through HybridBridge. It
 * subscribes for configurations, starts a view, forwards a tap and a request, and then looks at
 * the peer for a request event and a user action event that share an instance id. After that it
 * lowers the privacy level and expects the subscriber to hear of it, then raises the level again.
 * The order matters: the tap goes before the request that is to belong to its action, and opt-in
 * mode is turned on before a level is set.
 */
#include "examples/demo-app/hybrid_page_demo.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Actions/hybrid_bridge.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "examples/demo-app/demo_support.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/values/date.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/runtime/message_send.h"
#include "tests/support/test_peer.h"

namespace demo {
namespace {

using platform::printLine;
using platform::Value;
using platform::ValueDict;

// The page's subscriber: keeps every configuration it is told.
class PageSubscriber final : public qvx::HybridConfigurationSubscriber {
 public:
  // The lock allows notifications and reads on different threads.
  void notifyWithConfiguration(const ValueDict& configuration) override {
    std::lock_guard guard(lock_);
    received_.push_back(configuration);
  }
  // Returns a copy, so callers can go through it without holding the lock while more
  // configurations arrive.
  std::vector<ValueDict> received() const {
    std::lock_guard guard(lock_);
    return received_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<ValueDict> received_;
};

// One line per key, each value as JSON writes it.
void printConfiguration(const ValueDict& configuration) {
  for (const auto& [key, value] : configuration) {
    // Fragments are allowed because a single value may be a bare string or number, not just an
    // object or array.
    const auto json = platform::JSONSerialization::dataWithJSONObject(
        value, platform::JSONSerialization::Options::FragmentsAllowed);
    printLine("    " + key + ": " + (json ? json.value() : std::string("?")));
  }
}

// Pumps until the subscriber's latest configuration has the level.
bool waitForLevel(const PageSubscriber& subscriber, std::int64_t level) {
  return platform::RunLoop::main().runUntil(
      [&] {
        const auto received = subscriber.received();
        // The empty check has to come first, as back() needs an element. Only the latest
        // configuration counts; an earlier one with the same level does not satisfy the wait.
        return !received.empty() &&
               received.back().at("data_collection_level") == Value(level);
      },
      kPatienceSeconds);
}

// Sets the privacy level through the public class; whether the change was taken.
bool setLevel(int32_t level) {
  // Empty means no answer yet, false means the change was refused. The wait ends on either answer,
  // and *taken is read only when there is one.
  std::optional<bool> taken;
  qvx::Quorvane::setDataCollectionLevel(level, [&taken](bool ok) { taken = ok; });
  return platform::RunLoop::main().runUntil([&] { return taken.has_value(); }, kPatienceSeconds) && *taken;
}

}  // namespace

bool runHybridPage(const qvx::testing::TestPeer& peer) {
  auto subscriber = std::make_shared<PageSubscriber>();
  qvx::HybridBridge::addConfigurationSubscriber(subscriber);
  // The loop is not turned before this check, so the first configuration has to be delivered
  // during the subscription itself.
  if (subscriber->received().empty()) {
    printLine("  no configuration arrived");
    return false;
  }
  printLine("  configuration (" + std::to_string(subscriber->received().back().size()) + " keys):");
  printConfiguration(subscriber->received().back());

  qvx::HybridBridge::startView(ValueDict{{"view.name", Value("Web checkout")}});
  const auto nowMs = [] {
    // Seconds to whole milliseconds, with the fraction cut off: 1.5 s becomes 1500.
    return static_cast<std::int64_t>(platform::Date::now().timeIntervalSince1970() * 1000);
  };
  qvx::HybridBridge::forwardEvent(ValueDict{
      {"start_time", Value(nowMs())},
      {"characteristics.has_user_interaction", Value(true)},
      {"interaction.type", Value("touch")},
      {"ui_element.detected_name", Value("Place order")},
      {"ui_element.responder.detected_name", Value("Place order")},
  });
  // Taken before the start is reported and used again as the event's start_time, so the duration
  // forwarded below is measured from the same moment.
  const std::int64_t requestStart = nowMs();
  qvx::HybridBridge::notifyWebRequestStarted();
  // The page's own request ends and is forwarded as its event, so the action can complete.
  qvx::HybridBridge::forwardEvent(ValueDict{
      {"start_time", Value(requestStart)},
      {"duration", Value(nowMs() - requestStart)},
      {"characteristics.has_request", Value(true)},
      {"url.full", Value("https://shop.example/api/order")},
      {"http.request.method", Value("POST")},
      {"http.response.status_code", Value(std::int64_t{200})},
  });
  printLine("  started \"Web checkout\", forwarded a tap on \"Place order\", reported a request "
            "start and forwarded the request's event");

  const auto isTap = [](const nlohmann::json& e) {
    return e.value("interaction.type", "") == "touch" &&
           e.value("ui_element.detected_name", "") == "Place order";
  };
  // The instance id is required here: it shows the request was tied to a user action, and it is
  // what the action is looked up by.
  const auto isRequest = [](const nlohmann::json& e) {
    return e.value("url.full", "") == "https://shop.example/api/order" && e.contains(kInstanceIdKey);
  };
  // Looks through the received events afresh on each call, so it answers with an empty string
  // until the request event has arrived.
  const auto requestId = [&]() -> std::string {
    const auto request = findEvent(peer, isRequest);
    return request ? request->value(kInstanceIdKey, "") : std::string();
  };
  const auto isAction = [&](const nlohmann::json& e) {
    const std::string id = requestId();
    // Without the check for an empty id, an action lacking the field would match a request that
    // has not arrived, since both would read as "".
    return !id.empty() && e.value("characteristics.has_user_action", false) &&
           e.value(kInstanceIdKey, "") == id;
  };
  // The result is not needed: both events are looked up again below, which also tells which of the
  // two is missing.
  flushEventsUntil([&] { return findEvent(peer, isAction).has_value(); });
  const auto request = findEvent(peer, isRequest);
  const auto action = findEvent(peer, isAction);
  if (request) {
    printLine("request event: view " + fieldText(*request, "view.name", "(none)") + ", " +
              kInstanceIdKey + " " + fieldText(*request, kInstanceIdKey, "(none)"));
  } else {
    printLine("  no request event with a user action arrived");
  }
  if (action) {
    printLine("user action event: view " + fieldText(*action, "view.name", "(none)") + ", " +
              kInstanceIdKey + " " + fieldText(*action, kInstanceIdKey, "(none)") + ", requests " +
              fieldText(*action, "user_action.requests.count", "(none)"));
  } else {
    printLine("  no user action event with the request's id arrived");
  }
  // The tap opened the action; it is sent itself only when the server captures every touch.
  if (const auto tap = findEvent(peer, isTap)) {
    printLine("tap event: view " + fieldText(*tap, "view.name", "(none)") + ", " + kInstanceIdKey +
              " " + fieldText(*tap, kInstanceIdKey, "(none)"));
  } else {
    printLine("  the tap itself was not sent: touch_interaction_enabled is false");
  }
  // The tap plays no part in the verdict; only the request event and the action are required.
  if (!request || !action) return false;

  // The privacy API answers only when the app asks its users (opt-in mode), so the page's app
  // turns that on first; its level stays user behaviour until the page lowers it.
  qvx::Assembly::shared().getPropertyManager()->addOverrides({{"QVXUserOptIn", Value(true)}});
  // Setting level 2 first gives a known start, so the step down to 1 is a real change.
  if (!setLevel(2)) return false;
  // Two separate things are checked: that the API took the level, and that a configuration
  // carrying it reached the subscriber. If the level is refused, the wait is skipped.
  if (!setLevel(1) || !waitForLevel(*subscriber, 1)) {
    printLine("  no configuration arrived after lowering privacy");
    return false;
  }
  printLine("  after lowering privacy to performance:");
  printConfiguration(subscriber->received().back());
  // Back to user behaviour for the rest of the app.
  return setLevel(2);
}

}  // namespace demo
