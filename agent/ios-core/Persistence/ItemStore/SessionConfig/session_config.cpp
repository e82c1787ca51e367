/*
 * Holds one visitor and session identity with its flags and byte totals, and converts it to stored
 * JSON and back. The identity setters write an atomic field and then call notify(), which hands
 * the object to the observer on the calling thread; zero session ids and negative sequences are
 * refused first. Byte counts and the two reset methods change fields without notifying, so their
 * callers must see to saving. decode() builds through the constructor, so loading calls neither
 * the listener nor an observer.
 */
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config.h"

#include <limits>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/new_session_started_listener.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/security/secure_random.h"

namespace qvx {

namespace {

constexpr LogCategory kSessionConfigCategory = LogCategory::persistence;
// 2^56 + 2^36 + 2^16 - 272 values, from 273 on.
constexpr std::uint64_t kVisitorIdBound = 72057662757469936ULL;
constexpr std::uint64_t kVisitorIdOffset = 273;

// Adds in a compare-and-swap loop, so concurrent additions are not lost and the total cannot wrap:
// with the counter 5 below the maximum, adding 10 leaves it at the maximum.
void addSaturating(std::atomic<std::int64_t>& counter, std::int64_t amount) {
  std::int64_t current = counter.load();
  for (;;) {
    std::int64_t next;
    if (__builtin_add_overflow(current, amount, &next)) {
      // Overflow needs two operands of the same sign, so the sign of amount alone tells which
      // limit was passed.
      next = amount > 0 ? std::numeric_limits<std::int64_t>::max()
                        : std::numeric_limits<std::int64_t>::min();
    }
    // A failed exchange loads the present value into current, so the next round adds to fresh
    // data.
    if (counter.compare_exchange_weak(current, next)) return;
  }
}

}  // namespace

// The high half of the 128-bit product lies in 0 to kVisitorIdBound - 1. The threshold is 2^64 mod
// the bound, 72040070554717936; rejecting low halves below it leaves exactly 255 draws for every
// result, at the cost of about one redraw in 256.
std::uint64_t randomVisitorId() {
  // Multiply-and-keep-high with rejection of the few low words that would bias the result.
  constexpr std::uint64_t kThreshold = (0 - kVisitorIdBound) % kVisitorIdBound;
  for (;;) {
    // The cast must precede the multiplication, or the product would be cut to 64 bits and its
    // high half lost.
    const unsigned __int128 product =
        static_cast<unsigned __int128>(platform::secureRandom64()) * kVisitorIdBound;
    if (static_cast<std::uint64_t>(product) < kThreshold) continue;
    return static_cast<std::uint64_t>(product >> 64) + kVisitorIdOffset;
  }
}

// Only an absent visitor id is replaced by a random one; a supplied 0 stays until sanitize() runs.
// The listener may be null, but the logger may not, since setters use it unchecked.
SessionConfig::SessionConfig(std::optional<std::uint64_t> visitorId, std::uint64_t sessionId,
                             std::int64_t sessionSequence, bool isCapturing, bool isActive,
                             std::int64_t bytesSent, std::int64_t bytesReceived,
                             std::shared_ptr<NewSessionStartedListener> newSessionStartedListener,
                             std::shared_ptr<LoggerProtocol> logger)
    : visitorId_(visitorId ? *visitorId : randomVisitorId()),
      sessionId_(sessionId),
      sessionSequence_(sessionSequence),
      isCapturing_(isCapturing),
      isActive_(isActive),
      bytesSent_(bytesSent),
      bytesReceived_(bytesReceived),
      newSessionStartedListener_(std::move(newSessionStartedListener)),
      logger_(std::move(logger)) {}

std::shared_ptr<SessionConfig> SessionConfig::defaultConfig(
    std::shared_ptr<NewSessionStartedListener> listener, std::shared_ptr<LoggerProtocol> logger) {
  return std::make_shared<SessionConfig>(std::nullopt, 0, 0, true, true, 0, 0,
                                         std::move(listener), std::move(logger));
}

// Fields are loaded one by one, so a copy taken during another thread's writes can mix old and new
// values.
std::shared_ptr<SessionConfig> SessionConfig::copy() const {
  return std::make_shared<SessionConfig>(visitorId_.load(), sessionId_.load(),
                                         sessionSequence_.load(), isCapturing_.load(),
                                         isActive_.load(), bytesSent_.load(),
                                         bytesReceived_.load(), newSessionStartedListener_,
                                         logger_);
}

std::shared_ptr<SessionConfigObserverProtocol> SessionConfig::observer() const {
  std::lock_guard guard(observerLock_);
  return observer_.lock();
}

void SessionConfig::setObserver(std::shared_ptr<SessionConfigObserverProtocol> observer) {
  std::lock_guard guard(observerLock_);
  observer_ = std::move(observer);
}

void SessionConfig::notify() {
  // observer() has released its lock before the callback runs, so the callback may itself call
  // observer() or setObserver() without deadlock.
  if (auto current = observer()) current->sessionConfigChanged(*this);
}

void SessionConfig::setVisitorId(std::uint64_t value) {
  visitorId_ = value;
  notify();
}

// Going from 0 to 7 calls the listener, stores 7 and notifies; setting 7 again only stores and
// notifies. Zero gets in only through the constructor or resetSession().
void SessionConfig::setSessionId(std::uint64_t value) {
  if (value == 0) {
    logger_->warning(kSessionConfigCategory, __FILE__, __LINE__, "can't set sessionId to 0");
    return;
  }
  if (value != sessionId_.load()) {
    logger_->info(kSessionConfigCategory, __FILE__, __LINE__, "New session id set to " + std::to_string(value));
    // This runs before the store below, so sessionId() still returns the previous id during the
    // call.
    if (newSessionStartedListener_) newSessionStartedListener_->newSessionStarted();
  }
  sessionId_ = value;
  notify();
}

void SessionConfig::setSessionSequence(std::int64_t value) {
  if (value < 0) {
    logger_->warning(kSessionConfigCategory, __FILE__, __LINE__,
                     "can't set sessionSequence to " + std::to_string(value));
    return;
  }
  sessionSequence_ = value;
  notify();
}

void SessionConfig::setIsCapturing(bool value) {
  isCapturing_ = value;
  notify();
}

void SessionConfig::setIsActive(bool value) {
  isActive_ = value;
  notify();
}

// The two counters are updated separately, so a reader may see the new sent total beside the old
// received one.
void SessionConfig::addBytes(std::int64_t sent, std::int64_t received) {
  addSaturating(bytesSent_, sent);
  addSaturating(bytesReceived_, received);
}

void SessionConfig::randomizeVisitorId() {
  visitorId_ = randomVisitorId();
  notify();
}

void SessionConfig::sanitize() {
  // Only 0 counts as unusable here; any other id is kept, even one outside the random range, and
  // nothing is notified.
  if (visitorId_.load() != 0) return;
  visitorId_ = randomVisitorId();
  notify();
}

void SessionConfig::resetSession() {
  // Writes the field directly because setSessionId() refuses 0.
  sessionId_ = 0;
  sessionSequence_ = 0;
}

void SessionConfig::resetMetrics() {
  bytesSent_ = 0;
  bytesReceived_ = 0;
}

std::string SessionConfig::description() const {
  const std::string indent = "        ";
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  return indent + "SessionConfig(visitorId=" + std::to_string(visitorId_.load()) + ";\n" + indent +
         "sessionId=" + std::to_string(sessionId_.load()) + ";\n" + indent +
         "sessionSequence=" + std::to_string(sessionSequence_.load()) + ";\n" + indent +
         "isCapturing=" + flag(isCapturing_) + ";\n" + indent + "isActive=" + flag(isActive_) +
         ";\n" + indent + "bytesSent=" + std::to_string(bytesSent_.load()) + ";\n" + indent +
         "bytesReceived=" + std::to_string(bytesReceived_.load()) + ")";
}

std::string SessionConfig::encode() const {
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  // Keys are fixed and values are only numbers or Booleans, so no escaping is needed. decode()
  // looks up these same names, underscores included.
  return "{\"visitorId\":" + std::to_string(visitorId_.load()) +
         ",\"_sessionId\":" + std::to_string(sessionId_.load()) +
         ",\"_sessionSequence\":" + std::to_string(sessionSequence_.load()) +
         ",\"isCapturing\":" + flag(isCapturing_) + ",\"isActive\":" + flag(isActive_) +
         ",\"bytesSent\":" + std::to_string(bytesSent_.load()) +
         ",\"bytesReceived\":" + std::to_string(bytesReceived_.load()) + "}";
}

std::shared_ptr<SessionConfig> SessionConfig::decode(
    const platform::Bytes& bytes, std::shared_ptr<NewSessionStartedListener> listener,
    std::shared_ptr<LoggerProtocol> logger, std::string* error) {
  const auto parsed = platform::JSONSerialization::jsonObjectWithData(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed.ok()) {
    *error = "The data couldn't be read because it isn't in the correct format.";
    return nullptr;
  }
  const platform::Value& object = parsed.value();
  if (!object.isDict()) {
    *error = "Expected to decode Dictionary but found another value instead.";
    return nullptr;
  }
  // Integers only (never reals, texts or Booleans), within the field's range.
  const auto integer = [&](const char* key, bool isUnsigned) -> std::optional<platform::Value> {
    const platform::Value* value = object.find(key);
    if (value == nullptr || !value->isInteger()) return std::nullopt;
    // The sign of the target field decides the range: -1 fails for visitorId but passes for a byte
    // count.
    if (isUnsigned ? !value->asUInt64() : !value->asInt64()) return std::nullopt;
    return *value;
  };
  const auto missing = [&](const char* key) {
    *error = std::string("No valid value for key \"") + key + "\".";
    return nullptr;
  };
  const auto visitor = integer("visitorId", true);
  if (!visitor) return missing("visitorId");
  const auto session = integer("_sessionId", true);
  if (!session) return missing("_sessionId");
  const auto sequence = integer("_sessionSequence", false);
  if (!sequence) return missing("_sessionSequence");
  const platform::Value* capturing = object.find("isCapturing");
  if (capturing == nullptr || !capturing->isBool()) return missing("isCapturing");
  // From here on keys are optional: a missing or mistyped isActive becomes true and a byte count
  // 0, whereas the keys above make decoding fail.
  const platform::Value* active = object.find("isActive");
  const auto sent = integer("bytesSent", false);
  const auto received = integer("bytesReceived", false);
  return std::make_shared<SessionConfig>(
      *visitor->asUInt64(), *session->asUInt64(), *sequence->asInt64(), *capturing->asBool(),
      active && active->isBool() ? *active->asBool() : true, sent ? *sent->asInt64() : 0,
      received ? *received->asInt64() : 0, std::move(listener), std::move(logger));
}

}  // namespace qvx
