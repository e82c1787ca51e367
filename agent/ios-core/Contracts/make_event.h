#pragma once

#include <memory>
#include <utility>

#include "platform/foundation/values/block_stock.h"

namespace qvx {

// An event for the pipeline. Events are made on the reporting thread and released on the
// enrichment queue (or the store's): their one block comes from the block stock, so that release
// does not lock the reporting thread's heap against it.
template <class Event, class... Args>
std::shared_ptr<Event> makeEvent(Args&&... args) {
  return platform::makeStockShared<Event>(std::forward<Args>(args)...);
}

}  // namespace qvx
