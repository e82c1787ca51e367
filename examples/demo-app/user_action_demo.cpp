/*
 * Creates a user action, sends a custom event while it is open, completes it and looks for both
 * events at the test peer. The action's instance id ties them together: each event is accepted
 * only if it carries that id. The custom event is sent before the completion, so that it falls
 * within the action.
 */
#include "examples/demo-app/user_action_demo.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "agent/classic/Quorvane/Actions/qvx_event.h"
#include "agent/classic/Quorvane/Actions/qvx_event_builders.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Enrichment/event_data.h"
#include "examples/demo-app/demo_support.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/runtime/message_send.h"
#include "tests/support/test_peer.h"

namespace demo {
namespace {

using platform::printLine;

std::string field(const nlohmann::json& event, const char* key) {
  // The value is printed as JSON, so a text keeps its quotes: the step appears as "payment" with
  // the quotes, the item count as a bare 3.
  return event.contains(key) ? event[key].dump() : std::string("(none)");
}

}  // namespace

bool runUserAction(const qvx::testing::TestPeer& peer) {
  auto action = qvx::Quorvane::createUserActionWithConfiguration(
      qvx::QVXUserActionConfiguration(std::string("Checkout")));
  const std::string id = action->instanceId().value_or("");
  printLine("  created \"Checkout\": " + (id.empty() ? std::string("(not created)") : id));
  // Without an id there is nothing to match the received events against, so the script ends here.
  if (id.empty()) return false;

  qvx::QVXEventData event(std::make_shared<qvx::CustomEventData>());
  event.addEventProperty(std::string("event_properties.step"), platform::Value("payment"));
  qvx::Quorvane::sendEvent(event);
  // Added before the action completes, because the property is expected on the event that reports
  // the finished action.
  action->addEventProperty(std::string("event_properties.items"), platform::Value(3));
  action->complete();

  const auto isAction = [&](const nlohmann::json& e) {
    return e.value("characteristics.has_user_action", false) && e.value(kInstanceIdKey, "") == id;
  };
  // The first test keeps the action's own event out, since that one has the same id. The step
  // property then tells the custom event from others sent within the action.
  const auto isCustom = [&](const nlohmann::json& e) {
    return !e.value("characteristics.has_user_action", false) &&
           e.contains("event_properties.step") && e.value(kInstanceIdKey, "") == id;
  };
  // The outcome of the wait is not needed: both events are looked up again below, so each one that
  // is missing gets its own message.
  flushEventsUntil([&] { return findEvent(peer, isAction) && findEvent(peer, isCustom); });
  const auto userActionEvent = findEvent(peer, isAction);
  const auto customEvent = findEvent(peer, isCustom);
  if (userActionEvent) {
    printLine("user action event: type " + field(*userActionEvent, "user_action.type") + ", name " +
              field(*userActionEvent, "user_action.custom_name") + ", reason " +
              field(*userActionEvent, "user_action.complete_reason") + ", duration " +
              field(*userActionEvent, "duration") + " ms, items " +
              field(*userActionEvent, "event_properties.items"));
  } else {
    printLine("  no user action event arrived");
  }
  if (customEvent) {
    printLine("custom event in it: " + field(*customEvent, "event_properties.step") + ", " +
              kInstanceIdKey + " " + field(*customEvent, kInstanceIdKey));
  } else {
    printLine("  no custom event with the action's id arrived");
  }
  return userActionEvent && customEvent;
}

}  // namespace demo
