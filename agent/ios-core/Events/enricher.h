#pragma once

#include "platform/foundation/values/value.h"

namespace qvx {

// The attribute sources of the event pipeline, in the order they run.
enum class EnricherType {
  app,
  device,
  geolocation,
  network,
  os,
  rum,
  viewContext,
  startTime,
  sourceView,
  userAction,
  userSession,
};

inline constexpr EnricherType kAllEnricherTypes[] = {
    EnricherType::app,         EnricherType::device,    EnricherType::geolocation,
    EnricherType::network,     EnricherType::os,        EnricherType::rum,
    EnricherType::viewContext, EnricherType::startTime, EnricherType::sourceView,
    EnricherType::userAction,  EnricherType::userSession,
};

// One attribute source: adds or changes entries of an event's attributes. Cannot fail.
class Enricher {
 public:
  virtual ~Enricher() = default;
  virtual EnricherType type() const = 0;
  virtual void enrich(platform::ValueDict& attributes) = 0;
};

}  // namespace qvx
