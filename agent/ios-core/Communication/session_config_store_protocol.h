#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace qvx {

// The visitor and session identity that the core module's events and the classic beacons share.
class SessionConfig {
 public:
  SessionConfig() = default;
  SessionConfig(uint64_t visitorId, uint64_t sessionId, int64_t sessionSequence)
      : visitorId_(visitorId), sessionId_(sessionId), sessionSequence_(sessionSequence) {}
  // A new random visitor, session id 1, sequence 0.
  static std::shared_ptr<SessionConfig> defaultConfig();

  uint64_t visitorId() const;
  void setVisitorId(uint64_t value);
  uint64_t sessionId() const;
  // 0 is refused (logged).
  void setSessionId(uint64_t value);
  int64_t sessionSequence() const;
  // A negative value is refused (logged).
  void setSessionSequence(int64_t value);
  bool isCapturing() const;
  void setIsCapturing(bool value);
  bool isActive() const;
  void setIsActive(bool value);

 private:
  mutable std::mutex mutex_;
  uint64_t visitorId_ = 0;
  uint64_t sessionId_ = 1;
  int64_t sessionSequence_ = 0;
  bool isCapturing_ = true;
  bool isActive_ = true;
};

// The store of the session identity.
class SessionConfigStoreProtocol {
 public:
  virtual ~SessionConfigStoreProtocol() = default;
  // The current identity.
  virtual std::shared_ptr<SessionConfig> getSessionConfig() = 0;
  // The identity as read from disk at process start, none when there was none.
  virtual std::shared_ptr<SessionConfig> getRestoredSessionConfig() = 0;
  virtual void persist() = 0;
  // When shouldRandomizeIds answers true: a new random visitor id, session id and sequence 0.
  virtual void randomizeIds() = 0;
  virtual void setShouldRandomizeIds(std::function<bool()> rule) = 0;
};

}  // namespace qvx
