#pragma once

namespace qvx {

// Told when the app goes to the background and when it becomes active again.
class VisibilityChangeListenerProtocol {
 public:
  virtual ~VisibilityChangeListenerProtocol() = default;
  virtual void onToBackground() = 0;
  virtual void onToForeground() = 0;
};

}  // namespace qvx
