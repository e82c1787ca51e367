/*
 * Decides whether data may be captured now by combining the agent's run and capture flags, the
 * user's privacy level and temporary restrictions tied to a session. Restrictions are kept in one
 * set per level, guarded by a lock, with atomic counts beside them so that a level without any is
 * answered quickly. Every change of a set must therefore be followed by publishing its count.
 * Expired restrictions are not removed by a timer but swept while a level is being queried.
 */
#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "platform/foundation/values/format.h"

namespace qvx {
namespace {

struct BoundIdentity {
  uint64_t visitorId = 0;
  uint32_t sessionId = 0;
};

// A gone record counts as visitor 0, session 0.
BoundIdentity identityOf(const std::shared_ptr<QVXSessionInfo>& record) {
  return record ? BoundIdentity{record->visitorId(), record->sessionId()} : BoundIdentity{};
}

struct BehaviourState {
  std::mutex mutex;
  std::shared_ptr<QVXAgentBehaviour> instance;
};

BehaviourState& behaviourState() {
  static BehaviourState& s = *new BehaviourState;  // never destroyed: used until the process ends
  return s;
}

}  // namespace

// Without a cache or a current session the weak reference is empty from the start, so the modifier
// counts as expired at the first query.
QVXBehaviourModifierSessionInfo::QVXBehaviourModifierSessionInfo(
    const std::shared_ptr<QVXSessionsCache>& cache)
    : sessionInfo_(cache ? cache->sessionInfo() : nullptr), sessionCache_(cache) {}

// A gone record counts as effective here, but modifiersResultForLevel asks isExpired first and
// removes such a modifier instead of applying it.
bool QVXBehaviourModifierSessionInfo::isEffective() const {
  const auto record = sessionInfo_.lock();
  return !record || !record->active();
}

// Identities are compared rather than pointers, so a new record object for the same visitor and
// session does not end the restriction.
bool QVXBehaviourModifierSessionInfo::isExpired() const {
  const auto record = sessionInfo_.lock();
  if (!record) return true;
  const auto cache = sessionCache_.lock();
  const auto current = cache ? cache->sessionInfo() : nullptr;
  const BoundIdentity bound = identityOf(record);
  const BoundIdentity now = identityOf(current);
  return now.visitorId != bound.visitorId || now.sessionId != bound.sessionId;
}

bool QVXBehaviourModifierSessionInfo::isEqual(const QVXBehaviourModifierProtocol& other) const {
  const auto* same = dynamic_cast<const QVXBehaviourModifierSessionInfo*>(&other);
  if (same == nullptr) return false;
  const BoundIdentity mine = identityOf(sessionInfo());
  const BoundIdentity theirs = identityOf(same->sessionInfo());
  return mine.visitorId == theirs.visitorId && mine.sessionId == theirs.sessionId;
}

uint32_t QVXBehaviourModifierSessionInfo::hash() const {
  const BoundIdentity bound = identityOf(sessionInfo());
  std::array<Bytef, 16> bytes{};
  const uint64_t words[2] = {bound.visitorId, uint64_t{bound.sessionId}};
  for (int w = 0; w < 2; ++w) {
    // Shifting fixes the byte order whatever the host uses: visitor id 0x0102 puts 0x02 in byte 0
    // and 0x01 in byte 1, and the session id starts at byte 8.
    for (int i = 0; i < 8; ++i) bytes[w * 8 + i] = static_cast<Bytef>(words[w] >> (8 * i));
  }
  return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::string QVXBehaviourModifierSessionInfo::description() const {
  const BoundIdentity bound = identityOf(sessionInfo());
  return platform::format("QVXPrivacyModifierSessionInfo vid:%lld sid:%d",
                          static_cast<long long>(bound.visitorId),
                          static_cast<int>(bound.sessionId));
}

QVXAgentBehaviour::QVXAgentBehaviour(std::shared_ptr<QVXPrivacyManager> privacyManager,
                                     std::shared_ptr<QVXGlobals> globals)
    : privacyManager_(privacyManager), globals_(globals) {
  // Indexing creates the three empty sets. Lookups elsewhere use find, which is why addModifier
  // drops a modifier for a level not created here.
  for (int32_t level : {0, 1, 2}) modifiers_[level];
}

std::shared_ptr<QVXAgentBehaviour> QVXAgentBehaviour::sharedInstance() {
  auto& s = behaviourState();
  std::lock_guard lock(s.mutex);
  if (!s.instance) s.instance = std::make_shared<QVXAgentBehaviour>();
  return s.instance;
}

// Holders of the old object keep it alive along with its modifiers; the fresh one starts with
// none.
void QVXAgentBehaviour::resetDispatchTokens() {
  auto& s = behaviourState();
  std::lock_guard lock(s.mutex);
  s.instance.reset();
}

std::shared_ptr<QVXPrivacyManager> QVXAgentBehaviour::privacyManager() {
  return filled(privacyManager_, &QVXPrivacyManager::sharedInstance);
}

std::shared_ptr<QVXGlobals> QVXAgentBehaviour::globals() {
  return filled(globals_, &QVXGlobals::sharedInstance);
}

// Returns a strong pointer, so the object cannot disappear while the caller uses it, although only
// a weak one is stored.
template <class T>
std::shared_ptr<T> QVXAgentBehaviour::filled(std::weak_ptr<T>& weak,
                                             std::shared_ptr<T> (*shared)()) {
  std::lock_guard lock(lock_);
  auto object = weak.lock();
  if (!object) {
    object = shared();
    weak = object;
  }
  return object;
}

int32_t QVXAgentBehaviour::status() {
  return globals()->running() ? 2 : 1;
}

bool QVXAgentBehaviour::executionAllowed() {
  const auto shared = globals();  // status() == 2: running
  return shared->running() && shared->capturingStatus();
}

bool QVXAgentBehaviour::allowsPerformanceDataCollection() {
  // Asked before the privacy manager, so expired modifiers are swept even when the privacy level
  // already refuses.
  const bool restricted = modifiersResultForLevel(1);
  return privacyManager()->allowsPerformanceDataCollection() && !restricted;
}

bool QVXAgentBehaviour::allowsUserBehaviorDataCollection() {
  const bool restricted = modifiersResultForLevel(2);
  return privacyManager()->allowsUserBehaviorDataCollection() && !restricted;
}

bool QVXAgentBehaviour::modifiersResultForLevel(int32_t level) {
  // The acquire load pairs with the release store in countModifiers. Levels outside the array skip
  // this shortcut and are answered by the lookup under the lock.
  if (level >= 0 && level < static_cast<int32_t>(modifierCounts_.size()) &&
      modifierCounts_[static_cast<std::size_t>(level)].load(std::memory_order_acquire) == 0) {
    return false;
  }
  std::lock_guard lock(lock_);
  const auto set = modifiers_.find(level);
  if (set == modifiers_.end()) return false;
  std::vector<const QVXBehaviourModifierProtocol*> expired;
  bool result = false;
  // The walk ends at the first effective modifier, so expired ones behind it stay for a later
  // query. With expired, effective, expired in that order, the result is true and only the first
  // is removed.
  for (const auto& modifier : set->second) {
    if (modifier->isExpired()) {
      expired.push_back(modifier.get());
    } else if (modifier->isEffective()) {
      result = true;
      break;
    }
  }
  if (!expired.empty()) {
    // Removal waits until the walk is over, because erasing inside the loop would invalidate its
    // iterators.
    std::erase_if(set->second, [&expired](const auto& modifier) {
      return std::find(expired.begin(), expired.end(), modifier.get()) != expired.end();
    });
    countModifiers(level);
  }
  return result;
}

void QVXAgentBehaviour::countModifiers(int32_t level) {
  if (level < 0 || level >= static_cast<int32_t>(modifierCounts_.size())) return;
  modifierCounts_[static_cast<std::size_t>(level)].store(modifiers_[level].size(),
                                                         std::memory_order_release);
}

void QVXAgentBehaviour::addModifier(std::shared_ptr<QVXBehaviourModifierProtocol> modifier,
                                    int32_t level) {
  if (!modifier) return;
  std::lock_guard lock(lock_);
  const auto set = modifiers_.find(level);
  if (set == modifiers_.end()) return;
  const uint32_t hash = modifier->hash();
  for (const auto& member : set->second) {
    // The hash is a cheap first filter; isEqual decides, since different identities can share a
    // CRC.
    if (member->hash() == hash && member->isEqual(*modifier)) return;
  }
  set->second.push_back(std::move(modifier));
  countModifiers(level);
}

// May include expired modifiers that no query has swept yet.
std::size_t QVXAgentBehaviour::modifierCountForLevel(int32_t level) {
  std::lock_guard lock(lock_);
  const auto set = modifiers_.find(level);
  return set == modifiers_.end() ? 0 : set->second.size();
}

}  // namespace qvx
