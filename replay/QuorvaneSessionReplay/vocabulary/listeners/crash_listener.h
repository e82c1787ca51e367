#pragma once

#include "replay/QuorvaneSessionReplay/vocabulary/listeners/ma_notification_data.h"

namespace qvx::replay {

// Told of the visits that crashed in earlier runs, as the agent reports them.
class CrashListener {
 public:
  virtual ~CrashListener() = default;
  virtual void crashesReceived(const CrashNotificationData& crashes) = 0;
};

}  // namespace qvx::replay
