#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace qvx {

// The core module's identity of the current session.
class SessionConfigProtocol {
 public:
  virtual ~SessionConfigProtocol() = default;
  virtual uint64_t visitorId() const = 0;
  virtual uint32_t sessionId() const = 0;
  virtual int64_t sessionSequence() const = 0;
  virtual bool isActive() const = 0;
  virtual void setIsActive(bool active) = 0;
};

// Keeps the core module's session identity ("QVXCoreSessionConfig.dat"), handed out by
// `Assembly::getSessionConfigStore()`.
class SessionConfigStoreProtocol {
 public:
  virtual ~SessionConfigStoreProtocol() = default;
  virtual std::shared_ptr<SessionConfigProtocol> getSessionConfig() = 0;
  virtual void persist() = 0;
};

// An identity held in memory only.
class InMemorySessionConfig final : public SessionConfigProtocol {
 public:
  InMemorySessionConfig(uint64_t visitorId = 0, uint32_t sessionId = 0, int64_t sessionSequence = 0)
      : visitorId_(visitorId), sessionId_(sessionId), sessionSequence_(sessionSequence) {}
  uint64_t visitorId() const override { return visitorId_; }
  uint32_t sessionId() const override { return sessionId_; }
  int64_t sessionSequence() const override { return sessionSequence_; }
  bool isActive() const override { return active_.load(); }
  void setIsActive(bool active) override { active_.store(active); }

 private:
  const uint64_t visitorId_;
  const uint32_t sessionId_;
  const int64_t sessionSequence_;
  std::atomic<bool> active_{true};
};

// Stands in until the event store is built: the identity in memory, never written.
class SessionConfigStorePlaceholder final : public SessionConfigStoreProtocol {
 public:
  std::shared_ptr<SessionConfigProtocol> getSessionConfig() override { return config_; }
  void persist() override {}

 private:
  const std::shared_ptr<SessionConfigProtocol> config_ = std::make_shared<InMemorySessionConfig>();
};

}  // namespace qvx
