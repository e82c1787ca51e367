#pragma once

#include <optional>
#include <string>

#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// User actions that the app and the hybrid bridge open and close themselves, addressed by id.
// Operations naming another id than the active action's change nothing.
class ManualUserActionHandling {
 public:
  virtual ~ManualUserActionHandling() = default;
  // Answers the new action's id, or the empty text when none was made.
  virtual std::string createManualUserAction(const std::string& name, bool completeAutomatically,
                                             platform::Date startTime) = 0;
  // The hybrid bridge's form: the caller's own id and extra properties for the event.
  virtual void createManualUserAction(const std::string& id, const std::string& name,
                                      bool completeAutomatically,
                                      const std::optional<platform::ValueDict>& properties) = 0;
  virtual void completeManualUserAction(const std::string& id) = 0;
  virtual void setCompleteAutomatically(const std::string& id, bool enabled) = 0;
  virtual bool getCompleteAutomatically(const std::string& id) = 0;
  virtual void addEventProperty(const std::string& id, const std::string& key,
                                const platform::Value& value) = 0;
  virtual void setAutomaticUserActionDetection(bool enabled) = 0;
};

}  // namespace qvx
