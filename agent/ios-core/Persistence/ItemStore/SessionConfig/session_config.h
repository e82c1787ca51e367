#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class LoggerProtocol;
class NewSessionStartedListener;

// A random visitor id, uniform in [273, 2^56 + 2^36 + 2^16], from the secure random source.
std::uint64_t randomVisitorId();

// One session identity. Fields are atomics, so setters and readers may run on any thread; each
// byte-count addition is one atomic step that stops at the largest signed 64-bit value.
class SessionConfig final : public SessionConfigProtocol {
 public:
  SessionConfig(std::optional<std::uint64_t> visitorId, std::uint64_t sessionId,
                std::int64_t sessionSequence, bool isCapturing, bool isActive,
                std::int64_t bytesSent, std::int64_t bytesReceived,
                std::shared_ptr<NewSessionStartedListener> newSessionStartedListener,
                std::shared_ptr<LoggerProtocol> logger);

  static std::shared_ptr<SessionConfig> defaultConfig(
      std::shared_ptr<NewSessionStartedListener> listener, std::shared_ptr<LoggerProtocol> logger);
  // The stored form: compact JSON, keys in a fixed order.
  std::string encode() const;
  // Nothing, with the reason, when the text is not a stored identity.
  static std::shared_ptr<SessionConfig> decode(const platform::Bytes& bytes,
                                               std::shared_ptr<NewSessionStartedListener> listener,
                                               std::shared_ptr<LoggerProtocol> logger,
                                               std::string* error);

  std::uint64_t visitorId() const override { return visitorId_; }
  void setVisitorId(std::uint64_t value) override;
  std::uint64_t sessionId() const override { return sessionId_; }
  void setSessionId(std::uint64_t value) override;
  std::int64_t sessionSequence() const override { return sessionSequence_; }
  void setSessionSequence(std::int64_t value) override;
  bool isCapturing() const override { return isCapturing_; }
  void setIsCapturing(bool value) override;
  bool isActive() const override { return isActive_; }
  void setIsActive(bool value) override;
  std::int64_t bytesSent() const override { return bytesSent_; }
  void setBytesSent(std::int64_t value) override { bytesSent_ = value; }
  std::int64_t bytesReceived() const override { return bytesReceived_; }
  void setBytesReceived(std::int64_t value) override { bytesReceived_ = value; }
  // Adds in one atomic step, saturating.
  void addBytes(std::int64_t sent, std::int64_t received);
  std::shared_ptr<SessionConfigObserverProtocol> observer() const override;
  void setObserver(std::shared_ptr<SessionConfigObserverProtocol> observer) override;
  void randomizeVisitorId() override;
  void resetSession() override;
  void sanitize() override;
  void resetMetrics() override;
  std::string description() const override;
  // The same values and listener, no observer.
  std::shared_ptr<SessionConfig> copy() const;

 private:
  void notify();

  std::atomic<std::uint64_t> visitorId_;
  std::atomic<std::uint64_t> sessionId_;
  std::atomic<std::int64_t> sessionSequence_;
  std::atomic<bool> isCapturing_;
  std::atomic<bool> isActive_;
  std::atomic<std::int64_t> bytesSent_;
  std::atomic<std::int64_t> bytesReceived_;
  mutable std::mutex observerLock_;
  // Held weakly: the observer is the store that owns this identity.
  std::weak_ptr<SessionConfigObserverProtocol> observer_;
  std::shared_ptr<NewSessionStartedListener> newSessionStartedListener_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
