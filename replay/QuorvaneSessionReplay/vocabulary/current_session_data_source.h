#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"

namespace qvx::replay {

// The holder of the one current replay session, read by capture on the main thread and by storage
// and sync on the worker.
class CurrentSessionDataSource {
 public:
  virtual ~CurrentSessionDataSource() = default;
  // The current session, or nullptr.
  virtual std::shared_ptr<Session> currentSession() const = 0;
  virtual void setCurrentSession(std::shared_ptr<Session> session) = 0;
  virtual void clearCurrentSession() = 0;
  // Clears the holder only while it still holds `expected` (the same object), in one step; false
  // when it held another session or none.
  virtual bool clearCurrentSessionIf(const std::shared_ptr<Session>& expected) = 0;
};

// Hands the session out and replaces it under a lock; it starts without one.
class CurrentSessionDataSourceImpl final : public CurrentSessionDataSource {
 public:
  std::shared_ptr<Session> currentSession() const override {
    std::lock_guard lock(lock_);
    return currentSession_;
  }
  void setCurrentSession(std::shared_ptr<Session> session) override {
    std::lock_guard lock(lock_);
    currentSession_ = std::move(session);
  }
  void clearCurrentSession() override { setCurrentSession(nullptr); }
  bool clearCurrentSessionIf(const std::shared_ptr<Session>& expected) override {
    std::lock_guard lock(lock_);
    if (!expected || currentSession_ != expected) return false;
    currentSession_.reset();
    return true;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<Session> currentSession_;
};

}  // namespace qvx::replay
