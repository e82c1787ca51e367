#pragma once

namespace qvx::replay {

// Told when a replay session starts and, where the listener answers it, when one is about to end.
class StartSessionEventListener {
 public:
  virtual ~StartSessionEventListener() = default;
  virtual void sessionStarted() = 0;
  // Whether the listener answers sessionWillEnd(); only then is it sent.
  virtual bool respondsToSessionWillEnd() const { return false; }
  virtual void sessionWillEnd() {}
};

}  // namespace qvx::replay
