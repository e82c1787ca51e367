#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Events/beacon_event.h"

namespace qvx {

class EventSendPass;

// The event store as the rest of the core module sees it. No operation fails towards its caller:
// failures are logged and reported, and the operation answers as if it had done nothing.
class EventsDataSourceProtocol {
 public:
  virtual ~EventsDataSourceProtocol() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  // Returns once the event is stored; the event then carries its row id.
  virtual void add(BeaconEvent& event) = 0;
  // Returns at once; the completion (on the writing thread) says whether the event was stored,
  // and the event carries its row id before it runs.
  virtual void add(std::shared_ptr<BeaconEvent> event, std::function<void(bool stored)> completion) = 0;
  virtual std::vector<BeaconEvent> getAll() = 0;
  virtual std::vector<BeaconEvent> getAllSortedByPriority() = 0;
  virtual void remove(const BeaconEvent& event) = 0;
  // False when the delete failed (so that a send chain can end).
  virtual bool remove(const std::vector<BeaconEvent>& events) = 0;
  // Deletes a batch the server has taken. The store may return before the delete is done, as
  // long as no later read shows the batch while it runs; the completion then says (on any
  // thread) whether it was deleted. By default, the delete above, done before it returns.
  virtual void removeSent(const std::vector<BeaconEvent>& events,
                          std::function<void(bool removed)> completion) {
    const bool removed = remove(events);
    if (completion) completion(removed);
  }
  virtual void removeAll() = 0;
  virtual void removeAllWhere(const std::optional<std::string>& beaconUrl) = 0;
  virtual void removeAllWhereNot(const std::optional<std::string>& beaconUrl) = 0;
  virtual void removeAllWhereNotApplicationId(const std::optional<std::string>& applicationId) = 0;
  // A send pass that reads the stored events a page at a time; nothing when the store cannot
  // give one (the pass then reads every event).
  virtual std::shared_ptr<EventSendPass> beginSendPass() { return nullptr; }
};

}  // namespace qvx
