/*
 * Looks up stored events by touch timestamps, sets the rage-tap flag on them and saves them back.
 * Data passes through three steps, each started by the success of the one before: build the query,
 * read the events, save the changed ones. There is an error handler but no success handler, so a
 * good run simply finishes.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/mark_touches_in_rage_tap_operation.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"

namespace qvx::replay {

MarkTouchesInRageTapOperation::MarkTouchesInRageTapOperation(
    std::vector<double> uiTouchTimestamps, std::shared_ptr<EventOperationFactory> eventsFactory,
    std::shared_ptr<DBQueryFactory> dbQueryFactory, ErrorHandler onErrorHandler)
    : uiTouchTimestamps_(std::move(uiTouchTimestamps)),
      eventsFactory_(std::move(eventsFactory)),
      dbQueryFactory_(std::move(dbQueryFactory)),
      onErrorHandler_(std::move(onErrorHandler)) {}

MarkTouchesInRageTapOperation::~MarkTouchesInRageTapOperation() = default;

void MarkTouchesInRageTapOperation::fail(const ReplayError& error) {
  finishThen([&] {
    if (onErrorHandler_) onErrorHandler_(error);
  });
}

void MarkTouchesInRageTapOperation::execute() {
  std::shared_ptr<DBQuery> query;
  // makeQuery can throw, and catching it here sends the error to the same handler as a failed read
  // or save.
  try {
    query = dbQueryFactory_->makeQuery(
        CoreDataQueryType::getTouchEventsByUITouchTimestamps(uiTouchTimestamps_));
  } catch (const ReplayError& error) {
    fail(error);
    return;
  }

  // Both children run inline and are done before this body returns.
  auto onFailure = keepingAlive([this](const ReplayError& error) { fail(error); });
  // onFailure is captured by copy because the save started inside this closure needs it as well.
  auto onEvents = keepingAlive([this, onFailure](const EventList& events) {
    // Anything but touches: nothing is marked.
    for (const auto& event : events) {
      // The whole list is checked before the first flag is set, so a mixed list is left untouched
      // rather than half marked. A null event fails the cast too. This ending calls no error
      // handler.
      if (!std::dynamic_pointer_cast<TouchEvent>(event)) {
        finish();
        return;
      }
    }
    // The static cast is valid because the loop above has checked each element. An empty list
    // passes both loops and still starts a save, with nothing in it.
    for (const auto& event : events) {
      std::static_pointer_cast<TouchEvent>(event)->setBelongsToRageTap(true);
    }
    // The flags have so far been set only on the loaded objects; this save writes them to the
    // store. The operation finishes from the save's own closures, not when this lambda returns.
    eventsFactory_
        ->makeOperation(
            EventOperationType::saveEvents(events, keepingAlive([this] { finish(); }), onFailure))
        ->start();
  });
  eventsFactory_->makeOperation(EventOperationType::get(std::move(query), onEvents, onFailure))
      ->start();
}

}  // namespace qvx::replay
