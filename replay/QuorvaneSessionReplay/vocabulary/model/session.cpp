/*
 * Gives a session's dictionary form: its events as children, and metadata once it has at least one
 * event.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"

#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"

namespace qvx::replay {

std::vector<std::shared_ptr<TimedDictionaryProtocol>> Session::childItems() const {
  std::vector<std::shared_ptr<TimedDictionaryProtocol>> items;
  // events() returns a copy made under the lock, so moving its pointers out leaves the session's
  // own set intact.
  for (auto& event : events()) items.push_back(std::move(event));
  return items;
}

TimedDictionary Session::toTimedDictionary() const {
  TimedDictionary form;
  {
    // Held only for the emptiness test: the sizes read below are const, and the agent port is
    // called unlocked.
    std::lock_guard lock(lock_);
    if (events_.empty()) return form;
  }
  const platform::ValueDict resolution{{"width", deviceWidth_},
                                       {"height", deviceHeight_},
                                       {"scale", 1.0}};
  form.dictionary.emplace(
      "metadata",
      platform::ValueDict{
          {"device", platform::ValueDict{{"resolution", resolution}}},
          {"agentVersion", agentPort()->sessionReplayVersion()}});
  return form;
}

}  // namespace qvx::replay
