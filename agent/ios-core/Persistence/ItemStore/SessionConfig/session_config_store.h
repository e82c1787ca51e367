#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/url.h"

namespace qvx {

class ItemStoreProtocol;
class LoggerProtocol;
class NewSessionStartedListener;
class ProxySessionConfig;
class SessionConfig;

// Keeps the current session identity, writes it to "QVXCoreSessionConfig.dat" after every
// notified change, reads it back on first use and tells the listeners of ProxySessionConfig.
//
// Reads, writes and randomisation run on "com.quorvane.sessionConfigStore" (at once when already
// on it, so listeners may call back). The current and restored identities and the decision
// closure are swapped under a small lock; listeners and writes run outside it.
class SessionConfigStore final : public SessionConfigStoreProtocol,
                                 public SessionConfigObserverProtocol,
                                 public std::enable_shared_from_this<SessionConfigStore> {
 public:
  SessionConfigStore(std::shared_ptr<ItemStoreProtocol> itemStore, platform::URL fileURL,
                     std::shared_ptr<LoggerProtocol> logger,
                     std::shared_ptr<ProxySessionConfig> proxySessionConfig,
                     std::shared_ptr<NewSessionStartedListener> newSessionStartedListener);

  void read() override;
  void persist() override;
  void randomizeIds() override;
  std::shared_ptr<SessionConfigProtocol> getSessionConfig() override;
  std::shared_ptr<SessionConfigProtocol> getRestoredSessionConfig() override;
  void setShouldRandomizeIds(std::function<bool()> decision) override;
  void sessionConfigChanged(SessionConfigProtocol& source) override;

  // Deletes the file of earlier agent versions ("qvx.dat" in the same folder), through no link.
  void cleanupLegacyData(const platform::URL& legacyFile);

 private:
  template <class F>
  void onQueue(F&& body);
  void readSynced();
  void persistSynced();
  void performRandomizeIdsIfNeeded();
  std::shared_ptr<SessionConfig> resetToDefaultSessionConfig();
  std::shared_ptr<SessionConfig> current() const;
  void makeCurrent(const std::shared_ptr<SessionConfig>& config);

  std::shared_ptr<ItemStoreProtocol> itemStore_;
  platform::URL fileURL_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<ProxySessionConfig> proxySessionConfig_;
  std::shared_ptr<NewSessionStartedListener> newSessionStartedListener_;

  mutable std::mutex stateLock_;
  std::shared_ptr<SessionConfig> restoredSessionConfig_;
  std::shared_ptr<SessionConfig> sessionConfig_;
  std::function<bool()> shouldRandomizeIds_;
  bool didRead_ = false;
};

}  // namespace qvx
