#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace qvx {

// The core module's session identity.
struct SessionConfig {
  std::uint64_t visitorId = 0;
  std::uint64_t sessionId = 0;
  std::int64_t sessionSequence = 0;
  bool isActive = true;
};

// Keeps the session identity. Provided by the event transport.
class SessionConfigStoreProtocol {
 public:
  virtual ~SessionConfigStoreProtocol() = default;
  virtual SessionConfig getSessionConfig() = 0;
  virtual void persist() = 0;
};

// Stands in until the event transport is built: the identity in memory, never written.
class SessionConfigStorePlaceholder final : public SessionConfigStoreProtocol {
 public:
  SessionConfig getSessionConfig() override {
    std::lock_guard lock(mutex_);
    return config_;
  }
  void persist() override {}

 private:
  std::mutex mutex_;
  SessionConfig config_;
};

}  // namespace qvx
