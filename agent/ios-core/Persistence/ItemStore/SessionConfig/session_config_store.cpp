/*
 * Keeps one current identity in memory and mirrors it to a file. The first request loads it on the
 * queue, falling back to a fresh default when the file is absent or undecodable. Afterwards a
 * notifying setter on the identity calls sessionConfigChanged(), which informs the proxy and then
 * saves. The store must be owned by a shared_ptr before it is used, because it registers itself as
 * observer through shared_from_this().
 */
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config_store.h"

#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/proxy_session_config.h"
#include "agent/ios-core/Persistence/Database/sqlite_manager.h"
#include "agent/ios-core/Persistence/ItemStore/Common/item_store.h"
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/values/text.h"

namespace qvx {

namespace {
constexpr LogCategory kStoreCategory = LogCategory::persistence;
const platform::DispatchSpecificKey<std::uint8_t> kSessionConfigQueueIdentity;

std::string optionalDescription(const std::shared_ptr<SessionConfig>& config) {
  return config ? config->description() : "nil";
}
}  // namespace

SessionConfigStore::SessionConfigStore(std::shared_ptr<ItemStoreProtocol> itemStore,
                                       platform::URL fileURL,
                                       std::shared_ptr<LoggerProtocol> logger,
                                       std::shared_ptr<ProxySessionConfig> proxySessionConfig,
                                       std::shared_ptr<NewSessionStartedListener> listener)
    : itemStore_(std::move(itemStore)),
      fileURL_(std::move(fileURL)),
      queue_(platform::DispatchQueue::make("com.quorvane.sessionConfigStore")),
      logger_(std::move(logger)),
      proxySessionConfig_(std::move(proxySessionConfig)),
      newSessionStartedListener_(std::move(listener)) {
  queue_->setSpecific(kSessionConfigQueueIdentity, std::uint8_t{1});
}

template <class F>
void SessionConfigStore::onQueue(F&& body) {
  // Waiting synchronously on a serial queue from within it would never end, so work already
  // running there is called directly. This is what lets a setter called during queued work save
  // again.
  if (platform::DispatchQueue::getSpecific(kSessionConfigQueueIdentity) == std::uint8_t{1}) {
    body();
  } else {
    queue_->sync(body);
  }
}

std::shared_ptr<SessionConfig> SessionConfigStore::current() const {
  std::lock_guard guard(stateLock_);
  return sessionConfig_;
}

void SessionConfigStore::makeCurrent(const std::shared_ptr<SessionConfig>& config) {
  std::shared_ptr<SessionConfig> previous;
  {
    std::lock_guard guard(stateLock_);
    previous = std::exchange(sessionConfig_, config);
  }
  // Detaching the replaced identity stops changes by callers who still hold it from reaching the
  // store. The inequality test matters: without it, making the same identity current twice would
  // strip its observer.
  if (previous && previous != config) previous->setObserver(nullptr);
}

void SessionConfigStore::cleanupLegacyData(const platform::URL& legacyFile) {
  platform::FileManager::defaultManager()->removeStoredItemAtPath(legacyFile.path());
}

std::shared_ptr<SessionConfigProtocol> SessionConfigStore::getSessionConfig() {
  if (auto config = current()) return config;
  std::shared_ptr<SessionConfig> result;
  onQueue([&] {
    // Another thread may have loaded the identity while this one waited for the queue; checking
    // again avoids a second read that would replace it.
    result = current();
    if (result) return;
    readSynced();
    result = current();
    if (!result) {
      logger_->severe(kStoreCategory, __FILE__, __LINE__,
                      "session config isn't supposed to be nil -> resetting");
      result = resetToDefaultSessionConfig();
    }
  });
  return result;
}

std::shared_ptr<SessionConfigProtocol> SessionConfigStore::getRestoredSessionConfig() {
  std::lock_guard guard(stateLock_);
  return restoredSessionConfig_;
}

void SessionConfigStore::setShouldRandomizeIds(std::function<bool()> decision) {
  std::lock_guard guard(stateLock_);
  shouldRandomizeIds_ = std::move(decision);
}

void SessionConfigStore::read() {
  onQueue([&] { readSynced(); });
}

void SessionConfigStore::persist() {
  onQueue([&] { persistSynced(); });
}

void SessionConfigStore::randomizeIds() {
  onQueue([&] { performRandomizeIdsIfNeeded(); });
}

void SessionConfigStore::readSynced() {
  const auto bytes = itemStore_->read(fileURL_);
  if (!bytes) {
    logger_->info(kStoreCategory, __FILE__, __LINE__,
                  "unable to read persisted session config (first start?)");
    // The default lives only in memory until a notified change or persist() writes it. didRead_
    // also stays false, so a later successful read can still supply the restored copy.
    resetToDefaultSessionConfig();
    return;
  }
  std::string error;
  auto decoded = SessionConfig::decode(*bytes, newSessionStartedListener_, logger_, &error);
  if (!decoded) {
    const std::string text(bytes->begin(), bytes->end());
    logger_->severe(kStoreCategory, __FILE__, __LINE__,
                    "Unable to decode persisted session config with error: " + error);
    logger_->severe(kStoreCategory, __FILE__, __LINE__,
                    "File content as string: " + (platform::isValidUTF8(text) ? text : ""));
    logger_->severe(kStoreCategory, __FILE__, __LINE__, "Raw file content: " + hexString(*bytes));
    resetToDefaultSessionConfig();
    return;
  }
  {
    // Only the first successful read of the process makes the restored copy.
    std::lock_guard guard(stateLock_);
    // The copy is taken before sanitize() and randomisation, so it keeps the ids exactly as they
    // were stored, and being a separate object it doesn't follow later changes.
    if (!didRead_) restoredSessionConfig_ = decoded->copy();
    didRead_ = true;
  }
  // Must come before the randomisation step, which works on whatever current() returns.
  makeCurrent(decoded);
  decoded->sanitize();
  performRandomizeIdsIfNeeded();
  // Attached only after the ids are settled, so their notifications neither reach the proxy nor
  // cause extra writes; the single persist below saves the outcome.
  decoded->setObserver(shared_from_this());
  persistSynced();
  logger_->info(kStoreCategory, __FILE__, __LINE__,
                "Session config read/created: " + optionalDescription(current()));
}

void SessionConfigStore::persistSynced() {
  const auto config = current();
  logger_->info(kStoreCategory, __FILE__, __LINE__,
                "persisting session config: " + optionalDescription(config));
  if (!config) {
    logger_->severe(kStoreCategory, __FILE__, __LINE__,
                    "unable to persist session config -> unknown type: "
                    "Optional<SessionConfigProtocol>");
    return;
  }
  // Encoding happens at write time, so a save that waited for the queue writes the latest values,
  // not those at the moment of the request.
  const std::string text = config->encode();
  itemStore_->persist(platform::Bytes(text.begin(), text.end()), fileURL_);
}

void SessionConfigStore::performRandomizeIdsIfNeeded() {
  std::function<bool()> decision;
  {
    std::lock_guard guard(stateLock_);
    // The closure is copied out and run without stateLock_, which isn't recursive, so it may call
    // getRestoredSessionConfig() and the like.
    decision = shouldRandomizeIds_;
  }
  if (!decision || !decision()) return;
  logger_->info(kStoreCategory, __FILE__, __LINE__, "Randomizing session ids");
  if (auto config = current()) {
    config->randomizeVisitorId();
    // Flags and byte totals survive; only the visitor id, session id and sequence change.
    // resetSession() doesn't notify, so during a read it is persistSynced() that saves the zeros.
    config->resetSession();
  }
}

std::shared_ptr<SessionConfig> SessionConfigStore::resetToDefaultSessionConfig() {
  logger_->info(kStoreCategory, __FILE__, __LINE__,
                "removing any existing (broken) configs and creating new default session config");
  platform::FileManager::defaultManager()->removeStoredItemAtPath(fileURL_.path());
  auto config = SessionConfig::defaultConfig(newSessionStartedListener_, logger_);
  makeCurrent(config);
  config->setObserver(shared_from_this());
  return config;
}

void SessionConfigStore::sessionConfigChanged(SessionConfigProtocol& source) {
  const auto config = current();
  if (!config) {
    logger_->info(kStoreCategory, __FILE__, __LINE__,
                  "session config was changed, but no main session config was set in store");
    return;
  }
  // Compares addresses, not contents: an identity with equal values that isn't the current object
  // is ignored.
  if (config.get() != &source) {
    logger_->info(kStoreCategory, __FILE__, __LINE__,
                  "session config was changed, but it wasn't the main config");
    return;
  }
  // Proxy listeners hear of the change before it is written, on the thread that made it; that
  // thread then waits for the write.
  proxySessionConfig_->configurationDidChange(source);
  persist();
}

}  // namespace qvx
