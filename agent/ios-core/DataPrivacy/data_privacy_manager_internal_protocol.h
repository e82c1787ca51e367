#pragma once

#include "agent/ios-core/DataPrivacy/data_collection_level.h"

namespace qvx {

// The privacy gates as the core module's services ask them. Every read asks the classic core's
// callbacks at that moment.
class DataPrivacyManagerInternalProtocol {
 public:
  virtual ~DataPrivacyManagerInternalProtocol() = default;
  virtual DataCollectionLevel dataCollectionLevel() = 0;
  // Level is not `off`.
  virtual bool shouldAllowViewContextTracking() = 0;
  // Level is `userBehavior`.
  virtual bool shouldEnrichGeolocation() = 0;
  // Level is not `off`.
  virtual bool shouldAllowUserActions() = 0;
  // Level is not `off`.
  virtual bool shouldAllowEventsReporting() = 0;
  virtual bool isCrashReportingOptedIn() = 0;
};

}  // namespace qvx
