#pragma once

#include <cstdint>
#include <memory>

#include "agent/ios-core/Assembly/service_slot.h"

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

// Keeps the core module's session identity ("QVXCoreSessionConfig.dat"). The event pipeline
// installs it into ServiceSlot<SessionConfigStoreProtocol>; while absent, nothing is kept.
class SessionConfigStoreProtocol {
 public:
  virtual ~SessionConfigStoreProtocol() = default;
  virtual std::shared_ptr<SessionConfigProtocol> getSessionConfig() = 0;
  virtual void persist() = 0;

  static std::shared_ptr<SessionConfigStoreProtocol> installed() {
    return ServiceSlot<SessionConfigStoreProtocol>::get();
  }
};

}  // namespace qvx
