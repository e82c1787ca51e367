#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qvx {

class SessionConfigProtocol;

// Told of every notified change of a session identity.
class SessionConfigObserverProtocol {
 public:
  virtual ~SessionConfigObserverProtocol() = default;
  virtual void sessionConfigChanged(SessionConfigProtocol& source) = 0;
};

// The session identity shared by both cores. Any thread.
class SessionConfigProtocol {
 public:
  virtual ~SessionConfigProtocol() = default;
  virtual std::uint64_t visitorId() const = 0;
  virtual void setVisitorId(std::uint64_t value) = 0;
  virtual std::uint64_t sessionId() const = 0;
  virtual void setSessionId(std::uint64_t value) = 0;
  virtual std::int64_t sessionSequence() const = 0;
  virtual void setSessionSequence(std::int64_t value) = 0;
  virtual bool isCapturing() const = 0;
  virtual void setIsCapturing(bool value) = 0;
  virtual bool isActive() const = 0;
  virtual void setIsActive(bool value) = 0;
  virtual std::int64_t bytesSent() const = 0;
  virtual void setBytesSent(std::int64_t value) = 0;
  virtual std::int64_t bytesReceived() const = 0;
  virtual void setBytesReceived(std::int64_t value) = 0;
  virtual std::shared_ptr<SessionConfigObserverProtocol> observer() const = 0;
  virtual void setObserver(std::shared_ptr<SessionConfigObserverProtocol> observer) = 0;
  virtual void randomizeVisitorId() = 0;
  virtual void resetSession() = 0;
  virtual void sanitize() = 0;
  virtual void resetMetrics() = 0;
  virtual std::string description() const = 0;
};

// Keeps the one current session identity of the process, in "QVXCoreSessionConfig.dat".
class SessionConfigStoreProtocol {
 public:
  virtual ~SessionConfigStoreProtocol() = default;
  virtual void read() = 0;
  virtual void persist() = 0;
  virtual void randomizeIds() = 0;
  // Never null.
  virtual std::shared_ptr<SessionConfigProtocol> getSessionConfig() = 0;
  // The identity as first read from the file in this process; null without a readable file.
  virtual std::shared_ptr<SessionConfigProtocol> getRestoredSessionConfig() = 0;
  virtual void setShouldRandomizeIds(std::function<bool()> decision) = 0;
};

}  // namespace qvx
