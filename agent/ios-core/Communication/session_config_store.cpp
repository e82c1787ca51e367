/*
 * Holds the session identity under two levels of locking: the store's mutex guards which record is
 * current, and each record's own mutex guards its fields. The record is made on first request and
 * shared by pointer, so a setter call is seen by all its holders. randomizeIds() swaps in a new
 * record instead, so code that kept the earlier pointer must call getSessionConfig() again to see
 * the new ids.
 */
#include "agent/ios-core/Communication/session_config_store.h"

#include <sys/random.h>

#include <random>
#include <string>
#include <utility>

#include "agent/ios-core/Assembly/assembly.h"

namespace qvx {
namespace {

uint64_t randomVisitorId() {
  uint64_t value = 0;
  // An error (-1) or a short read falls back to two 32-bit draws: a high draw of 1 and a low draw
  // of 2 give 0x100000002.
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    std::random_device device;
    value = (static_cast<uint64_t>(device()) << 32) ^ device();
  }
  return value;
}

void logLine(const std::string& message) {
  Assembly::shared().getLogger()->info(LogCategory::agentSession, __FILE__, __LINE__, message);
}

}  // namespace

std::shared_ptr<SessionConfig> SessionConfig::defaultConfig() {
  return std::make_shared<SessionConfig>(randomVisitorId(), 1, 0);
}

uint64_t SessionConfig::visitorId() const {
  std::lock_guard lock(mutex_);
  return visitorId_;
}

void SessionConfig::setVisitorId(uint64_t value) {
  std::lock_guard lock(mutex_);
  visitorId_ = value;
}

uint64_t SessionConfig::sessionId() const {
  std::lock_guard lock(mutex_);
  return sessionId_;
}

void SessionConfig::setSessionId(uint64_t value) {
  if (value == 0) {
    logLine("can't set sessionId to " + std::to_string(value));
    return;
  }
  // The change is detected under the lock but logged after its release, so no logging code runs
  // while the record is locked. Setting the same id again logs nothing.
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = sessionId_ != value;
    sessionId_ = value;
  }
  if (changed) logLine("New session id set to " + std::to_string(value));
}

int64_t SessionConfig::sessionSequence() const {
  std::lock_guard lock(mutex_);
  return sessionSequence_;
}

void SessionConfig::setSessionSequence(int64_t value) {
  if (value < 0) {
    logLine("can't set sessionSequence to " + std::to_string(value));
    return;
  }
  std::lock_guard lock(mutex_);
  sessionSequence_ = value;
}

bool SessionConfig::isActive() const {
  std::lock_guard lock(mutex_);
  return isActive_;
}

void SessionConfig::setIsActive(bool value) {
  std::lock_guard lock(mutex_);
  isActive_ = value;
}

bool SessionConfig::isCapturing() const {
  std::lock_guard lock(mutex_);
  return isCapturing_;
}

void SessionConfig::setIsCapturing(bool value) {
  std::lock_guard lock(mutex_);
  isCapturing_ = value;
}

// Creation happens under the lock, so threads racing for the first record get the same one.
std::shared_ptr<SessionConfig> SessionConfigStore::getSessionConfig() {
  std::lock_guard lock(mutex_);
  if (!config_) config_ = SessionConfig::defaultConfig();
  return config_;
}

void SessionConfigStore::randomizeIds() {
  // The rule is copied out and called without the lock, since std::mutex is not recursive and a
  // rule that calls back into the store would deadlock. With no rule set, the ids stay.
  std::function<bool()> rule;
  {
    std::lock_guard lock(mutex_);
    rule = shouldRandomizeIds_;
  }
  if (!rule || !rule()) return;
  std::lock_guard lock(mutex_);
  // Session id 0 and sequence 0: the next session takes id 1 (the setter refuses 0, so the
  // record is replaced as a whole).
  config_ = std::make_shared<SessionConfig>(randomVisitorId(), 0, 0);
}

void SessionConfigStore::setShouldRandomizeIds(std::function<bool()> rule) {
  std::lock_guard lock(mutex_);
  shouldRandomizeIds_ = std::move(rule);
}

}  // namespace qvx
